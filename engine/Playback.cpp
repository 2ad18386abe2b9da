// Playback: each pass replays a copy of the current profile's events on its own clock,
// gliding the pointer towards every recorded AbsMove while it waits for it.
#include "engine/Playback.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/AppState.h"
#include "engine/TimelineBusy.h"
#include "platform/mac/MacClock.h"
#include "platform/mac/MacInput.h"
#include "platform/mac/MacKeys.h"

namespace {

struct Point {
    int64_t x, y;
    bool operator==(const Point&) const = default;
};

// What this playback has pressed and not released, over all its passes: a stop lets go of it.
struct HeldInput {
    struct Key {
        int keyCode;  // several codes name one key (Shift and Left Shift): kept by the key
        int vk;       // the code it was pressed with
    };
    std::vector<Key> keys;  // in press order
    uint32_t buttons = 0;   // g_HeldButtons bits
};

void NoteKey(HeldInput& held, int vk, bool down) {
    const int keyCode = VkToMacKeyCode(vk);
    if (keyCode < 0) return;
    auto it = std::find_if(held.keys.begin(), held.keys.end(),
                           [keyCode](const HeldInput::Key& k) { return k.keyCode == keyCode; });
    if (down && it == held.keys.end()) held.keys.push_back({keyCode, vk});
    if (!down && it != held.keys.end()) held.keys.erase(it);
}

// Releases the keys (last pressed first), the buttons this playback holds, and the left and
// right buttons in any case, as a stop does.
void ReleaseHeldInput(HeldInput& held) {
    for (auto it = held.keys.rbegin(); it != held.keys.rend(); ++it) MacKeyVk(it->vk, false);
    const uint32_t buttons = held.buttons | MacHeldButtonBit(0) | MacHeldButtonBit(1);
    for (int button = 0; button < 3; ++button)
        if (buttons & MacHeldButtonBit(button)) PlatformMouseButtonUp(button);
    held = {};
}

struct Pass {
    Point origin{0, 0};
    Point lastPosted{-1, -1};
    int64_t t0 = 0;
    double previousTarget = 0;
};

// Points reach the platform as 32-bit values; a recorded point outside that range (only a
// hand-made macro has one) is clamped instead of wrapping.
int64_t Clamp32(int64_t v) {
    return std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

Point EventPoint(const UnifiedEvent& e) { return {Clamp32(e.x), Clamp32(e.y)}; }

void MoveTo(Point p) { MacMoveMouseTo(static_cast<int>(p.x), static_cast<int>(p.y)); }

bool Playing() { return isPlaying.load() && g_AppRunning.load(); }

// A speed that is not a positive number would stall or reverse the clock: it plays at 1.0.
double PlaybackSpeed() {
    double speed = fPlaybackSpeed.load();
    return std::isfinite(speed) && speed > 0 ? speed : 1.0;
}

void RaiseAndWakeSignals(std::atomic<bool>& flag) {
    flag.exchange(true);
    WakeSignalProcessor();
}

// The last 2 ms before an event are spun.
constexpr double kSpinS = 0.002;
constexpr int64_t kSleepStepNs = 1'000'000;
// A sleep aims this far before the spin begins: room for its own lateness, so that it never
// ends inside the spin (or past the event).
constexpr int64_t kSleepRoomNs = 250'000;

// The end of the next sleep while waiting for target seconds after t0: a 1 ms step, cut short
// so that it ends before the spin begins; 0 when it is time to spin.
int64_t SleepDeadlineNs(const Pass& pass, double target, int64_t nowNs) {
    const double spinStartNs = static_cast<double>(pass.t0) + (target - kSpinS) * 1e9;
    const double lastWakeNs = spinStartNs - static_cast<double>(kSleepRoomNs);
    if (lastWakeNs <= static_cast<double>(nowNs)) return 0;
    return std::min(nowNs + kSleepStepNs, static_cast<int64_t>(lastWakeNs));
}

// Sleeps in steps of at most 1 ms while more than 2 ms remain, then spins, until target
// seconds after t0. Glides towards an AbsMove when there is a gap to wait through.
void WaitForTarget(const UnifiedEvent& e, double target, Pass& pass) {
    bool glide = e.type == kEventAbsMove && target > pass.previousTarget;
    double span = target - pass.previousTarget;
    Point to = EventPoint(e);
    while (isPlaying.load()) {
        if (!g_AppRunning.load()) return;
        const int64_t nowNs = MacClockNowNs();
        double elapsed = static_cast<double>(nowNs - pass.t0) / 1e9;
        if (elapsed >= target) return;
        if (glide) {
            double f = std::clamp((elapsed - pass.previousTarget) / span, 0.0, 1.0);
            Point at{pass.origin.x + static_cast<int64_t>(static_cast<double>(to.x - pass.origin.x) * f),
                     pass.origin.y + static_cast<int64_t>(static_cast<double>(to.y - pass.origin.y) * f)};
            if (!(at == pass.lastPosted)) {
                MoveTo(at);
                pass.lastPosted = at;
            }
        }
        if (target - elapsed > kSpinS) {
            if (int64_t wakeNs = SleepDeadlineNs(pass, target, nowNs)) MacClockSleepUntilNs(wakeNs);
        }
    }
}

void PlayEvent(const UnifiedEvent& e, Pass& pass, HeldInput& held) {
    switch (e.type) {
        case kEventAbsMove:
            MoveTo(EventPoint(e));
            pass.origin = pass.lastPosted = EventPoint(e);
            break;
        case kEventRelMove:
            MacMoveMouseBy(static_cast<int>(Clamp32(e.x)), static_cast<int>(Clamp32(e.y)));
            break;
        case kEventMouseClick:
            MoveTo(EventPoint(e));
            MacMouseFlags(e.flags);
            held.buttons = MacButtonsHeldAfterFlags(held.buttons, e.flags);
            pass.origin = EventPoint(e);
            break;
        case kEventKeyboard:
            MacKeyVk(e.vk, e.down);
            NoteKey(held, e.vk, e.down);
            break;
        case kEventScroll:
            MacScroll(e.wheel);
            break;
        case kEventToolToggle:
            if (e.vk == kToolAutoClicker) RaiseAndWakeSignals(e.down ? triggerAutoClickStart : triggerAutoClickStop);
            if (e.vk == kToolKeySpammer) RaiseAndWakeSignals(e.down ? triggerKeySpamStart : triggerKeySpamStop);
            break;
        default:
            break;
    }
}

// Plays the events once; false when the pass was cut short.
bool PlayPass(const std::vector<UnifiedEvent>& events, HeldInput& held) {
    NotifyTimelineAutomationState(true);
    // The acknowledgement wait can take half a second, long enough for a stop to arrive.
    if (!Playing()) return false;

    Pass pass;
    auto first = std::find_if(events.begin(), events.end(),
                              [](const UnifiedEvent& e) { return e.type == kEventAbsMove || e.type == kEventMouseClick; });
    if (first != events.end()) {
        MoveTo(EventPoint(*first));
        pass.origin = pass.lastPosted = EventPoint(*first);
    } else {
        int x = 0, y = 0;
        MacCursorPosition(x, y);
        pass.origin = {x, y};
    }

    pass.t0 = MacClockNowNs();
    for (const UnifiedEvent& e : events) {
        if (!Playing()) return false;
        // Read for every event, so that a speed changed during a pass applies at once.
        double target = e.time / PlaybackSpeed();
        // A time that is not a number (or overflows) is posted at once and leaves the clock
        // of the following events as it was.
        bool timed = std::isfinite(target);
        if (timed) WaitForTarget(e, target, pass);
        if (!Playing()) return false;
        PlayEvent(e, pass, held);
        if (timed) pass.previousTarget = target;
    }
    return true;
}

}  // namespace

void PlaybackThread() {
    PlatformNameCurrentThread("PLM playback");
    if (!g_AppRunning.load()) return;
    HeldInput held;
    while (g_AppRunning.load()) {
        if (!isPlaying.load()) {
            WaitOnWakeEvent(g_PlaybackWake);
            continue;
        }
        std::vector<UnifiedEvent> events;
        {
            std::lock_guard<std::mutex> lock(profileMutex);
            events = profiles[currentProfileIdx.load()].events;
        }
        if (events.empty()) {
            isPlaying.exchange(false);
            continue;
        }

        const bool completed = PlayPass(events, held);
        // Cut short by a stop or by the shut-down. The signal thread released the left and
        // right buttons when it stopped playback, but this thread may have posted a press
        // just after.
        const bool cutShort = !completed || !Playing();
        if (cutShort) ReleaseHeldInput(held);
        if (bLoopSequence.load() && isPlaying.load()) {
            WaitIntervalOrWake(g_PlaybackWake, iLoopIntervalMs.load());
            if (!cutShort && !Playing()) ReleaseHeldInput(held);
            continue;
        }
        // A macro that ends by itself leaves its keys and buttons as it left them.
        held = {};
        isPlaying.exchange(false);
        if (g_StopToolsWithMacro.load()) {
            triggerAutoClickStop.exchange(true);
            triggerKeySpamStop.exchange(true);
            WakeSignalProcessor();
        }
    }
}
