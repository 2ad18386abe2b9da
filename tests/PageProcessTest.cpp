// A window's page whose web process ends: loaded again on a later turn of the UI loop, until it
// has ended three times within a minute.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/PageProcess.h"
#include "app/Webview.h"
#include "platform/fake/FakeClock.h"
#include "platform/fake/FakeWebview.h"

namespace {

constexpr int64_t kSecond = 1'000'000'000;

TEST(PageEnds, TheThirdEndWithinAMinuteGivesUp) {
    const struct {
        std::vector<double> seconds;  // the ends, in order
        std::vector<bool> reloads;    // NotePageEnd for each
    } cases[] = {
        {{0, 1, 2}, {true, true, false}},
        {{0, 30, 59.9}, {true, true, false}},
        {{0, 30, 60, 61}, {true, true, true, false}},
        {{0, 30, 60, 91}, {true, true, true, true}},
        {{0, 100, 200, 300}, {true, true, true, true}},
        {{0, 100, 101, 102}, {true, true, true, false}},
    };
    for (const auto& c : cases) {
        std::vector<int64_t> ends;
        std::vector<bool> got;
        for (double s : c.seconds) got.push_back(NotePageEnd(ends, static_cast<int64_t>(s * kSecond) + 5 * kSecond));
        EXPECT_EQ(got, c.reloads) << "ends at " << ::testing::PrintToString(c.seconds);
    }
}

TEST(KeepPageAlive, ReloadsOnALaterTurnAndGivesUpOnceOnTheThirdQuickEnd) {
    FakeClockFreeze(1000 * kSecond);
    Webview* w = WebviewCreate();
    ASSERT_NE(w, nullptr);
    int reloads = 0, giveUps = 0;
    KeepPageAlive(w, "test window", [&] { ++reloads; }, [&] { ++giveUps; });

    ASSERT_TRUE(FakeWebviewEndPageProcess(w, "crashed"));
    EXPECT_EQ(reloads, 0) << "not from inside the engine's notice";
    FakeWebviewRunPending(w);
    EXPECT_EQ(reloads, 1);

    // A minute later the count starts over; then two more ends within it give up.
    FakeClockAdvanceMs(61000);
    for (const char* reason : {"crashed", "memory limit", "crashed"}) {
        FakeWebviewEndPageProcess(w, reason);
        FakeWebviewRunPending(w);
        FakeClockAdvanceMs(1000);
    }
    EXPECT_EQ(reloads, 3);
    EXPECT_EQ(giveUps, 1);
    // The plain page it gave up to is left alone.
    FakeWebviewEndPageProcess(w, "crashed");
    EXPECT_EQ(FakeWebviewRunPending(w), 0u);
    EXPECT_EQ(reloads + giveUps, 4);
    FakeClockFollowSteady();
    WebviewDestroy(w);
}

}  // namespace
