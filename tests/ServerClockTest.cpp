// Server time stamps of input events, put on the steady clock.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/linux/LinuxServerClock.h"

namespace {

constexpr int64_t kMs = 1000000;

// Events that waited keep the spacing of their stamps; the first one handled at once after its
// stamp fixes where they lie on our clock.
TEST(ServerClock, EventsThatWaitedKeepTheTimesTheyHappened) {
    ServerClock clock;
    const int64_t base = 5000 * kMs;
    EXPECT_EQ(ServerClockToSteadyNs(clock, 1000, base), base);
    // Three events 10 ms apart, handled together 120 ms after the first.
    const int64_t late = base + 130 * kMs;
    EXPECT_EQ(ServerClockToSteadyNs(clock, 1010, late), base + 10 * kMs);
    EXPECT_EQ(ServerClockToSteadyNs(clock, 1020, late), base + 20 * kMs);
    EXPECT_EQ(ServerClockToSteadyNs(clock, 1030, late), base + 30 * kMs);
    // An event handled sooner after its stamp than the first moves the clocks' offset back.
    EXPECT_EQ(ServerClockToSteadyNs(clock, 1040, base + 39 * kMs), base + 39 * kMs);
    EXPECT_EQ(ServerClockToSteadyNs(clock, 1050, base + 60 * kMs), base + 49 * kMs);
}

TEST(ServerClock, StampsWrapAfterThirtyTwoBits) {
    ServerClock clock;
    const int64_t base = 1000 * kMs;
    ServerClockToSteadyNs(clock, 0xFFFFFFF0u, base);
    EXPECT_EQ(ServerClockToSteadyNs(clock, 0x00000010u, base + 100 * kMs), base + 32 * kMs);
}

TEST(ServerClock, NeverAnswersATimeToComeAndFollowsANewClock) {
    ServerClock clock;
    const int64_t base = 1000 * kMs;
    ServerClockToSteadyNs(clock, 500, base);
    // A stamp ahead of what the offset allows is placed now, not in the future.
    EXPECT_EQ(ServerClockToSteadyNs(clock, 400000, base + 10 * kMs), base + 10 * kMs);
    // A server clock that jumped back by minutes is taken as it now runs.
    ServerClock other;
    ServerClockToSteadyNs(other, 900000, base);
    EXPECT_EQ(ServerClockToSteadyNs(other, 100, base + 5 * kMs), base + 5 * kMs);
    EXPECT_EQ(ServerClockToSteadyNs(other, 110, base + 20 * kMs), base + 15 * kMs);
}

}  // namespace
