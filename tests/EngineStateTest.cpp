// Shared engine primitives: argument text helpers, the default profile, wake events and the
// interval wait.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "engine/AppState.h"
#include "engine/ParseNumber.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A wait that only a wake-up or the shut-down ends within a test's time, and the bound that
// tells such an end from a wait sat out, whatever holds the test process up.
constexpr double kLongWaitMs = 60000.0;
constexpr double kEndedEarlyMs = 30000.0;

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Runs f on another thread after delayMs.
std::thread After(int delayMs, std::function<void()> f) {
    return std::thread([=] {
        std::this_thread::sleep_for(milliseconds(delayMs));
        f();
    });
}

TEST(ParseJSString, RemovesBracketsAndQuotesOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"(["abc"])", "abc"},
        {R"(["a,b","c"])", "a,b,c"},
        {"[5]", "5"},
        {R"(["say \"hi\""])", R"(say \hi\)"},
        {R"(["back\\slash"])", R"(back\\slash)"},
        {"plain text, 12", "plain text, 12"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseJSString(c.in), c.out) << c.in;
}

TEST(SplitString, KeepsInteriorEmptyItemsButNoTrailingOne) {
    using V = std::vector<std::string>;
    struct Case {
        const char* in;
        V out;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a"}},
        {",a", {"", "a"}},
        {",", {""}},
        {",,", {"", ""}},
        {"abc,de", {"abc", "de"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitString(c.in, ','), c.out) << '"' << c.in << '"';
    EXPECT_EQ(SplitString("65|66", '|'), (V{"65", "66"}));
}

TEST(EnsureDefaultProfileExists, InsertsAtFrontAndKeepsTheSelection) {
    struct Case {
        const char* name;
        std::vector<std::string> before;
        int32_t selected;
        std::vector<std::string> after;
        int32_t selectedAfter;
    } cases[] = {
        {"empty list", {}, 0, {kDefaultProfileName}, 0},
        {"two others", {"Work", "Games"}, 1, {kDefaultProfileName, "Work", "Games"}, 2},
        {"already there", {"Work", kDefaultProfileName}, 0, {"Work", kDefaultProfileName}, 0},
        {"case differs", {"default tracking profile"}, 0, {kDefaultProfileName, "default tracking profile"}, 1},
    };
    for (const Case& c : cases) {
        profiles.clear();
        for (const std::string& n : c.before) profiles.push_back(MacroProfile{n, "", {}});
        currentProfileIdx = c.selected;
        EnsureDefaultProfileExists();
        std::vector<std::string> names;
        for (const MacroProfile& p : profiles) names.push_back(p.name);
        EXPECT_EQ(names, c.after) << c.name;
        EXPECT_EQ(currentProfileIdx.load(), c.selectedAfter) << c.name;
    }
}

TEST(NumberFields, ReadLikeTheStandardConversions) {
    struct IntCase {
        const char* in;
        bool ok;
        int32_t value;
    } ints[] = {
        {"42", true, 42},    {"  -12abc", true, -12}, {"+7", true, 7},
        {"", false, 0},      {"abc", false, 0},       {"-", false, 0},
        {"2147483647", true, 2147483647}, {"2147483648", false, 0}, {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const IntCase& c : ints) {
        int32_t v = 0;
        EXPECT_EQ(ParseInt32(c.in, v), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.in;
        }
    }
    int32_t w = 0;
    EXPECT_TRUE(ParseWholeInt32(" -5", w));
    EXPECT_EQ(w, -5);
    EXPECT_FALSE(ParseWholeInt32("5x", w));
    EXPECT_FALSE(ParseWholeInt32("5 ", w));
    EXPECT_FALSE(ParseWholeInt32(std::string("5\0junk", 6), w));
    EXPECT_FALSE(ParseWholeInt32(std::string("5\0", 2), w));

    const float kInf = std::numeric_limits<float>::infinity();
    struct FloatCase {
        const char* in;
        bool ok;
        float value;
    } floats[] = {
        {"1.5", true, 1.5f},    {" 2e3x", true, 2000.0f}, {"0", true, 0.0f},       {"-1", true, -1.0f},
        {"inf", true, kInf},    {"-infinity", true, -kInf}, {"1e39", false, 0},    {"-1e39", false, 0},
        {"", false, 0},         {".", false, 0},
        // Below the smallest normal float: rounded by strtof, not refused.
        {"1.17549e-38", true, strtof("1.17549e-38", nullptr)}, {"1e-50", true, 0.0f},
    };
    for (const FloatCase& c : floats) {
        float v = -99;
        EXPECT_EQ(ParseFloat32(c.in, v), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.in;
        }
    }
    float n = 0;
    ASSERT_TRUE(ParseFloat32("nan", n));
    EXPECT_TRUE(std::isnan(n));
}

TEST(NumberFields, IgnoreADecimalCommaLocale) {
    // A locale whose decimal point is a comma must not change how "1.5" reads.
    if (!setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE locale installed";
    float v = 0;
    EXPECT_TRUE(ParseFloat32("1.5", v));
    EXPECT_EQ(v, 1.5f);
    setlocale(LC_NUMERIC, "C");
}

TEST(WakeEvent, WakeUpRaisedWhileBusyEndsTheNextWaitAtOnce) {
    WakeEvent ev;
    WakeEventNotify(ev);  // the waiter is "busy": nobody waits yet
    auto t0 = Clock::now();
    WaitOnWakeEvent(ev);
    EXPECT_LT(MsSince(t0), kEndedEarlyMs);
    EXPECT_FALSE(ev.signaled.load()) << "the wake-up is consumed";
}

TEST(WakeEvent, IdleWaitIsWokenPromptly) {
    WakeEvent ev;
    auto t0 = Clock::now();
    std::thread waker = After(20, [&] { WakeEventNotify(ev); });
    WaitOnWakeEvent(ev);
    double ms = MsSince(t0);
    waker.join();
    EXPECT_GE(ms, 19.0);
    EXPECT_LT(ms, kEndedEarlyMs);
    EXPECT_FALSE(ev.signaled.load());
}

TEST(WakeEvent, IdleWaitEndsWhenTheApplicationStops) {
    WakeEvent ev;
    std::thread stopper = After(20, [&] {
        g_AppRunning = false;
        // The shut-down wakes every event after clearing the flag.
        WakeEventNotify(ev);
    });
    std::thread waiter([&] {
        WaitOnWakeEvent(ev);
        WaitOnWakeEvent(ev);  // a second wait must not block once the app has stopped
    });
    stopper.join();
    waiter.join();
    SUCCEED();
}

TEST(WaitIntervalOrWake, NeverReturnsEarly) {
    // 40 ms taken for seconds would outlast the bound.
    for (double ms : {0.4, 1.0, 5.0, 12.5, 40.0}) {
        WakeEvent ev;
        auto t0 = Clock::now();
        WaitIntervalOrWake(ev, ms);
        double took = MsSince(t0);
        EXPECT_GE(took, ms) << ms;
        EXPECT_LT(took, ms + kEndedEarlyMs) << ms;
    }
}

TEST(WaitIntervalOrWake, ZeroOrNegativeReturnsAtOnce) {
    for (double ms : {0.0, -5.0, std::nan("")}) {
        WakeEvent ev;
        auto t0 = Clock::now();
        WaitIntervalOrWake(ev, ms);
        EXPECT_LT(MsSince(t0), kEndedEarlyMs) << ms;
    }
}

TEST(WaitIntervalOrWake, WakeUpEndsALongWaitAndIsConsumed) {
    WakeEvent ev;
    auto t0 = Clock::now();
    std::thread waker = After(2, [&] { WakeEventNotify(ev); });
    WaitIntervalOrWake(ev, kLongWaitMs);
    double took = MsSince(t0);
    waker.join();
    EXPECT_LT(took, kEndedEarlyMs);
    EXPECT_FALSE(ev.signaled.load());
}

TEST(WaitIntervalOrWake, PendingWakeUpEndsItAtOnce) {
    WakeEvent ev;
    WakeEventNotify(ev);
    auto t0 = Clock::now();
    WaitIntervalOrWake(ev, kLongWaitMs);
    EXPECT_LT(MsSince(t0), kEndedEarlyMs);
    EXPECT_FALSE(ev.signaled.load());
}

TEST(WaitIntervalOrWake, EndsWhenTheApplicationStops) {
    WakeEvent ev;
    std::thread stopper = After(5, [&] {
        g_AppRunning = false;
        WakeEventNotify(ev);
    });
    auto t0 = Clock::now();
    WaitIntervalOrWake(ev, kLongWaitMs);
    stopper.join();
    EXPECT_LT(MsSince(t0), kEndedEarlyMs);
    ev.signaled = false;
    t0 = Clock::now();
    WaitIntervalOrWake(ev, kLongWaitMs);  // already stopped: at once
    EXPECT_LT(MsSince(t0), kEndedEarlyMs);
}

TEST(WaitIntervalOrWake, IntervalBeyondTheNanosecondRangeWaitsUntilWoken) {
    // 2^31 hours does not fit a signed 64-bit nanosecond count: the wait must saturate, not
    // wrap around to a deadline in the past.
    for (double ms : {2147483647.0 * 3600000.0, std::numeric_limits<double>::infinity()}) {
        WakeEvent ev;
        auto t0 = Clock::now();
        std::thread waker = After(30, [&] { WakeEventNotify(ev); });
        WaitIntervalOrWake(ev, ms);
        double took = MsSince(t0);
        waker.join();
        EXPECT_GE(took, 29.0) << ms;
        EXPECT_LT(took, kEndedEarlyMs) << ms;
    }
}

TEST(RecordClock, ElapsedIsNearZeroRightAfterTheMark) {
    MarkRecordStartTime();
    double s = RecordElapsedSeconds();
    EXPECT_GE(s, 0.0);
    EXPECT_LT(s, kEndedEarlyMs / 1000);
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_GE(RecordElapsedSeconds(), 0.019);
}

}  // namespace
