// The main process's timeline service: export snapshots, the checks of an apply, the result
// file, and opening or activating the editor.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/PageBridge.h"
#include "app/StatusWatch.h"
#include "engine/AppState.h"
#include "engine/EngineJson.h"
#include "persistence/StateFiles.h"
#include "platform/fake/FakeChildren.h"
#include "platform/fake/FakeInputTap.h"
#include "platform/fake/FakeTimelineWindow.h"
#include "platform/mac/MacJson.h"
#include "platform/mac/MacKeys.h"
#include "support/PersistenceSupport.h"
#include "timeline/Timeline.h"
#include "timeline/TimelineFiles.h"

namespace {

namespace fs = std::filesystem;

UnifiedEvent Key(double time, int32_t vk) { return UnifiedEvent{kEventKeyboard, time, 0, 0, 0, vk, true, 0}; }

class TimelineService : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"timeline-load.txt", "timeline-save.json", "timeline-result.txt", "timeline.pid"})
            fs::remove(TimelineDataFilePath(name));
        fs::remove(GetMacroEventsFilePath());
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles = {MacroProfile{kDefaultProfileName, "", {Key(0, 66), Key(0.5, 65), Key(1, 65)}},
                    MacroProfile{"Second", "", {Key(2, 70)}}};
        currentProfileIdx.store(1);
    }
    // A case that points the page channel at its own locals must not leave it behind, even when
    // it stops at a failed assertion.
    void TearDown() override {
        std::lock_guard<std::mutex> lock(g_MasterEvalMutex);
        g_MasterEvalFn = nullptr;
    }
    static std::string File(const char* name) { return ReadFile(TimelineDataFilePath(name)); }
    // Writes the save document and announces it under nonce; the result file's text.
    static std::string Save(const std::string& nonce, const std::string& document) {
        EXPECT_TRUE(persisttest::WriteTextFile(TimelineDataFilePath("timeline-save.json"), document));
        HandleTimelineApply(nonce);
        EXPECT_FALSE(fs::exists(TimelineDataFilePath("timeline-save.json")));
        return File("timeline-result.txt");
    }
    static std::string Doc(const std::string& nonce, const std::string& loadNonce, const std::string& events) {
        return R"({"nonce":")" + nonce + R"(","loadNonce":")" + loadNonce + R"(","events":)" + events + "}";
    }
    static std::vector<UnifiedEvent> Events(size_t index) {
        std::lock_guard<std::mutex> lock(profileMutex);
        return profiles.at(index).events;
    }
    const persisttest::TempDataHome& home = persisttest::ProcessHome();
};

const char kTwoEvents[] = "[[3,0,0,0,0,70,1,0],[0,1.5,10,20,0,0,0,0]]";

TEST_F(TimelineService, ExportWritesTheNonceLineAndTheLoadDocument) {
    HandleTimelineExport("not a nonce");
    EXPECT_FALSE(fs::exists(TimelineDataFilePath("timeline-load.txt")));
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles[0].name = "Say \"hi\" </script>";
        profiles[0].events.push_back(UnifiedEvent{kEventMouseClick, 2, 5, -6, 2, 90, false, 0});
        currentProfileIdx.store(0);
    }
    HandleTimelineExport("A1");
    EXPECT_EQ(File("timeline-load.txt"),
              "A1\n{\"profile\":\"Say \\\"hi\\\" </script>\",\"profileIdx\":0,\"keys\":{\"65\":" +
                  JsonEscapeForBind(GetKeyName(65)) + ",\"66\":" + JsonEscapeForBind(GetKeyName(66)) +
                  "},\"events\":[[3,0,0,0,0,66,1,0],[3,0.5,0,0,0,65,1,0],[3,1,0,0,0,65,1,0],[2,2,5,-6,2,90,0,0]]}");
}

TEST_F(TimelineService, AMacroTooLargeForTheEditorGetsTheErrorDocumentAndStillItsSnapshot) {
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles[1].events.assign(1000001, Key(0, 65));
    }
    HandleTimelineExport("b2");
    EXPECT_EQ(File("timeline-load.txt"),
              "b2\n{\"error\":\"This macro has 1000001 events - more than the Timeline Editor's limit of 1000000.\"}");
    EXPECT_EQ(Save("c3", Doc("c3", "b2", kTwoEvents)), "c3\nok\nSaved 2 events to \"Second\".");
}

TEST_F(TimelineService, ASaveGoesToTheExportedProfileAndCanBeRepeated) {
    std::vector<std::string> posted;
    {
        std::lock_guard<std::mutex> lock(g_MasterEvalMutex);
        g_MasterEvalFn = [&posted](const std::string& script) { posted.push_back(script); };
    }
    HandleTimelineExport("a1");
    currentProfileIdx.store(0);  // switching does not stop the save
    isKeySpamming.store(true);   // nor does the key spammer
    EXPECT_EQ(Save("5e", Doc("5e", "a1", kTwoEvents)), "5e\nok\nSaved 2 events to \"Second\".");
    ASSERT_EQ(Events(1).size(), 2u);
    EXPECT_EQ(Events(1)[1].x, 10);
    EXPECT_EQ(Events(0).size(), 3u);
    EXPECT_EQ(currentProfileIdx.load(), 0);
    EXPECT_EQ(ReadFile(GetMacroEventsFilePath()), BuildMacroEventsJson()) << "the current profile's list";
    EXPECT_EQ(posted, std::vector<std::string>{"if (typeof refreshExpertList === 'function') refreshExpertList();"});
    // The snapshot now holds what was saved, so a second save from the same load goes through.
    EXPECT_EQ(Save("6f", Doc("6f", "a1", "[]")), "6f\nok\nSaved 0 events to \"Second\".");
    EXPECT_TRUE(Events(1).empty());
}

// The apply writes the current profile's list once: the status look that follows finds the file
// holding it and leaves it (a 64 MB rewrite at a million events), until the list changes.
TEST_F(TimelineService, ASaveWritesTheListFileOnceAndTheNextStatusLooksLeaveIt) {
    const std::string path = GetMacroEventsFilePath();
    const auto inode = [&] {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    HandleTimelineExport("a1");
    ASSERT_EQ(Save("5e", Doc("5e", "a1", kTwoEvents)), "5e\nok\nSaved 2 events to \"Second\".");
    const ino_t saved = inode();
    ASSERT_NE(saved, ino_t{0});
    EXPECT_EQ(ReadFile(path), BuildMacroEventsJson());
    AnswerTrackerStatus();
    AnswerTrackerStatus();
    const ino_t looked = inode();
    EXPECT_EQ(looked, saved) << "rewritten by the status look";
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles[1].events[1].x = 11;
    }
    AnswerTrackerStatus();
    // A replacement is a new file, made while the one it replaces still exists.
    EXPECT_NE(inode(), looked) << "a changed list is written";
    EXPECT_EQ(ReadFile(path), BuildMacroEventsJson());
}

struct Refusal {
    const char* what;
    std::function<void()> meanwhile;  // after the export of "a1" from profile 1
    std::string saveNonce, document;
    std::string message;
};

TEST_F(TimelineService, ARefusedSaveAnswersWhyAndChangesNothing) {
    const std::string ok = Doc("5e", "a1", kTwoEvents);
    const std::vector<Refusal> refusals = {
        {"no save file", [] { fs::remove(TimelineDataFilePath("timeline-save.json")); }, "5e", "", "Couldn't read the edited macro."},
        {"malformed document", [] {}, "5e", Doc("5e", "a1", "[[9,0,0,0,0,0,0,0]]"), "Not saved: Event 1: unknown event type."},
        {"a non-finite time", [] {}, "5e", Doc("5e", "a1", "[[0,1e400,0,0,0,0,0,0]]"),
         "Not saved: Event 1: has a value that is not a number."},
        {"another save's document", [] {}, "77", ok, "Not saved: the save request was out of date. Try again."},
        {"a newer load", [] { HandleTimelineExport("b2"); }, "5e", ok,
         "Not saved: this editor's copy is out of date. Revert to reload the macro."},
        {"recording and playing", [] { isRecording.store(true); isPlaying.store(true); }, "5e", ok,
         "Not saved: Pelmora is recording. Stop it first, then save again."},
        {"playing", [] { isPlaying.store(true); }, "5e", ok, "Not saved: Pelmora is playing. Stop it first, then save again."},
        {"profile deleted",
         [] {
             std::lock_guard<std::mutex> lock(profileMutex);
             profiles.erase(profiles.begin() + 1);
         },
         "5e", ok, "Not saved: the profile this macro came from was renamed or deleted."},
        {"a profile of the same name took its place",
         [] {
             std::lock_guard<std::mutex> lock(profileMutex);
             profiles.insert(profiles.begin() + 1, MacroProfile{"Second", "", {Key(2, 70)}});
         },
         "5e", ok, "Not saved: a profile was added or deleted since this macro was loaded. Revert to reload the macro."},
        {"a profile added", [] {
             std::lock_guard<std::mutex> lock(profileMutex);
             profiles.push_back(MacroProfile{"Third", "", {}});
         },
         "5e", ok, "Not saved: a profile was added or deleted since this macro was loaded. Revert to reload the macro."},
        {"events edited", [] {
             std::lock_guard<std::mutex> lock(profileMutex);
             profiles[1].events[0].time = 2.5;
         },
         "5e", ok,
         "Not saved: the macro was changed outside the editor since it was loaded (recorded, imported or edited). "
         "Revert loads the current version."},
    };
    for (const Refusal& r : refusals) {
        SetUp();
        isRecording.store(false);
        isPlaying.store(false);
        HandleTimelineExport("a1");
        if (!r.document.empty()) {
            ASSERT_TRUE(persisttest::WriteTextFile(TimelineDataFilePath("timeline-save.json"), r.document));
        }
        r.meanwhile();
        std::vector<MacroProfile> before;
        {
            std::lock_guard<std::mutex> lock(profileMutex);
            before = profiles;
        }
        HandleTimelineApply(r.saveNonce);
        EXPECT_EQ(File("timeline-result.txt"), r.saveNonce + "\nerror\n" + r.message) << r.what;
        EXPECT_FALSE(fs::exists(TimelineDataFilePath("timeline-save.json"))) << r.what;
        std::lock_guard<std::mutex> lock(profileMutex);
        ASSERT_EQ(profiles.size(), before.size()) << r.what;
        for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(profiles[i].events.size(), before[i].events.size()) << r.what;
    }
    isRecording.store(false);
    isPlaying.store(false);
}

TEST_F(TimelineService, AnArgumentThatIsNotANonceTouchesNoFile) {
    HandleTimelineExport("a1");
    ASSERT_TRUE(persisttest::WriteTextFile(TimelineDataFilePath("timeline-save.json"), Doc("5e", "a1", kTwoEvents)));
    HandleTimelineApply("5e|x");
    EXPECT_TRUE(fs::exists(TimelineDataFilePath("timeline-save.json")));
    EXPECT_FALSE(fs::exists(TimelineDataFilePath("timeline-result.txt")));
}

TEST_F(TimelineService, OpeningActivatesARunningEditorAndNeverAnotherProcess) {
    const int editor = static_cast<int>(getppid());
    FakeTapSetExecutablePath(static_cast<int>(getpid()), "/opt/pelmora");
    FakeTapSetExecutablePath(editor, "/opt/pelmora");
    FakeSetProcessAlive(editor, true);
    FakeSetTimelineEditorProcess(editor, true);
    ASSERT_TRUE(persisttest::WriteTextFile(TimelineDataFilePath("timeline.pid"), std::to_string(editor)));
    EXPECT_EQ(OpenTimelineEditorWindow(static_cast<int>(getpid())), "");
    EXPECT_EQ(FakeActivatedProcesses(), std::vector<int>{editor});

    EXPECT_TRUE(FakeSpawnedEditorMainPids().empty());

    // A reused pid of another program is left alone: a new editor is started for this process.
    FakeTapSetExecutablePath(editor, "/usr/bin/other");
    EXPECT_EQ(OpenTimelineEditorWindow(static_cast<int>(getpid())), "");
    EXPECT_EQ(FakeSpawnedEditorMainPids(), std::vector<int>{static_cast<int>(getpid())});
    EXPECT_EQ(FakeActivatedProcesses(), std::vector<int>{editor});
    FakeChildrenFailSpawns(true);
    EXPECT_EQ(OpenTimelineEditorWindow(static_cast<int>(getpid())), "\"Couldn't open the Timeline Editor.\"");
}

}  // namespace
