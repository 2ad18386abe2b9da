// The run-mode choice from the command line.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "app/RunMode.h"

namespace {

RunModeChoice Choose(std::initializer_list<const char*> args) {
    std::vector<const char*> argv{"pelmora"};
    argv.insert(argv.end(), args);
    return ChooseRunMode(static_cast<int>(argv.size()), argv.data());
}

TEST(RunModeTest, FirstArgumentChoosesTheMode) {
    struct Case {
        std::initializer_list<const char*> args;
        RunMode mode;
        const char* childArgument;
        int masterPid;
    };
    const Case cases[] = {
        {{}, RunMode::kMain, "", 0},
        {{"--child"}, RunMode::kChildPanel, "", 0},
        {{"--child", "Auto Clicker|panel-spammer|10|20|pelmora", "extra"}, RunMode::kChildPanel,
         "Auto Clicker|panel-spammer|10|20|pelmora", 0},
        {{"--timeline"}, RunMode::kTimelineEditor, "", 0},
        {{"--timeline", "4321"}, RunMode::kTimelineEditor, "", 4321},
        {{"--timeline", "abc"}, RunMode::kTimelineEditor, "", 0},
        {{"--timeline", "77xyz"}, RunMode::kTimelineEditor, "", 77},
        {{"--timeline", "99999999999"}, RunMode::kTimelineEditor, "", 0},
        {{"--CHILD", "x"}, RunMode::kMain, "", 0},
        {{"--childish"}, RunMode::kMain, "", 0},
        {{"--timelines", "5"}, RunMode::kMain, "", 0},
        {{"/home/u/macro.plmmacro", "--child"}, RunMode::kMain, "", 0},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"pelmora"};
        argv.insert(argv.end(), c.args);
        SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(none)");
        RunModeChoice choice = ChooseRunMode(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(choice.mode, c.mode);
        EXPECT_EQ(choice.childArgument, c.childArgument);
        EXPECT_EQ(choice.masterPid, c.masterPid);
        EXPECT_FALSE(choice.manifestOverride.has_value());
    }
}

TEST(RunModeTest, SelfTestWinsFromAnyPositionAndOnlyTheFirstRuns) {
    RunModeChoice c = Choose({"--child", "panel", "--selftest-update=/tmp/a.txt", "--selftest-update=/tmp/b.txt"});
    EXPECT_EQ(c.mode, RunMode::kSelfTestUpdate);
    EXPECT_EQ(c.selfTestPath, "/tmp/a.txt");
    EXPECT_EQ(Choose({"--selftest-update="}).selfTestPath, "");
    EXPECT_EQ(Choose({"--selftest-update="}).mode, RunMode::kSelfTestUpdate);
}

TEST(RunModeTest, TheLastManifestOverrideHolds) {
    RunModeChoice c = Choose({"--update-manifest=https://a.invalid/m", "--update-manifest=/tmp/m.json"});
    EXPECT_EQ(c.mode, RunMode::kMain);
    ASSERT_TRUE(c.manifestOverride.has_value());
    EXPECT_EQ(*c.manifestOverride, "/tmp/m.json");
    c = Choose({"--timeline", "12", "--update-manifest="});
    EXPECT_EQ(c.mode, RunMode::kTimelineEditor);
    EXPECT_EQ(c.masterPid, 12);
    ASSERT_TRUE(c.manifestOverride.has_value());
    EXPECT_EQ(*c.manifestOverride, "");
}

}  // namespace
