// The steady clock of playback timing and click counting (platform/fake: a clock the test
// can freeze and move). Any thread.
#pragma once

#include <cstdint>

// Monotonic nanoseconds.
int64_t MacClockNowNs();
// Sleeps until MacClockNowNs() reaches ns (an absolute deadline, so the sleep's own lateness
// never adds up over several sleeps); returns at once when it has passed.
void MacClockSleepUntilNs(int64_t ns);
