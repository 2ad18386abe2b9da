#include "platform/mac/MacTimelineWindow.h"

#include <algorithm>

ScreenRect TimelineWindowFrame(const ScreenRect& visible, int decorationW, int decorationH, int w, int h,
                               int minW, int minH) {
    const int contentW = std::max(minW, std::min(w, visible.w - decorationW));
    const int contentH = std::max(minH, std::min(h, visible.h - decorationH));
    ScreenRect frame;
    frame.w = contentW + decorationW;
    frame.h = contentH + decorationH;
    frame.x = visible.x + (visible.w - frame.w) / 2;
    frame.y = visible.y + (visible.h - frame.h) / 2;
    return frame;
}

bool IsTimelineEditorCommandLine(const std::string& arguments) {
    const size_t first = arguments.find('\0');
    if (first == std::string::npos) return false;
    const size_t end = arguments.find('\0', first + 1);
    return arguments.compare(first + 1, end == std::string::npos ? std::string::npos : end - first - 1,
                             "--timeline") == 0;
}
