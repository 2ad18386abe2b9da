// The X server stamps every input event with its own clock: milliseconds in 32 bits, wrapping
// after about 49 days. ServerClockToSteadyNs puts such a stamp on the steady clock, so input
// that waited in the queue keeps the time it happened. The offset between the two clocks is the
// smallest seen between an event's stamp and the moment it was handled: an event handled at once
// sets it, and one that waited is placed back by the time it waited.
#pragma once

#include <cstdint>

struct ServerClock {
    bool known = false;
    int64_t lastServerMs = 0;  // the last stamp, unwrapped
    int64_t offsetNs = 0;      // steady clock minus server clock
    int64_t offsetSetNs = 0;   // when offsetNs last changed
};

// stamp: the event's server time; nowNs: the steady clock now. The answer is never after nowNs.
inline int64_t ServerClockToSteadyNs(ServerClock& clock, uint32_t stamp, int64_t nowNs) {
    // An offset that grows by more than this is taken as a new clock (another server, a jump):
    // the waits it would hide are longer than any the event queue sees.
    constexpr int64_t kResetNs = 2000000000;
    // The server's clock may run slower than ours: the offset may grow this much per second.
    constexpr int64_t kDriftPerSecondNs = 200000;
    int64_t serverMs = stamp;
    if (clock.known) serverMs = clock.lastServerMs + static_cast<int32_t>(stamp - static_cast<uint32_t>(clock.lastServerMs));
    const int64_t observed = nowNs - serverMs * 1000000;
    if (!clock.known || observed < clock.offsetNs || observed - clock.offsetNs > kResetNs) {
        clock.offsetNs = observed;
        clock.offsetSetNs = nowNs;
    } else if (observed > clock.offsetNs) {
        const int64_t allowed = (nowNs - clock.offsetSetNs) / 1000000000 * kDriftPerSecondNs;
        if (allowed > 0) {
            clock.offsetNs += observed - clock.offsetNs < allowed ? observed - clock.offsetNs : allowed;
            clock.offsetSetNs = nowNs;
        }
    }
    clock.known = true;
    clock.lastServerMs = serverMs;
    const int64_t at = serverMs * 1000000 + clock.offsetNs;
    return at < nowNs ? at : nowNs;
}
