// The macro reader's built-in self-test: all six checks on live settings, and its failure path.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "engine/AppState.h"
#include "macro/MacroFile.h"
#include "macro/MacroImportSelfTest.h"
#include "persistence/SettingsLines.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kAllPass =
    "PASS import: current-format macro parses\n"
    "PASS import: hotkeys, Hold, Tracker and live setup unchanged\n"
    "PASS import: profile gets the file's Spammer + Key Spammer setup\n"
    "PASS import: 23-field macro parses, globals unchanged\n"
    "PASS import: 23-field macro keeps the importer's Key Spammer setup\n"
    "PASS import: macro with no SETTINGS line still imports\n";

std::set<std::string> SelfTestFolders() {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("pelmora-macro-selftest-", 0) == 0) found.insert(name);
    }
    return found;
}

void SetNonDefaultKeySpam() {
    keySpamIntervalHours.store(0);
    keySpamIntervalMins.store(0);
    keySpamIntervalSecs.store(1);
    keySpamIntervalMs.store(500);
    keySpamRepeatMode.store(0);
    keySpamRepeatTimes.store(25);
    vkKeySpamTarget.store(65);
    keySpamTargets[0].store(65);
    keySpamTargets[1].store(66);
    keySpamTargetCount.store(2);
    keySpamChordMode.store(true);
}

TEST(MacroImportSelfTestTest, AllSixChecksPassAndLeaveTheLiveStateAlone) {
    // A temporary folder of this test's own: other processes on the machine (another self-test,
    // another test run) make and remove folders of that name in /tmp at any time.
    char tmp[] = "/tmp/macro-selftest-tmpdir-XXXXXX";
    ASSERT_NE(mkdtemp(tmp), nullptr);
    setenv("TMPDIR", tmp, 1);
    for (bool nonDefault : {false, true}) {
        SCOPED_TRACE(nonDefault);
        if (nonDefault) SetNonDefaultKeySpam();
        EnsureDefaultProfileExists();
        const std::string liveBefore = SerializeSettings();
        const std::string profileBefore = SerializeProfileSettings();
        const std::set<std::string> foldersBefore = SelfTestFolders();

        std::string report = "earlier text\n";
        EXPECT_TRUE(RunMacroImportSelfTest(report));
        EXPECT_EQ(report, std::string("earlier text\n") + kAllPass);

        EXPECT_EQ(SerializeSettings(), liveBefore);
        EXPECT_EQ(SerializeProfileSettings(), profileBefore);
        std::lock_guard<std::mutex> lock(profileMutex);
        ASSERT_EQ(profiles.size(), 1u);
        EXPECT_TRUE(profiles[0].events.empty());
        EXPECT_EQ(SelfTestFolders(), foldersBefore);  // its private folder is gone again
    }
    unsetenv("TMPDIR");
    fs::remove_all(tmp);
}

TEST(MacroImportSelfTestTest, OldFormatFileTakesTheImportersKeySpamSetup) {
    // What check 5 compares against, for this live key spammer.
    SetNonDefaultKeySpam();
    keySpamTargetCount.store(1);
    keySpamChordMode.store(false);
    char pattern[] = "/tmp/macro-selftest-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/old.plmmacro";
    std::ofstream(path, std::ios::binary) << "Old\nSETTINGS:1,2,3,77,1,1,0,9,1,100,200,0,0,0,0,1,3.0,1,500,65,66,0,67\n";
    MacroProfile old;
    ASSERT_EQ(ParseMacroFile(path, old), "");
    EXPECT_EQ(old.settings, "1,2,3,77,1,1,0,9,1,100,200,0,0,1,500,0,25,65,65,0");
    fs::remove_all(pattern);

    std::string report;
    EXPECT_TRUE(RunMacroImportSelfTest(report)) << report;
}

TEST(MacroImportSelfTestTest, AnUnwritablePathFailsTheFileChecksButWritesEveryLine) {
    const std::string liveBefore = SerializeSettings();
    std::string report = "keep\n";
    EXPECT_FALSE(MacroImportSelfTest("/nonexistent-folder-for-selftest/x.plmmacro", report));
    EXPECT_EQ(report,
              "keep\n"
              "FAIL import: current-format macro parses\n"
              "PASS import: hotkeys, Hold, Tracker and live setup unchanged\n"
              "FAIL import: profile gets the file's Spammer + Key Spammer setup\n"
              "FAIL import: 23-field macro parses, globals unchanged\n"
              "FAIL import: 23-field macro keeps the importer's Key Spammer setup\n"
              "FAIL import: macro with no SETTINGS line still imports\n");
    EXPECT_EQ(SerializeSettings(), liveBefore);
}

}  // namespace
