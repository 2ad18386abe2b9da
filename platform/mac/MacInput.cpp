// Portable synthesis rules on top of the posting primitives.
#include "platform/mac/MacInput.h"

#include <cmath>

#include "platform/mac/MacClock.h"
#include "platform/mac/MacKeys.h"
#include "platform/mac/MacPlatform.h"

std::atomic<uint32_t> g_HeldButtons{0};

namespace {

constexpr int64_t kMultiClickNs = 500'000'000;
constexpr double kMultiClickDistance = 4.0;
constexpr int kWheelUnitsPerNotch = 120;

struct FlagRow {
    uint64_t flag;
    int button;
    bool down;
};
constexpr FlagRow kMap[] = {
    {0x2, 0, true}, {0x4, 0, false}, {0x8, 1, true}, {0x10, 1, false}, {0x20, 2, true}, {0x40, 2, false},
};

// Only the playback thread plays flags, so this needs no lock.
MacClickState g_FlagClicks;

// Bit k of word k / 64: a macOS key code this process holds down.
std::atomic<uint64_t> g_HeldKeys[2];

}  // namespace

uint32_t MacHeldButtonBit(int button) { return button == 0 ? 1u : button == 1 ? 2u : 4u; }

int MacDragButton(uint32_t held) {
    if (held & 1u) return 0;
    if (held & 2u) return 1;
    if (held & 4u) return 2;
    return -1;
}

uint32_t MacButtonsHeldAfterFlags(uint32_t held, uint64_t flags) {
    for (const FlagRow& row : kMap) {
        if (!(flags & row.flag)) continue;
        if (row.down) {
            held |= MacHeldButtonBit(row.button);
        } else {
            held &= ~MacHeldButtonBit(row.button);
        }
    }
    return held;
}

int MacPressClickCount(MacClickState& state, int button, int64_t nowNs, double x, double y) {
    bool repeat = button == state.lastButton && nowNs - state.lastDownNs < kMultiClickNs &&
                  std::fabs(x - state.lastDownX) <= kMultiClickDistance &&
                  std::fabs(y - state.lastDownY) <= kMultiClickDistance;
    int count = repeat ? state.clickState + 1 : 1;
    state.clickState = count;
    state.lastButton = button;
    state.lastDownNs = nowNs;
    state.lastDownX = x;
    state.lastDownY = y;
    return count;
}

int MacReleaseClickCount(const MacClickState& state, int button) {
    return button == state.lastButton ? state.clickState : 1;
}

MacScrollAmount MacScrollUnits(int delta) {
    if (delta % kWheelUnitsPerNotch == 0) return {true, delta / kWheelUnitsPerNotch};
    return {false, delta};
}

int MacTakeScrollNotches(int& pending, int pixels) {
    // Kept in 64 bits so that a run of huge deltas cannot overflow.
    int64_t total = static_cast<int64_t>(pending) + pixels;
    int64_t notches = total / kWheelUnitsPerNotch;
    pending = static_cast<int>(total - notches * kWheelUnitsPerNotch);
    return static_cast<int>(notches);
}

void MacMouseFlags(uint64_t flags) {
    for (const FlagRow& row : kMap) {
        if (!(flags & row.flag)) continue;
        if (row.down) {
            int x = 0, y = 0;
            MacCursorPosition(x, y);
            int count = MacPressClickCount(g_FlagClicks, row.button, MacClockNowNs(), x, y);
            MacMouseButton(row.button, true, count);
        } else {
            MacMouseButton(row.button, false, MacReleaseClickCount(g_FlagClicks, row.button));
        }
    }
}

void MacNoteHeldKey(int keyCode, bool down) {
    if (keyCode < 0 || keyCode > 127) return;
    uint64_t bit = uint64_t{1} << (keyCode % 64);
    if (down) {
        g_HeldKeys[keyCode / 64].fetch_or(bit);
    } else {
        g_HeldKeys[keyCode / 64].fetch_and(~bit);
    }
}

void MacReleaseAllHeldInput() {
    for (int keyCode = 0; keyCode < 128; ++keyCode) {
        if (g_HeldKeys[keyCode / 64].load() & (uint64_t{1} << (keyCode % 64))) {
            MacKeyVk(MacKeyCodeToVk(keyCode), false);
        }
    }
    uint32_t held = g_HeldButtons.load();
    for (int button = 0; button < 3; ++button) {
        if (held & MacHeldButtonBit(button)) MacMouseButton(button, false, 1);
    }
}

void PlatformMouseButtonUp(int button) { MacMouseButton(button, false, 1); }

double PlatformDoubleClickSeconds() { return MacDoubleClickInterval(); }
