// The IPC command table in the main process: every name, its argument handling and the edge cases
// of the event edits and the theme key.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/CurrentTheme.h"
#include "engine/AppState.h"
#include "engine/EngineJson.h"
#include "engine/Signals.h"
#include "engine/Tools.h"
#include "panels/IpcDispatch.h"
#include "persistence/StateFiles.h"
#include "platform/mac/MacPlatform.h"
#include "support/PersistenceSupport.h"

namespace {

UnifiedEvent KeyAt(double time) { return UnifiedEvent{kEventKeyboard, time, 0, 0, 0, 65, true, 0}; }

std::atomic<bool>* const kTriggers[] = {
    &triggerAutoClickStart, &triggerAutoClickStop, &triggerKeySpamStart,   &triggerKeySpamStop,
    &triggerRecordStart,    &triggerRecordStop,    &triggerRecordContinue, &triggerUndoContinue,
    &triggerPlayStart,      &triggerPlayStop,
};

class IpcDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        persisttest::ProcessHome();
        {
            std::lock_guard<std::mutex> lock(profileMutex);
            profiles = {MacroProfile{kDefaultProfileName, "", {KeyAt(0.1), KeyAt(0.2), KeyAt(0.3)}}};
            currentProfileIdx.store(0);
        }
        for (std::atomic<bool>* t : kTriggers) t->store(false);
        g_SignalWake.signaled.store(false);
        PlatformDeleteFile(GetMacroEventsFilePath());
        PlatformDeleteFile(GetThemeFilePath());
    }

    static std::vector<double> Times() {
        std::lock_guard<std::mutex> lock(profileMutex);
        std::vector<double> times;
        for (const UnifiedEvent& e : profiles[0].events) times.push_back(e.time);
        return times;
    }
    // Everything a request may change, as one text.
    static std::string State() {
        std::string s = BuildSettingsJson() + BuildMacroEventsJson() + "|" + CopyCurrentTheme() + "|";
        for (std::atomic<bool>* t : kTriggers) s += t->load() ? '1' : '0';
        s += g_SignalWake.signaled.load() ? "w" : "-";
        s += g_PanelHoverActive.load() ? "h" : "-";
        s += std::to_string(currentReassign.load());
        s += PlatformFileExists(GetMacroEventsFilePath()) ? "E" : "-";
        s += PlatformFileExists(GetThemeFilePath()) ? "T" : "-";
        return s;
    }
};

TEST_F(IpcDispatch, EachTriggerCommandRaisesItsFlagAndWakesTheSignalThreadWhateverItsArgument) {
    const char* names[] = {"startSpammer",   "stopSpammer",       "startKeySpam",          "stopKeySpam",
                           "startRecording", "stopRecording",     "continueRecording",     "undoContinueRecording",
                           "startPlayback",  "stopPlayback"};
    for (size_t i = 0; i < std::size(names); ++i) {
        for (const char* argument : {"", "anything|at all"}) {
            SCOPED_TRACE(std::string(names[i]) + " / " + argument);
            HandleIpcCommand(names[i], argument);
            for (size_t j = 0; j < std::size(kTriggers); ++j) EXPECT_EQ(kTriggers[j]->load(), i == j) << j;
            EXPECT_TRUE(g_SignalWake.signaled.load());
            kTriggers[i]->store(false);
            g_SignalWake.signaled.store(false);
        }
    }
}

TEST_F(IpcDispatch, UnknownAndMiscasedCommandsChangeNothing) {
    const std::string before = State();
    for (const char* command : {"StartSpammer", "startspammer", "startSpammer ", " startSpammer", "SETTHEME", "setTheme\n",
                                "", "timelineAck", "popOutPanel", "pickLocation", "getTrackerStatus", "deleteevent"}) {
        SCOPED_TRACE(command);
        HandleIpcCommand(command, "1");
        EXPECT_EQ(State(), before);
    }
}

TEST_F(IpcDispatch, SettingCommandsReachTheEngine) {
    HandleIpcCommand("updateSpammer", "1,2,3,45,1,1,1,7,1");
    EXPECT_EQ(autoClickIntervalMins.load(), 2);
    EXPECT_EQ(autoClickRepeatTimes.load(), 7);
    EXPECT_EQ(autoClickLocationMode.load(), 1);
    HandleIpcCommand("updateSpammer", "x,9,9,9,9,9,9,9,9");  // stops at the first bad field
    EXPECT_EQ(autoClickIntervalHours.load(), 1);
    EXPECT_EQ(autoClickIntervalMins.load(), 2);

    HandleIpcCommand("updateKeySpam", "0,0,2,250,1,9");
    EXPECT_EQ(keySpamIntervalMs.load(), 250);
    EXPECT_EQ(keySpamRepeatTimes.load(), 9);

    HandleIpcCommand("updateTracker", "false,true,false,true,true,2.5,true,750");
    EXPECT_FALSE(bRecordMouseMovement.load());
    EXPECT_FLOAT_EQ(fPlaybackSpeed.load(), 2.5f);
    EXPECT_EQ(iLoopIntervalMs.load(), 750);

    HandleIpcCommand("setHoldMode", "keyspam,1");
    EXPECT_TRUE(g_HoldModeKeySpam.load());
    HandleIpcCommand("setHoldMode", "keyspam,true");
    EXPECT_FALSE(g_HoldModeKeySpam.load());
    EXPECT_FALSE(g_SignalWake.signaled.load());
}

// A panel that sent a change learns of the next one made elsewhere, even one that takes the
// setting back: its own change is in "panelsettings.txt" before it is answered.
TEST_F(IpcDispatch, ToolSettingCommandsFileTheSettingsForThePanels) {
    for (const auto& [command, fields] : {std::pair{"updateSpammer", "3,0,0,5,0,0,1,10,0"},
                                          std::pair{"updateKeySpam", "0,0,2,250,1,9"},
                                          std::pair{"updateTracker", "true,true,true,true,false,2.5,true,750"}}) {
        SCOPED_TRACE(command);
        HandleIpcCommand(command, fields);
        EXPECT_EQ(ReadFile(GetPanelSettingsFilePath()), BuildSettingsJson());
    }
}

TEST_F(IpcDispatch, FlagCommandsAreOnOnlyForExactlyOne) {
    struct Case {
        const char* command;
        std::atomic<bool>* flag;
        const char* argument;
        bool on;
    };
    const Case cases[] = {
        {"setKeySpamChordMode", &keySpamChordMode, "1", true},
        {"setKeySpamChordMode", &keySpamChordMode, "true", false},
        {"setKeySpamChordMode", &keySpamChordMode, "1", true},
        {"setKeySpamChordMode", &keySpamChordMode, "", false},
        {"panelHover", &g_PanelHoverActive, "1", true},
        {"panelHover", &g_PanelHoverActive, "yes", false},
        {"panelHover", &g_PanelHoverActive, "1", true},
        {"panelHover", &g_PanelHoverActive, "01", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.argument);
        HandleIpcCommand(c.command, c.argument);
        EXPECT_EQ(c.flag->load(), c.on);
        EXPECT_FALSE(g_SignalWake.signaled.load());
    }
}

TEST_F(IpcDispatch, ReassignKeyKnowsFiveWordsAndAlwaysWakesTheSignalThread) {
    struct Case {
        const char* word;
        int32_t waiting;  // currentReassign afterwards
    };
    const Case cases[] = {
        {"rec", kReassignRecord},
        {"unlock", kReassignRecord},  // not over IPC
        {"play", kReassignPlay},
        {"auto", kReassignAutoClicker},
        {"PLAY", kReassignAutoClicker},
        {"keyspamhotkey", kReassignKeySpamHotkey},
        {"", kReassignKeySpamHotkey},
        {"keyspamtarget", kReassignKeySpamTarget},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        g_SignalWake.signaled.store(false);
        HandleIpcCommand("reassignKey", c.word);
        EXPECT_EQ(currentReassign.load(), c.waiting);
        EXPECT_TRUE(g_SignalWake.signaled.load());
    }
}

TEST_F(IpcDispatch, RemoveKeySpamTargetTakesADecimalIndex) {
    keySpamTargetCount.store(0);
    for (int vk : {65, 66, 67}) AppendKeySpamTarget(vk);
    HandleIpcCommand("removeKeySpamTarget", "two");
    HandleIpcCommand("removeKeySpamTarget", "");
    EXPECT_EQ(keySpamTargetCount.load(), 3);
    HandleIpcCommand("removeKeySpamTarget", " 1");
    ASSERT_EQ(keySpamTargetCount.load(), 2);
    EXPECT_EQ(keySpamTargets[0].load(), 65);
    EXPECT_EQ(keySpamTargets[1].load(), 67);
}

TEST_F(IpcDispatch, SetThemeStoresOnlyThemeKeyTextAndWritesIt) {
    struct Case {
        const char* key;
        const char* stored;
    };
    const Case cases[] = {
        {"ocean (2)", "ocean (2)"},
        {"x'); alert(1); ('", "ocean (2)"},
        {"a|b", "ocean (2)"},
        {"../../etc/passwd", "ocean (2)"},
        {"</script>", "ocean (2)"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        HandleIpcCommand("setTheme", c.key);
        EXPECT_EQ(CopyCurrentTheme(), c.stored);
        EXPECT_EQ(ReadFile(GetThemeFilePath()), c.stored);
    }
    EXPECT_TRUE(PlatformFileExists(GetThemeFilePath()));
}

TEST_F(IpcDispatch, DeleteEventErasesInRangeAndRewritesTheListUnlessNoNumberWasGiven) {
    struct Case {
        const char* argument;
        std::vector<double> times;
        bool written;
    };
    const Case cases[] = {
        {"none", {0.1, 0.2, 0.3}, false},
        {"", {0.1, 0.2, 0.3}, false},
        {"-1", {0.1, 0.2, 0.3}, true},
        {"3", {0.1, 0.2, 0.3}, true},
        {"99999999999", {0.1, 0.2, 0.3}, false},
        {"1", {0.1, 0.3}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        PlatformDeleteFile(GetMacroEventsFilePath());
        HandleIpcCommand("deleteEvent", c.argument);
        EXPECT_EQ(Times(), c.times);
        EXPECT_EQ(PlatformFileExists(GetMacroEventsFilePath()), c.written);
        if (c.written) {
            EXPECT_EQ(ReadFile(GetMacroEventsFilePath()), BuildMacroEventsJson());
        }
    }
}

TEST_F(IpcDispatch, UpdateEventTimeSetsAFiniteTimeInPlaceAndAlwaysRewritesTheList) {
    struct Case {
        const char* argument;
        std::vector<double> times;
    };
    const Case cases[] = {
        {"0", {0.1, 0.2, 0.3}},
        {"0,abc", {0.1, 0.2, 0.3}},
        {"0,1,2", {0.1, 0.2, 0.3}},
        {"x,1", {0.1, 0.2, 0.3}},
        {"3,1", {0.1, 0.2, 0.3}},
        {"0,inf", {0.1, 0.2, 0.3}},
        {"0,nan", {0.1, 0.2, 0.3}},
        {"0,1e999", {0.1, 0.2, 0.3}},
        {"0,2.5", {2.5, 0.2, 0.3}},  // not re-sorted
        {" 2,0x1p-2s", {2.5, 0.2, 0.25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        PlatformDeleteFile(GetMacroEventsFilePath());
        HandleIpcCommand("updateEventTime", c.argument);
        EXPECT_EQ(Times(), c.times);
        EXPECT_EQ(ReadFile(GetMacroEventsFilePath()), BuildMacroEventsJson());
    }
}

TEST_F(IpcDispatch, OptimizeMacroRewritesTheList) {
    // Three pointer moves, the middle one within ten points of the first: optimizing drops it.
    auto moveAt = [](double time, int64_t x) { return UnifiedEvent{kEventAbsMove, time, x, 100, 0, 0, false, 0}; };
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles[0].events = {moveAt(0.1, 100), moveAt(0.2, 104), moveAt(0.3, 300)};
    }
    const std::string before = BuildMacroEventsJson();
    HandleIpcCommand("optimizeMacro", "ignored");
    EXPECT_EQ(Times(), (std::vector<double>{0.1, 0.3}));
    EXPECT_NE(BuildMacroEventsJson(), before);
    EXPECT_EQ(ReadFile(GetMacroEventsFilePath()), BuildMacroEventsJson());
}

TEST_F(IpcDispatch, EventEditsWithoutACurrentProfileEditNothing) {
    currentProfileIdx.store(5);
    HandleIpcCommand("deleteEvent", "0");
    HandleIpcCommand("updateEventTime", "0,9");
    currentProfileIdx.store(0);
    EXPECT_EQ(Times(), (std::vector<double>{0.1, 0.2, 0.3}));
}

}  // namespace
