// The data-folder file paths, the one-line state files with their defaults, and ReadFile.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "support/PersistenceSupport.h"
#include "persistence/StateFiles.h"
#include "platform/mac/MacPlatform.h"

namespace {

using namespace std::string_literals;
using persisttest::WriteTextFile;

constexpr const char* kQuotedIdleStatus =
    R"({"state":"Idle","count":0,"restore":[],"hkRec":"","hkPlay":"","hkAuto":"","hkKeySpam":"",)"
    R"("keySpamTargets":[],"keySpamChord":false,"ksCap":0,"reassigning":"","panelHover":false,)"
    R"("autoClicking":false,"keySpamming":false})";

struct StateFile {
    const char* name;
    std::function<std::string()> path;
    std::function<void(const std::string&)> save;
    std::function<std::string()> load;
    std::string fallback;
};

class StateFiles : public ::testing::Test {
protected:
    void SetUp() override {
        for (const StateFile& f : files) std::filesystem::remove_all(f.path());
    }
    const persisttest::TempDataHome& home = persisttest::ProcessHome();
    const StateFile files[3] = {
        {"status.txt", GetTrackerStatusFilePath, SaveTrackerStatusToFile, LoadTrackerStatusFromFile, kQuotedIdleStatus},
        {"theme.txt", GetThemeFilePath, SaveThemeToFile, LoadThemeFromFile, "pelmora"},
        {"macroevents.txt", GetMacroEventsFilePath, SaveMacroEventsToFile, LoadMacroEventsFromFile, "[]"},
    };
};

TEST_F(StateFiles, PathsLieInTheDataFolder) {
    const std::string dir = home.root + "/data/Pelmora";
    EXPECT_EQ(MacDataDir(), dir);
    EXPECT_EQ(GetAppSettingsFilePath(), dir + "/appsettings.txt");
    EXPECT_EQ(GetPanelSettingsFilePath(), dir + "/panelsettings.txt");
    for (const StateFile& f : files) EXPECT_EQ(f.path(), dir + "/" + f.name);
    EXPECT_EQ(GetSessionStateFilePath(), "");
    g_SessionStateFilePath = dir + "/session.dat";
    EXPECT_EQ(GetSessionStateFilePath(), dir + "/session.dat");
}

TEST_F(StateFiles, ReadersAnswerTheFirstLineOrTheirDefault) {
    struct Content {
        const char* note;
        bool exists;
        std::string bytes;
        bool expectDefault;
        std::string expected;
    } contents[] = {
        {"missing file", false, "", true, ""},
        {"empty file", true, "", true, ""},
        {"only a line feed", true, "\n", true, ""},
        {"two lines", true, "first\nsecond\n", false, "first"},
        {"no line feed", true, "whole", false, "whole"},
        {"carriage return is kept", true, "text\r\nmore", false, "text\r"},
    };
    for (const StateFile& f : files) {
        for (const Content& c : contents) {
            std::remove(f.path().c_str());
            if (c.exists) ASSERT_TRUE(WriteTextFile(f.path(), c.bytes));
            EXPECT_EQ(f.load(), c.expectDefault ? f.fallback : c.expected) << f.name << ": " << c.note;
        }
    }
}

// The new text replaces the file whole: a panel that opened the file before the write still
// reads the old text in full, never a cut or mixed one.
TEST_F(StateFiles, WritersReplaceTheFileWithTheExactText) {
    for (const StateFile& f : files) {
        ASSERT_TRUE(WriteTextFile(f.path(), std::string(1000, 'x')));
        std::ifstream reader(f.path(), std::ios::binary);
        f.save("short");
        EXPECT_EQ(ReadFile(f.path()), "short") << f.name;
        EXPECT_EQ(f.load(), "short") << f.name;
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), std::string(1000, 'x')) << f.name;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(MacDataDir()), {}), 3) << "no temporary is left";
}

TEST_F(StateFiles, AnEmptyThemeKeyReadsBackAsTheDefaultTheme) {
    SaveThemeToFile("");
    EXPECT_TRUE(std::filesystem::exists(GetThemeFilePath()));
    EXPECT_EQ(ReadFile(GetThemeFilePath()), "");
    EXPECT_EQ(LoadThemeFromFile(), "pelmora");
}

TEST_F(StateFiles, TheIdleStatusIsTheQuotedTextAndValidJson) {
    EXPECT_EQ(LoadTrackerStatusFromFile(), kQuotedIdleStatus);
    EXPECT_TRUE(persisttest::ParsesAsJson(kIdleTrackerStatusJson));
}

TEST_F(StateFiles, AWriterThatCannotOpenItsFileLeavesNothing) {
    // A folder where the file should be: the open fails, nothing is thrown or created.
    ASSERT_TRUE(std::filesystem::create_directories(GetThemeFilePath()));
    SaveThemeToFile("dark");
    EXPECT_EQ(LoadThemeFromFile(), "pelmora");
    for (const auto& entry : std::filesystem::directory_iterator(MacDataDir()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// An unchanged status is not written again, but a file someone else changed or removed is.
TEST_F(StateFiles, AnEqualStatusIsRewrittenOnlyWhenTheFileIsNoLongerAsWritten) {
    const std::string path = GetTrackerStatusFilePath();
    SaveTrackerStatusToFile("{\"a\":1}");
    WriteTextFile(path, "{\"b\":22}");
    SaveTrackerStatusToFile("{\"a\":1}");
    EXPECT_EQ(ReadFile(path), "{\"a\":1}") << "changed by someone else";
    std::filesystem::remove(path);
    SaveTrackerStatusToFile("{\"a\":1}");
    EXPECT_EQ(ReadFile(path), "{\"a\":1}") << "removed";
    SaveTrackerStatusToFile("{\"a\":2}");
    EXPECT_EQ(ReadFile(path), "{\"a\":2}");
}

// RefreshMacroEventsFile is told which fingerprint the file holds, or 0 when it cannot know.
TEST_F(StateFiles, TheEventListRefreshSkipsOnlyWhatTheFileStillHolds) {
    const std::string path = GetMacroEventsFilePath();
    uint64_t current = 7;
    std::vector<uint64_t> told;
    const auto refresh = [&] {
        RefreshMacroEventsFile([&](uint64_t previous, std::string& list) {
            told.push_back(previous);
            if (previous != current) list = "[" + std::to_string(current) + "]";
            return current;
        });
    };
    refresh();
    EXPECT_EQ(ReadFile(path), "[7]");
    refresh();
    EXPECT_EQ(ReadFile(path), "[7]") << "unchanged: not written (an empty list would show)";
    current = 8;
    refresh();
    EXPECT_EQ(ReadFile(path), "[8]");
    SaveMacroEventsToFile("[edited]");
    refresh();
    EXPECT_EQ(ReadFile(path), "[8]") << "after another writer's write";
    WriteTextFile(path, "[by hand]");
    refresh();
    EXPECT_EQ(ReadFile(path), "[8]") << "after someone else changed it";
    std::filesystem::remove(path);
    refresh();
    EXPECT_EQ(ReadFile(path), "[8]") << "after it was removed";
    EXPECT_EQ(told, (std::vector<uint64_t>{0, 7, 7, 0, 0, 0}));
}

TEST(ReadFile, ReturnsEveryByteOrEmpty) {
    persisttest::TempDataHome home;
    const std::string path = home.root + "/bytes.bin";
    const std::string bytes = "line1\r\nline2\n\0tail\r"s;
    ASSERT_TRUE(WriteTextFile(path, bytes));
    EXPECT_EQ(ReadFile(path), bytes);
    EXPECT_EQ(ReadFile(home.root + "/missing.txt"), "");
    ASSERT_TRUE(WriteTextFile(path, ""));
    EXPECT_EQ(ReadFile(path), "");
}

}  // namespace
