// The placement and drag-to-dock rules of a panel window, shared by the real layer and the
// doubles.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "platform/mac/MacPlatform.h"

namespace {

// The start of a span of length size placed at want and kept within [from, from + room), or
// at from when it is longer.
int KeptInside(int64_t want, int64_t size, int64_t from, int64_t room) {
    return static_cast<int>(std::max(from, std::min(want, from + room - size)));
}

}  // namespace

ScreenRect ChildWindowFrame(const std::vector<ScreenArea>& screens, const std::optional<ScreenRect>& mainWindow,
                            int x, int y, int w, int h) {
    const bool placed = x != INT_MIN && y != INT_MIN;
    if (screens.empty()) return placed ? ScreenRect{x, y, w, h} : ScreenRect{-w / 2, -h / 2, w, h};
    int screen = 0;
    if (mainWindow) screen = ScreenIndexForFrame(screens, *mainWindow);
    else if (placed) screen = ScreenIndexForFrame(screens, {x, y, w, h});
    const ScreenRect& v = screens[static_cast<size_t>(screen)].visible;
    if (!placed) return {v.x + (v.w - w) / 2, v.y + (v.h - h) / 2, w, h};
    return {KeptInside(x, w, v.x, v.w), KeptInside(y, h, v.y, v.h), w, h};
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
