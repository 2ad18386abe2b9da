// Test control of the MacClock double. By default it follows the steady clock.
#pragma once

#include <cstdint>
#include <vector>

// Freezes the clock at ns; it moves only by FakeClockAdvanceMs from then on. Sleeps still
// take (at most 1 ms of) real time, so a thread waiting for the clock keeps polling.
void FakeClockFreeze(int64_t ns);
void FakeClockAdvanceMs(double ms);
// Back to the steady clock.
void FakeClockFollowSteady();
// The deadline of every MacClockSleepUntilNs call since the last clear, in call order.
std::vector<int64_t> FakeClockSleepDeadlines();
void FakeClockClearSleepDeadlines();
