// The timeline transfer files: path rule, atomic writer, capped reader, clean-up, the editor-pid
// lookup, the nonce rule and the one-line formats.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "persistence/StateFiles.h"
#include "platform/fake/FakeChildren.h"
#include "platform/fake/FakeInputTap.h"
#include "platform/fake/FakeTimelineWindow.h"
#include "platform/mac/MacPlatform.h"
#include "support/PersistenceSupport.h"
#include "timeline/TimelineFiles.h"

namespace {

namespace fs = std::filesystem;
using persisttest::WriteTextFile;

class TimelineFiles : public ::testing::Test {
protected:
    const persisttest::TempDataHome& home = persisttest::ProcessHome();
    std::string Path(const std::string& name) { return TimelineDataFilePath(name); }
    std::string Read(const std::string& name) { return ReadFile(Path(name)); }
};

TEST_F(TimelineFiles, LiveBesideTheMacroEventsFile) {
    EXPECT_EQ(Path("timeline-state.txt"), MacDataDir() + "/timeline-state.txt");
}

TEST_F(TimelineFiles, AtomicWriteReplacesTheFileAndLeavesNoTemporary) {
    ASSERT_TRUE(WriteTimelineFileAtomic(Path("timeline-load.txt"), "old"));
    ASSERT_TRUE(WriteTimelineFileAtomic(Path("timeline-load.txt"), std::string("new\0text", 8)));
    EXPECT_EQ(Read("timeline-load.txt"), std::string("new\0text", 8));
    EXPECT_FALSE(fs::exists(Path("timeline-load.txt.tmp")));
    EXPECT_FALSE(WriteTimelineFileAtomic(MacDataDir() + "/no-such-folder/x.txt", "x"));
}

TEST_F(TimelineFiles, AFailedWriteKeepsTheOldFileWhole) {
    const std::string old(4000, 'o');
    ASSERT_TRUE(WriteTimelineFileAtomic(Path("timeline-result.txt"), old));
    // The kernel cuts the write short at the file-size limit: a real failure in the middle of it.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1024, RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    EXPECT_FALSE(WriteTimelineFileAtomic(Path("timeline-result.txt"), std::string(8000, 'n')));
    limit.rlim_cur = RLIM_INFINITY;
    setrlimit(RLIMIT_FSIZE, &limit);
    EXPECT_EQ(Read("timeline-result.txt"), old);
    EXPECT_FALSE(fs::exists(Path("timeline-result.txt.tmp")));
}

TEST_F(TimelineFiles, CappedReadTakesAFileOfTheCapAndNothingLarger) {
    const std::string path = Path("timeline-window.txt");
    std::string out = "before";
    EXPECT_FALSE(ReadTimelineFile(path + ".missing", out, 64));
    ASSERT_TRUE(WriteTextFile(path, std::string(64, 'x')));
    EXPECT_TRUE(ReadTimelineFile(path, out, 64));
    EXPECT_EQ(out, std::string(64, 'x'));
    ASSERT_TRUE(WriteTextFile(path, std::string(65, 'y')));
    out = "before";
    EXPECT_FALSE(ReadTimelineFile(path, out, 64));
    EXPECT_EQ(out, "before");
    ASSERT_TRUE(WriteTextFile(path, ""));
    EXPECT_TRUE(ReadTimelineFile(path, out, 64));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(ReadTimelineFile(MacDataDir(), out, 64)) << "a folder is not a file";
}

TEST_F(TimelineFiles, CleanUpDeletesTheTransferFilesAndTheirTemporariesOnly) {
    const char* transfer[] = {"timeline-load.txt", "timeline-save.json", "timeline-result.txt", "timeline-state.txt"};
    for (const char* name : transfer) {
        ASSERT_TRUE(WriteTextFile(Path(name), "x"));
        ASSERT_TRUE(WriteTextFile(Path(name) + ".tmp", "x"));
    }
    ASSERT_TRUE(WriteTextFile(Path("timeline.pid"), "1"));
    ASSERT_TRUE(WriteTextFile(Path("timeline-window.txt"), "800 600"));
    DeleteTimelineTransferFiles();
    for (const char* name : transfer) {
        EXPECT_FALSE(fs::exists(Path(name))) << name;
        EXPECT_FALSE(fs::exists(Path(name) + ".tmp")) << name;
    }
    EXPECT_TRUE(fs::exists(Path("timeline.pid")));
    EXPECT_TRUE(fs::exists(Path("timeline-window.txt")));
}

TEST_F(TimelineFiles, EditorPidNamesOnlyALiveTimelineEditorOfThisProgram) {
    const int self = static_cast<int>(getpid());
    const int parent = static_cast<int>(getppid());
    FakeTapSetExecutablePath(self, "/opt/pelmora");
    FakeTapSetExecutablePath(parent, "/opt/pelmora");
    FakeSetProcessAlive(self, true);
    FakeSetProcessAlive(parent, true);
    FakeSetTimelineEditorProcess(parent, true);
    const std::string pidText = std::to_string(parent);
    struct Case {
        std::string file;
        int expected;
    } cases[] = {
        {pidText, parent},
        {pidText + "\n", parent},
        {"", 0},
        {"x" + pidText, 0},
        {std::string(33, '1'), 0},
        {"99999999999", 0},
        {std::to_string(self), 0},  // this program, but not an editor
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteTextFile(Path("timeline.pid"), c.file));
        EXPECT_EQ(OpenTimelineEditorPid(), c.expected) << "'" << c.file << "'";
    }
    FakeTapSetExecutablePath(parent, "/usr/bin/other");
    ASSERT_TRUE(WriteTextFile(Path("timeline.pid"), pidText));
    EXPECT_EQ(OpenTimelineEditorPid(), 0) << "an editor-looking process of another program";
    fs::remove(Path("timeline.pid"));
    EXPECT_EQ(OpenTimelineEditorPid(), 0);

    FakeSetProcessAlive(parent, false);
    FakeTapSetExecutablePath(parent, "/opt/pelmora");
    ASSERT_TRUE(WriteTextFile(Path("timeline.pid"), pidText));
    EXPECT_EQ(OpenTimelineEditorPid(), 0) << "a process that has ended";
}

TEST(TimelineNonce, IsOneToSixtyFourHexDigits) {
    EXPECT_TRUE(IsTimelineNonce("0"));
    EXPECT_TRUE(IsTimelineNonce("0123456789abcdefABCDEF"));
    EXPECT_TRUE(IsTimelineNonce(std::string(64, 'F')));
    EXPECT_FALSE(IsTimelineNonce(std::string(65, 'f')));
    EXPECT_FALSE(IsTimelineNonce(""));
    EXPECT_FALSE(IsTimelineNonce("abg"));
    EXPECT_FALSE(IsTimelineNonce("ab cd"));
    EXPECT_FALSE(IsTimelineNonce("-1"));
    EXPECT_FALSE(IsTimelineNonce(std::string("ab\0", 3)));
}

TEST(TimelineStateLine, ReadsLikeTheTwoNumberScan) {
    struct Case {
        const char* text;
        bool ok;
        int64_t seq;
        bool busy;
    } cases[] = {
        {"12 1", true, 12, true},     {"1 0", true, 1, false},       {"  7\t\n2", true, 7, true},
        {"9223372036854775807 0", true, INT64_MAX, false},           {"-3 -1", true, -3, true},
        {"12 1 trailing", true, 12, true}, {"5 0x", true, 5, false}, {"abc 1", false, 0, false},
        {"12", false, 0, false},      {"121", false, 0, false},      {"", false, 0, false},
        {"9223372036854775808 1", false, 0, false},                  {"1 2147483648", false, 0, false},
    };
    for (const Case& c : cases) {
        int64_t seq = 0;
        bool busy = false;
        EXPECT_EQ(ParseTimelineStateLine(c.text, seq, busy), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(seq, c.seq) << c.text;
            EXPECT_EQ(busy, c.busy) << c.text;
        }
    }
    EXPECT_EQ(FormatTimelineStateLine(12, true), "12 1");
    EXPECT_EQ(FormatTimelineStateLine(3, false), "3 0");
}

TEST(TimelineWindowSize, NeedsTwoSizesOfAtLeastOne) {
    struct Case {
        const char* text;
        bool ok;
        int w, h;
        bool zoomed;
    } cases[] = {
        {"1200 800 max", true, 1200, 800, true}, {"1200 800", true, 1200, 800, false}, {"640 420x max", true, 640, 420, true},
        {"0 800", false, 0, 0, false},           {"1200 0 max", false, 0, 0, false},   {"1200", false, 0, 0, false},
        {"", false, 0, 0, false},                {"-5 800", false, 0, 0, false},
    };
    for (const Case& c : cases) {
        int w = 1000, h = 680;
        bool zoomed = false;
        EXPECT_EQ(ParseTimelineWindowSize(c.text, w, h, zoomed), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(w, c.w);
            EXPECT_EQ(h, c.h);
            EXPECT_EQ(zoomed, c.zoomed);
        } else {
            EXPECT_EQ(w, 1000);
            EXPECT_EQ(h, 680);
        }
    }
    EXPECT_EQ(FormatTimelineWindowSize(1200, 800, true), "1200 800 max");
    EXPECT_EQ(FormatTimelineWindowSize(1000, 680, false), "1000 680");
}

}  // namespace
