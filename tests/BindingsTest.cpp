// The main window's binding table, called the way the page calls it (through the fake web view).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "app/Bindings.h"
#include "app/CurrentTheme.h"
#include "app/MainProcess.h"
#include "app/PageBridge.h"
#include "app/Webview.h"
#include "engine/AppState.h"
#include "engine/EngineJson.h"
#include "engine/Signals.h"
#include "panels/IpcDispatch.h"
#include "persistence/SettingsLines.h"
#include "persistence/StateFiles.h"
#include "platform/fake/FakeChildren.h"
#include "platform/fake/FakeInputTap.h"
#include "platform/fake/FakeOpenedFiles.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeWebview.h"
#include "platform/mac/MacPlatform.h"
#include "support/PersistenceSupport.h"
#include "support/ThemeFixtures.h"
#include "themes/Themes.h"
#include "update/UpdateInstall.h"
#include "update/Updater.h"

namespace {

const std::vector<std::string> kExpectedNames = {
    "resizeWindow", "updateSpammer", "startSpammer", "stopSpammer", "updateKeySpam", "startKeySpam",
    "stopKeySpam", "removeKeySpamTarget", "setKeySpamChordMode", "pickLocation", "popOutPanel", "setHoldMode",
    "updateTracker", "startRecording", "stopRecording", "continueRecording", "undoContinueRecording",
    "startPlayback", "stopPlayback", "optimizeMacro", "openTimelineEditor", "getMacroEvents", "deleteEvent",
    "updateEventTime", "setTheme", "getSharedTheme", "getCustomThemes", "getSkinPiece", "getSkinFont",
    "importTheme", "deleteTheme", "getPendingThemeAlert", "exportProfile", "importProfile", "confirmMacroImport",
    "cancelMacroImport", "getPendingMacroImport", "getAppSettings", "markWarningSeen", "setAppSetting",
    "setPanelOrder", "resetHotkeys", "openLink", "getTrackerStatus", "clearProfile", "addProfile",
    "deleteProfile", "switchProfile", "getProfiles", "getSettings", "startUpdate", "reassignKey",
    "plmMacPermissionStatus", "plmMacRequestPermission", "plmMacAlert", "plmMacOpenSoftwareUpdate",
    "plmMacContinue",
};

class BindingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = persisttest::ProcessHome().root;
        FakePlatformReset();
        EnsureDefaultProfileExists();
        w_ = WebviewCreate();
        ASSERT_NE(w_, nullptr);
        RegisterMainBindings(w_);
    }
    void TearDown() override {
        for (const std::string& path : {GetThemeFilePath(), GetTrackerStatusFilePath(), GetMacroEventsFilePath()})
            PlatformDeleteFile(path);
    }

    std::string Call(const std::string& name, const std::string& args = "[]") {
        std::optional<std::string> reply = FakeWebviewCall(w_, name, args);
        EXPECT_TRUE(reply.has_value()) << name;
        return reply.value_or("<no reply>");
    }

    // Calls an asynchronous binding; its answer once the theme installer, the UI queue and the
    // web view's queue have run.
    std::string CallAsync(const std::string& name, const std::string& args) {
        EXPECT_TRUE(FakeWebviewCallAsync(w_, name, args, name)) << name;
        JoinThemeInstaller();
        return CallAsyncAnswer(name);
    }
    std::string CallAsyncAnswer(const std::string& id) {
        FakeRunMainQueue();
        FakeWebviewRunPending(w_);
        const std::vector<FakeWebviewReturn> returns = FakeWebviewReturns(w_);
        EXPECT_FALSE(returns.empty());
        if (returns.empty() || returns.back().id != id) return "<no reply>";
        return returns.back().result;
    }

    std::string home_;
    Webview* w_ = nullptr;
};

TEST_F(BindingsTest, AllFiftySevenNamesAreBoundInOrderAndTheUpdateSkinAndImportBindingsAreAsynchronous) {
    ASSERT_EQ(kExpectedNames.size(), 57u);
    EXPECT_EQ(FakeWebviewBindingNames(w_), kExpectedNames);
    EXPECT_EQ(MainBindingNames(), kExpectedNames);
    for (const std::string& name : kExpectedNames) {
        const bool async =
            name == "startUpdate" || name == "getSkinPiece" || name == "getSkinFont" || name == "importTheme";
        EXPECT_EQ(FakeWebviewIsAsyncBinding(w_, name), async) << name;
    }
}

TEST_F(BindingsTest, TriggerBindingsRaiseTheirFlagAndWakeTheSignalThread) {
    struct Case {
        const char* name;
        std::atomic<bool>* trigger;
    };
    const Case cases[] = {
        {"startSpammer", &triggerAutoClickStart},   {"stopSpammer", &triggerAutoClickStop},
        {"startKeySpam", &triggerKeySpamStart},     {"stopKeySpam", &triggerKeySpamStop},
        {"startRecording", &triggerRecordStart},    {"stopRecording", &triggerRecordStop},
        {"continueRecording", &triggerRecordContinue}, {"undoContinueRecording", &triggerUndoContinue},
        {"startPlayback", &triggerPlayStart},       {"stopPlayback", &triggerPlayStop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.trigger->store(false);
        g_SignalWake.signaled.store(false);
        EXPECT_EQ(Call(c.name), "");
        EXPECT_TRUE(c.trigger->load());
        EXPECT_TRUE(g_SignalWake.signaled.load());
        c.trigger->store(false);
    }
}

TEST_F(BindingsTest, ATriggerRaisedTwiceBeforeTheSignalPassIsAppliedOnce) {
    Call("startSpammer");
    Call("startSpammer");
    ProcessSignals();
    EXPECT_TRUE(isAutoClicking.load());
    EXPECT_FALSE(triggerAutoClickStart.load());
    Call("stopSpammer");
    ProcessSignals();
    EXPECT_FALSE(isAutoClicking.load());
}

TEST_F(BindingsTest, SettingBindingsPassTheirValueToTheEngine) {
    EXPECT_EQ(Call("updateSpammer", "[\"1,2,3,45,1,1,1,7,1\"]"), "");
    EXPECT_EQ(autoClickIntervalHours.load(), 1);
    EXPECT_EQ(autoClickIntervalMins.load(), 2);
    EXPECT_EQ(autoClickIntervalSecs.load(), 3);
    EXPECT_EQ(autoClickIntervalMs.load(), 45);
    EXPECT_EQ(autoClickerButtonIdx.load(), 1);
    EXPECT_EQ(autoClickRepeatTimes.load(), 7);
    EXPECT_EQ(autoClickLocationMode.load(), 1);

    EXPECT_EQ(Call("updateKeySpam", "[\"0,0,2,250,1,9\"]"), "");
    EXPECT_EQ(keySpamIntervalSecs.load(), 2);
    EXPECT_EQ(keySpamIntervalMs.load(), 250);
    EXPECT_EQ(keySpamRepeatTimes.load(), 9);

    EXPECT_EQ(Call("updateTracker", "[\"false,true,false,true,true,2.5,true,750\"]"), "");
    EXPECT_FALSE(bRecordMouseMovement.load());
    EXPECT_TRUE(bRecordMouseClicks.load());
    EXPECT_TRUE(bUseRelativeMouse.load());
    EXPECT_FLOAT_EQ(fPlaybackSpeed.load(), 2.5f);
    EXPECT_TRUE(bLoopSequence.load());
    EXPECT_EQ(iLoopIntervalMs.load(), 750);

    EXPECT_EQ(Call("setHoldMode", "[\"auto,1\"]"), "");
    EXPECT_TRUE(g_HoldModeAuto.load());
    EXPECT_EQ(Call("setKeySpamChordMode", "[\"1\"]"), "");
    EXPECT_TRUE(keySpamChordMode.load());
    EXPECT_EQ(Call("pickLocation"), "");
    EXPECT_TRUE(isPickingLocation.load());
    EXPECT_EQ(Call("reassignKey", "[\"play\"]"), "");
    EXPECT_EQ(currentReassign.load(), kReassignPlay);
}

// The capture source sleeps until told: a writer that forgets to tell it leaves a new hotkey
// unswallowed (or an old one swallowed) until some unrelated input happens to wake it.
TEST_F(BindingsTest, EveryChangeOfWhatTheTapSwallowsWakesTheCaptureSource) {
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"pickLocation", [this] { Call("pickLocation"); }},
        {"reassignKey", [this] { Call("reassignKey", "[\"auto\"]"); }},
        {"setAppSetting hotkeysEnabled", [this] { Call("setAppSetting", "[\"hotkeysEnabled,0\"]"); }},
        {"resetHotkeys", [this] { Call("resetHotkeys"); }},
        {"IPC reassignKey", [] { HandleIpcCommand("reassignKey", "[\"rec\"]"); }},
        {"captured reassignment applied",
         [] {
             currentReassign.exchange(kReassignPlay);
             capturedReassignKey.exchange(66);
             ProcessSignals();
         }},
        {"settings line applied (session load, import)", [] { DeserializeSettings(SerializeSettings()); }},
    };
    for (const auto& c : cases) {
        const int before = FakeTapHotkeySettingsChanges();
        c.change();
        EXPECT_GT(FakeTapHotkeySettingsChanges(), before) << c.what;
    }
}

TEST_F(BindingsTest, ResizeWindowNeedsTwoNumbersInRange) {
    FakeWindow window;
    window.frame = {100, 100, 420, 588};
    g_MasterWindow = &window;
    struct Case {
        const char* args;
        int width, height;  // expected frame size afterwards
    };
    const Case cases[] = {
        {"[\"300\"]", 420, 588},
        {"[\"abc,400\"]", 420, 588},
        {"[\"300,99999999999\"]", 420, 588},
        {"[]", 420, 588},
        {"[\"300,400,77\"]", 300, 428},
        {"[\" 350,+450\"]", 350, 478},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(Call("resizeWindow", c.args), "");
        EXPECT_EQ(window.frame.w, c.width);
        EXPECT_EQ(window.frame.h, c.height);
    }
    g_MasterWindow = nullptr;
}

TEST_F(BindingsTest, SetThemeStoresOnlyThemeKeyTextAndGetSharedThemeAnswersIt) {
    struct Case {
        const char* args;
        const char* stored;  // the current theme afterwards
    };
    const Case cases[] = {
        {"[\"ocean (2)\"]", "ocean (2)"},
        {"[\"[mint_v1.0-b]\"]", "mint_v1.0-b"},  // brackets are dropped first
        {"[\"say \\\"hi\\\"\"]", "mint_v1.0-b"},  // a quote leaves its escaping backslash
        {"[\"bad|field\"]", "mint_v1.0-b"},
        {"[\"x'); alert(1); ('\"]", "mint_v1.0-b"},
        {"[\"dir/../../etc\"]", "mint_v1.0-b"},
        {"[\"caf\xc3\xa9\"]", "mint_v1.0-b"},
        {"[]", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(Call("setTheme", c.args), "");
        EXPECT_EQ(CopyCurrentTheme(), c.stored);
        EXPECT_EQ(Call("getSharedTheme"), std::string("\"") + c.stored + "\"");
    }
    EXPECT_TRUE(PlatformFileExists(GetThemeFilePath()));
    EXPECT_EQ(ReadFile(GetThemeFilePath()), "");
}

TEST_F(BindingsTest, RepliesOfSubsystemsWithNothingThere) {
    FakeChildrenFailSpawns(true);  // no editor can start
    struct Case {
        const char* name;
        const char* args;
        const char* reply;
    };
    const Case cases[] = {
        {"popOutPanel", "[\"Auto Clicker|panel-spammer|10|20\"]",
         "\"Pop-out panels are unavailable right now - restart Pelmora.\""},
        {"openTimelineEditor", "[]", "\"Couldn't open the Timeline Editor.\""},
        {"getCustomThemes", "[]", "[]"},
        {"getPendingThemeAlert", "[]", "\"\""},
        {"deleteTheme", "[\"pelmora\"]", ""},
        {"getPendingMacroImport", "[]", "{\"outcome\":\"none\"}"},
        {"importProfile", "[]", "{\"outcome\":\"cancelled\"}"},  // panel cancelled
        {"exportProfile", "[]", ""},                             // panel cancelled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Call(c.name, c.args), c.reply);
    }
    // A built-in theme has no skin: the skin bindings answer without reading anything. A
    // cancelled open panel leaves nothing to install.
    const Case async[] = {{"getSkinPiece", "[\"pelmora|header\"]", "\"\""},
                          {"getSkinFont", "[\"pelmora\"]", "\"\""},
                          {"importTheme", "[]", ""}};
    for (const Case& c : async) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CallAsync(c.name, c.args), c.reply);
    }
    EXPECT_FALSE(PlatformFileExists(GetPanelSettingsFilePath()));
    std::vector<FakeDialogRequest> dialogs = FakeDialogRequests();
    ASSERT_EQ(dialogs.size(), 3u);
    EXPECT_EQ(dialogs[0].ext, "plmmacro");
    EXPECT_EQ(dialogs[1].kind, "save");
    EXPECT_EQ(dialogs[1].defaultName, "Default Tracking Profile.plmmacro");
    EXPECT_EQ(dialogs[2].ext, "plmtheme");
}

TEST_F(BindingsTest, ImportThemeInstallsOffTheUiThreadAndAnswersOnceTheThemeIsCurrent) {
    SetCurrentTheme("pelmora");
    const std::string theme = home_ + "/Imported.plmtheme";
    ASSERT_TRUE(persisttest::WriteTextFile(theme, themetest::ThemeText().Json()));
    const struct {
        std::string path;
        const char* reply;
        const char* current;
    } cases[] = {
        {home_ + "/notes.txt", "\"Pelmora only imports .plmtheme theme files.\"", "pelmora"},
        {theme, "", "Imported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        persisttest::FileReadThreads reads;
        FakeScriptOpenAnswer(c.path);
        ASSERT_TRUE(FakeWebviewCallAsync(w_, "importTheme", "[]", "import"));
        JoinThemeInstaller();
        EXPECT_EQ(CopyCurrentTheme(), "pelmora") << "made current on the UI thread";
        EXPECT_EQ(CallAsyncAnswer("import"), c.reply);
        EXPECT_EQ(CopyCurrentTheme(), c.current);
        EXPECT_EQ(reads.Readers().count(std::this_thread::get_id()), 0u) << "a file was read on the UI thread";
    }
    EXPECT_EQ(ReadFile(GetThemeFilePath()), "Imported");
    PlatformDeleteFile(GetThemesDirPath() + "/Imported.plmtheme");
    ScanCustomThemes();
}

TEST_F(BindingsTest, GetAppSettingsMarksThePageReady) {
    g_MainPageReady = false;
    const std::string reply = Call("getAppSettings");
    EXPECT_TRUE(g_MainPageReady.load());
    EXPECT_EQ(reply.rfind("{\"alwaysOnTop\":false,", 0), 0u);
}

// Each edit of the list writes macroevents.txt once: the status poll after it finds the file
// holding that list and leaves it (a 64 MB rewrite at a million events).
TEST_F(BindingsTest, AListEditWritesTheListFileOnceAndTheNextPollLeavesIt) {
    const std::string path = GetMacroEventsFilePath();
    const auto inode = [&] {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    const auto moveAt = [](double time, int64_t x) { return UnifiedEvent{kEventAbsMove, time, x, 100, 0, 0, false, 0}; };
    struct Edit {
        const char* what;
        std::function<void()> run;
    };
    const Edit edits[] = {
        {"page: delete", [&] { Call("deleteEvent", "[\"1\"]"); }},
        {"page: retime", [&] { Call("updateEventTime", "[\"0,2.5\"]"); }},
        {"page: optimize", [&] { Call("optimizeMacro"); }},
        {"page: the whole list", [&] { Call("getMacroEvents"); }},
        {"panel: delete", [] { HandleIpcCommand("deleteEvent", "1"); }},
        {"panel: retime", [] { HandleIpcCommand("updateEventTime", "0,2.5"); }},
        {"panel: optimize", [] { HandleIpcCommand("optimizeMacro", ""); }},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.what);
        {
            // Three moves, the middle one within ten points of the first: optimizing drops it.
            std::lock_guard<std::mutex> lock(profileMutex);
            profiles[currentProfileIdx.load()].events = {moveAt(0.1, 100), moveAt(0.2, 104), moveAt(0.3, 300)};
        }
        Call("getTrackerStatus");
        const ino_t before = inode();
        e.run();
        const ino_t written = inode();
        EXPECT_NE(written, before) << "the edit did not write the list";
        EXPECT_EQ(ReadFile(path), BuildMacroEventsJson());
        Call("getTrackerStatus");
        EXPECT_EQ(inode(), written) << "the poll wrote the same list again";
    }
}

TEST_F(BindingsTest, TrackerStatusIsStoredForTheOtherWindows) {
    const std::string status = Call("getTrackerStatus");
    EXPECT_NE(status.find("\"restore\":[]"), std::string::npos);
    EXPECT_EQ(ReadFile(GetTrackerStatusFilePath()), status);
    EXPECT_EQ(ReadFile(GetMacroEventsFilePath()), Call("getMacroEvents"));

    // The engine changes the events without writing the file (a recording appends, a retime
    // shifts times): the next poll still publishes them.
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles[currentProfileIdx.load()].events.push_back(UnifiedEvent{kEventKeyboard, 0.5, 0, 0, 0, 65, true, 0});
    }
    Call("getTrackerStatus");
    EXPECT_NE(ReadFile(GetMacroEventsFilePath()).find("Keyboard VK: 65 (DOWN)"), std::string::npos);
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles[currentProfileIdx.load()].events.back().time = 2.25;
    }
    Call("getTrackerStatus");
    EXPECT_EQ(ReadFile(GetMacroEventsFilePath()), BuildMacroEventsJson());
    EXPECT_NE(ReadFile(GetMacroEventsFilePath()).find("2.250000"), std::string::npos);
}

TEST_F(BindingsTest, ProfileBindingsReachTheProfileList) {
    EXPECT_EQ(Call("addProfile", "[\"Second\"]"), "");
    EXPECT_NE(Call("getProfiles").find("Second"), std::string::npos);

    // The page's settings are the live ones, here those the switch to "Second" applied.
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles.back().settings = "1,2,3,250,1,1,0,7,1,-30,40,4,5,6,45,0,9,65,65,0";
    }
    EXPECT_EQ(Call("switchProfile", "[\"" + std::to_string(profiles.size() - 1) + "\"]"), "");
    const std::string settings = Call("getSettings");
    EXPECT_TRUE(persisttest::ParsesAsJson(settings)) << settings;
    EXPECT_EQ(settings.rfind("{\"sh\":1,\"sm\":2,\"ss\":3,\"sms\":250,\"sbtn\":1,\"stype\":1,\"rptMode\":0,\"rptTimes\":7,"
                             "\"locMode\":1,\"fixedX\":-30,\"fixedY\":40,",
                             0),
              0u)
        << settings;
    EXPECT_NE(settings.find(",\"ksh\":4,\"ksm\":5,\"kss\":6,\"ksms\":45,\"ksRptMode\":0,\"ksRptTimes\":9,"),
              std::string::npos)
        << settings;
    EXPECT_EQ(settings, BuildSettingsJson());
}

TEST_F(BindingsTest, StartUpdateAnswersLaterThatNoUpdateIsAvailableUnlessCancelled) {
    // A manifest file that does not exist: the fresh check finds nothing, without any network.
    g_UpdateManifestOverride = home_ + "/no-such-manifest.json";
    OpenMainEvalChannel(w_);
    ASSERT_TRUE(FakeWebviewCallAsync(w_, "startUpdate", "[]", "1"));
    std::vector<FakeWebviewReturn> returns;
    for (int i = 0; i < 500 && returns.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        FakeWebviewRunPending(w_);
        returns = FakeWebviewReturns(w_);
    }
    ASSERT_EQ(returns.size(), 1u);
    EXPECT_EQ(returns[0].id, "1");
    EXPECT_EQ(returns[0].status, 0);
    EXPECT_EQ(returns[0].result, "\"Update failed: the update is no longer available. Try again later.\"");

    CancelUpdates();
    ASSERT_TRUE(FakeWebviewCallAsync(w_, "startUpdate", "[]", "2"));
    for (int i = 0; i < 500 && UpdateInstallRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(UpdateInstallRunning());
    FakeWebviewRunPending(w_);
    EXPECT_EQ(FakeWebviewReturns(w_).size(), 1u);
    CloseMainEvalChannel();
}

}  // namespace
