// Window placement arithmetic over a list of screens, in ScreenPoints (y down).
#include <algorithm>
#include <cstdint>

#include "platform/mac/MacPlatform.h"

namespace {

int64_t Bottom(const ScreenRect& r) { return int64_t{r.y} + r.h; }
int64_t Right(const ScreenRect& r) { return int64_t{r.x} + r.w; }

int64_t OverlapArea(const ScreenRect& a, const ScreenRect& b) {
    int64_t w = std::min(Right(a), Right(b)) - std::max<int64_t>(a.x, b.x);
    int64_t h = std::min(Bottom(a), Bottom(b)) - std::max<int64_t>(a.y, b.y);
    return (w > 0 && h > 0) ? w * h : 0;
}

}  // namespace

std::optional<ScreenRect> RestoredWindowFrame(const std::vector<ScreenArea>& screens, int x, int y,
                                              int w, int h) {
    if (w < 1 || h < 1) return std::nullopt;
    // The test point lies one point below the saved corner; a screen counts when the point is
    // inside its frame grown by one point on every side, so a corner just off an edge (a window
    // pushed against it) still restores.
    const int64_t px = x;
    const int64_t py = int64_t{y} + 1;
    for (const ScreenArea& screen : screens) {
        const ScreenRect& f = screen.frame;
        if (px < int64_t{f.x} - 1 || px >= Right(f) + 1) continue;
        if (py <= int64_t{f.y} - 1 || py > Bottom(f) + 1) continue;
        const ScreenRect& v = screen.visible;
        ScreenRect out;
        out.h = std::min(h, v.h);
        out.w = std::min(w, v.w);
        out.x = x;
        out.y = static_cast<int>(std::min<int64_t>(y, Bottom(v) - out.h));
        return out;
    }
    return std::nullopt;
}

std::optional<ScreenRect> ClampedResizeFrame(const ScreenRect& frame, int decorationW,
                                             int decorationH, const ScreenRect& visible, int w,
                                             int h) {
    if (w < 1 || h < 1) return std::nullopt;
    const int64_t largest = int64_t{visible.h} - 20 - decorationH;
    if (largest <= 0) return std::nullopt;
    ScreenRect out;
    out.x = frame.x;
    out.w = static_cast<int>(std::min<int64_t>(int64_t{w} + decorationW, INT32_MAX));
    out.h = static_cast<int>(std::min<int64_t>(h, largest) + decorationH);
    // The top edge stays unless the bottom would pass the visible area's bottom.
    out.y = static_cast<int>(std::min<int64_t>(frame.y, Bottom(visible) - out.h));
    return out;
}

int ScreenIndexForFrame(const std::vector<ScreenArea>& screens, const ScreenRect& frame) {
    if (screens.empty()) return -1;
    int best = 0;
    int64_t bestArea = 0;
    for (size_t i = 0; i < screens.size(); ++i) {
        int64_t area = OverlapArea(screens[i].frame, frame);
        if (area > bestArea) {
            bestArea = area;
            best = static_cast<int>(i);
        }
    }
    return best;
}

void ScreenOriginOf(const std::vector<ScreenOutput>& outputs, int& x, int& y) {
    x = y = 0;
    const ScreenOutput* chosen = nullptr;
    for (const ScreenOutput& output : outputs) {
        if (!output.lit) continue;
        if (output.primary) {
            chosen = &output;
            break;
        }
        if (!chosen) chosen = &output;
    }
    if (!chosen) return;
    x = chosen->x;
    y = chosen->y;
}
