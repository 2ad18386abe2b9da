// Test control of the MacClock double. By default it follows the steady clock.
#pragma once

#include <cstdint>

// Freezes the clock at ns; it moves only by FakeClockAdvanceMs from then on. Sleeps still
// take (at most 1 ms of) real time, so a thread waiting for the clock keeps polling.
void FakeClockFreeze(int64_t ns);
void FakeClockAdvanceMs(double ms);
// Back to the steady clock.
void FakeClockFollowSteady();
