// The macro the timeline benchmarks send to the editor, for the headless and the display ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/AppState.h"

namespace bench {

// A recorded macro: mouse moves with clicks and keys among them, 8 ms apart.
inline std::vector<UnifiedEvent> TimelineMacro(size_t n) {
    std::vector<UnifiedEvent> events;
    events.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const int32_t k = static_cast<int32_t>(i);
        const double t = static_cast<double>(i) * 0.008 + 0.0001234;
        if (i % 10 == 3)
            events.push_back({kEventKeyboard, t, 0, 0, 0, 65 + k % 26, k % 2 == 0, 0});
        else if (i % 10 == 7)
            events.push_back({kEventMouseClick, t, 500 + k % 800, 300 + k % 600, kMouseLeftDown, 0, false, 0});
        else
            events.push_back({kEventAbsMove, t, 100 + k % 1700, 100 + k % 900, 0, 0, false, 0});
    }
    return events;
}

}  // namespace bench
