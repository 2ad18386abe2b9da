#include "platform/mac/MacClock.h"

#include <time.h>

#include <cerrno>
#include <chrono>

int64_t MacClockNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// std::chrono::steady_clock is CLOCK_MONOTONIC on Linux.
void MacClockSleepUntilNs(int64_t ns) {
    if (ns <= 0) return;
    timespec at{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}
