#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "platform/fake/FakeClock.h"
#include "platform/fake/FakeInput.h"
#include "platform/mac/MacInput.h"

namespace {

constexpr int64_t kMs = 1'000'000;

TEST(MacSynthesisRules, HeldBitsAndDragTypes) {
    struct BitCase {
        int button;
        uint32_t bit;
    };
    for (BitCase c : {BitCase{0, 1}, {1, 2}, {2, 4}, {7, 4}, {-1, 4}}) {
        EXPECT_EQ(MacHeldButtonBit(c.button), c.bit) << "button " << c.button;
    }
    struct DragCase {
        uint32_t held;
        int dragButton;
    };
    for (DragCase c : {DragCase{0, -1}, {1, 0}, {2, 1}, {4, 2}, {3, 0}, {6, 1}, {5, 0}, {7, 0}, {8, -1}}) {
        EXPECT_EQ(MacDragButton(c.held), c.dragButton) << "held " << c.held;
    }
}

struct Press {
    int button;
    int64_t atMs;
    double x, y;
};

std::vector<int> Counts(const std::vector<Press>& presses) {
    MacClickState state;
    std::vector<int> counts;
    for (const Press& p : presses) counts.push_back(MacPressClickCount(state, p.button, p.atMs * kMs, p.x, p.y));
    return counts;
}

TEST(MacSynthesisRules, ClickCountsNeedTheSameButtonWithin500MsAnd4Points) {
    struct Case {
        const char* what;
        std::vector<Press> presses;
        std::vector<int> counts;
    };
    const std::vector<Case> cases = {
        {"300 ms apart, then 600 ms later", {{0, 1000, 10, 10}, {0, 1300, 10, 10}, {0, 1900, 10, 10}}, {1, 2, 1}},
        {"moved 5 points in x", {{0, 1000, 10, 10}, {0, 1100, 15, 10}}, {1, 1}},
        {"moved exactly 4 points", {{0, 1000, 10, 10}, {0, 1100, 14, 6}}, {1, 2}},
        {"moved 4.5 points in y", {{0, 1000, 10, 10}, {0, 1100, 10, 14.5}}, {1, 1}},
        {"just under 500 ms", {{0, 1000, 0, 0}, {0, 1499, 0, 0}}, {1, 2}},
        {"exactly 500 ms", {{0, 1000, 0, 0}, {0, 1500, 0, 0}}, {1, 1}},
        {"another button", {{0, 1000, 0, 0}, {1, 1100, 0, 0}, {0, 1200, 0, 0}}, {1, 1, 1}},
        {"no upper limit", {{2, 1000, 5, 5}, {2, 1100, 5, 5}, {2, 1200, 5, 5}, {2, 1300, 5, 5}}, {1, 2, 3, 4}},
        {"each press restarts the window", {{0, 1000, 0, 0}, {0, 1400, 3, 0}, {0, 1800, 6, 0}}, {1, 2, 3}},
        {"first press near the clock's epoch", {{0, 0, 0, 0}}, {1}},
    };
    for (const Case& c : cases) EXPECT_EQ(Counts(c.presses), c.counts) << c.what;
}

TEST(MacSynthesisRules, ReleaseCountFollowsTheLastPressOfItsButton) {
    MacClickState state;
    MacPressClickCount(state, 0, 1000 * kMs, 0, 0);
    MacPressClickCount(state, 0, 1100 * kMs, 0, 0);
    EXPECT_EQ(MacReleaseClickCount(state, 0), 2);
    EXPECT_EQ(MacReleaseClickCount(state, 1), 1);
    EXPECT_EQ(MacReleaseClickCount(MacClickState{}, 0), 1);
}

TEST(MacSynthesisRules, ScrollUnitsAndPixelNotches) {
    struct Case {
        int delta;
        bool lines;
        int value;
    };
    for (Case c : {Case{120, true, 1}, {-240, true, -2}, {0, true, 0}, {60, false, 60}, {-1, false, -1},
                   {121, false, 121}}) {
        MacScrollAmount amount = MacScrollUnits(c.delta);
        EXPECT_EQ(amount.lines, c.lines) << c.delta;
        EXPECT_EQ(amount.value, c.value) << c.delta;
    }
    int pending = 0;
    EXPECT_EQ(MacTakeScrollNotches(pending, 60), 0);
    EXPECT_EQ(MacTakeScrollNotches(pending, 60), 1);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(MacTakeScrollNotches(pending, 250), 2);
    EXPECT_EQ(MacTakeScrollNotches(pending, -70), -0);
    EXPECT_EQ(MacTakeScrollNotches(pending, -170), -1) << "10 - 70 - 170 = -230";
    EXPECT_EQ(pending, -110);
    pending = 100;
    EXPECT_EQ(MacTakeScrollNotches(pending, INT_MAX), (INT_MAX + 100LL) / 120) << "no overflow";
}

// MacMouseFlags against the input recorder, with the clock frozen.
class MouseFlags : public ::testing::Test {
protected:
    void SetUp() override {
        FakeInputReset();
        FakeClockFreeze(10'000 * kMs);
    }
    void TearDown() override { FakeClockFollowSteady(); }

    struct Posted {
        int button;
        bool down;
        int clickCount;
        bool operator==(const Posted&) const = default;
    };
    static std::vector<Posted> Buttons() {
        std::vector<Posted> out;
        for (const FakeInputEvent& e : FakeInputEvents()) {
            if (e.kind == FakeInputKind::Button) out.push_back({e.button, e.down, e.clickCount});
        }
        return out;
    }
};

TEST_F(MouseFlags, PlayTheTableInOrderWithClickCounts) {
    MacMouseFlags(0x6);
    FakeClockAdvanceMs(300);
    MacMouseFlags(0x2 | 0x8);
    MacMouseFlags(0x4);
    MacMouseFlags(0x10 | 0x20 | 0x40);
    std::vector<Posted> expected = {{0, true, 1}, {0, false, 1}, {0, true, 2}, {1, true, 1},
                                    {0, false, 1}, {1, false, 1}, {2, true, 1}, {2, false, 1}};
    EXPECT_EQ(Buttons(), expected);
}

TEST_F(MouseFlags, DoubleClickFromFlagsAndThePointerThatBreaksIt) {
    FakeInputSetCursor(50, 50);
    MacMouseFlags(0x2);
    MacMouseFlags(0x4);
    FakeClockAdvanceMs(100);
    MacMouseFlags(0x2);
    MacMouseFlags(0x4);
    FakeClockAdvanceMs(100);
    FakeInputSetCursor(55, 50);
    MacMouseFlags(0x2);
    std::vector<Posted> expected = {{0, true, 1}, {0, false, 1}, {0, true, 2}, {0, false, 2}, {0, true, 1}};
    EXPECT_EQ(Buttons(), expected);
}

TEST_F(MouseFlags, SideButtonAndEmptyFlagsPostNothing) {
    MacMouseFlags(0x80);
    MacMouseFlags(0);
    MacMouseFlags(0x100 | 0x1);
    EXPECT_TRUE(FakeInputEvents().empty());
}

TEST(MacReleaseAllHeldInput, ReleasesHeldKeysAndButtonsOnly) {
    FakeInputReset();
    MacNoteHeldKey(56, true);
    MacNoteHeldKey(0, true);
    MacNoteHeldKey(0, false);
    MacNoteHeldKey(122, true);
    g_HeldButtons.store(1 | 4);
    MacReleaseAllHeldInput();
    std::vector<FakeInputEvent> events = FakeInputEvents();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, FakeInputKind::Key);
    EXPECT_EQ(events[0].vk, 160);
    EXPECT_FALSE(events[0].down);
    EXPECT_EQ(events[1].vk, 112);
    EXPECT_FALSE(events[1].down);
    EXPECT_EQ(events[2].kind, FakeInputKind::Button);
    EXPECT_EQ(events[2].button, 0);
    EXPECT_FALSE(events[2].down);
    EXPECT_EQ(events[3].button, 2);
    EXPECT_FALSE(events[3].down);
}

}  // namespace
