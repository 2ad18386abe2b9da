// The steady clock of playback timing and click counting (platform/fake: a clock the test
// can freeze and move). Any thread.
#pragma once

#include <cstdint>

// Monotonic nanoseconds.
int64_t MacClockNowNs();
// Sleeps about ms milliseconds (at least 0).
void MacClockSleepMs(int ms);
