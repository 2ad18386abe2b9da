// The placement and drag-to-dock rules of a panel window, shared by the real layer and the
// doubles.
#include <climits>

#include "platform/mac/MacPlatform.h"

ScreenRect ChildWindowFrame(const ScreenRect& visible, int x, int y, int w, int h) {
    if (x != INT_MIN && y != INT_MIN) return {x, y, w, h};
    return {visible.x + (visible.w - w) / 2, visible.y + (visible.h - h) / 2, w, h};
}

bool RunWindowDragLoop(int startX, int startY, const std::function<DragSample()>& next,
                       const std::function<void(int, int)>& moveBy,
                       const std::function<bool(int, int)>& onMove,
                       const std::function<void(bool)>& onHover) {
    bool last = false;
    for (;;) {
        const DragSample p = next();
        moveBy(p.x - startX, p.y - startY);
        const bool over = onMove && onMove(p.x, p.y);
        if (over != last) {
            if (onHover) onHover(over);
            last = over;
        }
        if (!p.released) continue;
        if (last && onHover) onHover(false);
        return last;
    }
}
