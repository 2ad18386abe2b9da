// ProcessSignals, the hotkey handlers, hold modes and key reassignment.
#include <gtest/gtest.h>

#include <thread>

#include "engine/AppState.h"
#include "engine/Recording.h"
#include "engine/Signals.h"
#include "persistence/SettingsLines.h"
#include "platform/fake/FakeInput.h"

namespace {

std::atomic<bool>* const kAllFlags[] = {
    &triggerRecord,         &triggerRecordStart, &triggerRecordStop, &triggerRecordContinue, &triggerUndoContinue,
    &triggerPlay,           &triggerPlayStart,   &triggerPlayStop,   &triggerAutoClicker,    &triggerAutoClickStart,
    &triggerAutoClickStop,  &triggerKeySpam,     &triggerKeySpamStart, &triggerKeySpamStop,
};

struct State {
    bool recording = false, playing = false, autoClicking = false, keySpamming = false;
    bool operator==(const State&) const = default;
};

State Now() { return {isRecording.load(), isPlaying.load(), isAutoClicking.load(), isKeySpamming.load()}; }

// Wake-ups left pending, as letters: s signal, a auto-clicker, k key spammer, p playback.
std::string Woken() {
    std::string out;
    if (g_SignalWake.signaled.exchange(false)) out += 's';
    if (g_AutoClickWake.signaled.exchange(false)) out += 'a';
    if (g_KeySpamWake.signaled.exchange(false)) out += 'k';
    if (g_PlaybackWake.signaled.exchange(false)) out += 'p';
    return out;
}

// Posted input as short words: "b0" a button 0 release, "k65" a key 65 release; presses
// would show a "+".
std::string Posted() {
    std::string out;
    for (const FakeInputEvent& e : FakeInputEvents()) {
        if (!out.empty()) out += ' ';
        if (e.kind == FakeInputKind::Button) out += "b" + std::to_string(e.button);
        if (e.kind == FakeInputKind::Key) out += "k" + std::to_string(e.vk);
        if (e.down) out += '+';
    }
    return out;
}

std::vector<UnifiedEvent> ToolToggles() {
    std::vector<UnifiedEvent> out;
    for (const UnifiedEvent& e : profiles[0].events)
        if (e.type == kEventToolToggle) out.push_back(e);
    return out;
}

void Reset(State s, int targetCount, bool stopToolsWithMacro) {
    for (std::atomic<bool>* f : kAllFlags) *f = false;
    isRecording = s.recording;
    isPlaying = s.playing;
    isAutoClicking = s.autoClicking;
    isKeySpamming = s.keySpamming;
    g_StopToolsWithMacro = stopToolsWithMacro;
    profiles = {MacroProfile{kDefaultProfileName, "", {}}};
    currentProfileIdx = 0;
    DeserializeKeySpamTargetList(targetCount == 0 ? "" : targetCount == 1 ? "65" : "65|66");
    Woken();
    FakeInputReset();
}

TEST(ProcessSignals, AppliesEachRaisedFlagInOrderUnderItsGuard) {
    const State idle{}, rec{true}, play{false, true}, autoOn{false, false, true}, keyOn{false, false, false, true};
    const State playTools{false, true, true, true}, recAuto{true, false, true};
    struct Case {
        const char* name;
        State before;
        int targets;
        bool stopTools;
        std::vector<std::atomic<bool>*> raised;
        State after;
        const char* posted;
        const char* woken;
    } cases[] = {
        {"record toggle while playing", play, 1, true, {&triggerRecord}, play, "", ""},
        {"start recording while playing", play, 1, true, {&triggerRecordStart}, play, "", ""},
        {"continue recording while playing", play, 1, true, {&triggerRecordContinue}, play, "", ""},
        {"record toggle starts", idle, 1, true, {&triggerRecord}, rec, "", ""},
        {"start recording while recording", rec, 1, true, {&triggerRecordStart}, rec, "", ""},
        {"play toggle while recording", rec, 1, true, {&triggerPlay}, rec, "", ""},
        {"start playback while recording", rec, 1, true, {&triggerPlayStart}, rec, "", ""},
        {"stop playback while recording", rec, 1, true, {&triggerPlayStop}, rec, "", ""},
        {"play toggle starts", idle, 1, true, {&triggerPlay}, play, "", "p"},
        {"start playback", idle, 1, true, {&triggerPlayStart}, play, "", "p"},
        {"play toggle stops and stops the tools", playTools, 2, true, {&triggerPlay}, idle,
         "b0 b1 b0 b1 b2 k65 k66", "akp"},
        {"stop playback keeps tools when not asked", playTools, 2, false, {&triggerPlayStop},
         {false, false, true, true}, "b0 b1", "p"},
        {"stop playback when not playing", idle, 1, true, {&triggerPlayStop}, idle, "", ""},
        {"auto-clicker toggle on", idle, 1, true, {&triggerAutoClicker}, autoOn, "", "a"},
        {"auto-clicker toggle off releases three buttons", autoOn, 1, true, {&triggerAutoClicker}, idle,
         "b0 b1 b2", "a"},
        {"auto-clicker start while running", autoOn, 1, true, {&triggerAutoClickStart}, autoOn, "", ""},
        {"auto-clicker stop while off", idle, 1, true, {&triggerAutoClickStop}, idle, "", ""},
        {"key spam toggle without targets stays off but wakes", idle, 0, true, {&triggerKeySpam}, idle, "", "k"},
        {"key spam toggle on", idle, 2, true, {&triggerKeySpam}, keyOn, "", "k"},
        {"key spam toggle off releases targets", keyOn, 2, true, {&triggerKeySpam}, idle, "k65 k66", "k"},
        {"key spam start without targets", idle, 0, true, {&triggerKeySpamStart}, idle, "", ""},
        {"key spam stop", keyOn, 1, true, {&triggerKeySpamStop}, idle, "k65", "k"},
        {"stop recording stops the tools", recAuto, 1, true, {&triggerRecordStop}, idle, "b0 b1 b2", "a"},
        {"stop recording keeps the tools when not asked", recAuto, 1, false, {&triggerRecordStop}, autoOn, "", ""},
        {"record toggle stops", rec, 1, true, {&triggerRecord}, idle, "", ""},
        {"start and stop in one pass", idle, 1, true, {&triggerAutoClickStart, &triggerAutoClickStop}, idle,
         "b0 b1 b2", "a"},
    };
    for (const Case& c : cases) {
        Reset(c.before, c.targets, c.stopTools);
        for (std::atomic<bool>* f : c.raised) f->exchange(true);
        ProcessSignals();
        EXPECT_TRUE(Now() == c.after) << c.name;
        EXPECT_EQ(Posted(), c.posted) << c.name;
        EXPECT_EQ(Woken(), c.woken) << c.name;
        for (std::atomic<bool>* f : kAllFlags) EXPECT_FALSE(f->load()) << c.name << ": every flag is consumed";
        // A refused request is dropped, not kept: a second pass changes nothing.
        State settled = Now();
        ProcessSignals();
        EXPECT_TRUE(Now() == settled) << c.name;
    }
}

TEST(ProcessSignals, RecordsToolSwitchesOfTheSamePassOnlyWhileRecording) {
    // A recording started in this pass records the tool switch of the same pass.
    Reset({}, 1, true);
    triggerRecordStart = true;
    triggerAutoClickStart = true;
    ProcessSignals();
    ASSERT_TRUE(isRecording.load());
    std::vector<UnifiedEvent> t = ToolToggles();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].vk, kToolAutoClicker);
    EXPECT_TRUE(t[0].down);
    EXPECT_GE(t[0].time, 0.0);

    // Starting the key spammer while recording appends (vk 2, down).
    triggerKeySpamStart = true;
    ProcessSignals();
    t = ToolToggles();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[1].vk, kToolKeySpammer);
    EXPECT_TRUE(t[1].down);

    // Stopping the recording with the tools: the stops of that pass are not recorded.
    triggerRecordStop = true;
    ProcessSignals();
    EXPECT_FALSE(isAutoClicking.load());
    EXPECT_FALSE(isKeySpamming.load());
    EXPECT_EQ(ToolToggles().size(), 2u);
}

TEST(ProcessSignals, ConcurrentPassesApplyACapturedReassignmentOnce) {
    profiles = {MacroProfile{kDefaultProfileName, "", {}}};
    for (int round = 0; round < 300; ++round) {
        DeserializeKeySpamTargetList("65");
        currentReassign = kReassignKeySpamTarget;
        capturedReassignKey = 66;
        std::atomic<bool> go{false};
        auto pass = [&] {
            while (!go.load()) {
            }
            ProcessSignals();
        };
        std::thread a(pass), b(pass);
        go = true;
        a.join();
        b.join();
        ASSERT_EQ(SerializeKeySpamTargetList(), "65|66") << "round " << round;
    }
}

TEST(SignalProcessorThread, AppliesEarlierRequestsThenEachWakeUpAndStopsWithTheApp) {
    Reset({}, 1, true);
    triggerAutoClickStart = true;  // raised before the thread starts
    std::thread t(SignalProcessorThread);
    auto until = [](auto pred) {
        for (int i = 0; i < 2000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return pred();
    };
    EXPECT_TRUE(until([] { return isAutoClicking.load(); }));
    triggerAutoClickStop = true;
    WakeSignalProcessor();
    EXPECT_TRUE(until([] { return !isAutoClicking.load(); }));
    g_AppRunning = false;
    WakeSignalProcessor();
    t.join();
}

struct HotkeyCase {
    const char* name;
    int key;
    std::atomic<bool>* raised;  // null: not handled
};

TEST(HandleHotkeyDown, RaisesTheMatchingRequestAndWakesTheSignalThread) {
    Reset({}, 1, true);
    const HotkeyCase cases[] = {
        {"record", 119, &triggerRecord},      {"play", 118, &triggerPlay},
        {"auto-clicker", 117, &triggerAutoClicker}, {"key spammer", 120, &triggerKeySpam},
        {"other key", 65, nullptr},
    };
    for (const HotkeyCase& c : cases) {
        for (std::atomic<bool>* f : kAllFlags) *f = false;
        EXPECT_EQ(HandleHotkeyDown(c.key), c.raised != nullptr) << c.name;
        for (std::atomic<bool>* f : kAllFlags) EXPECT_EQ(f->load(), f == c.raised) << c.name;
        EXPECT_EQ(Woken(), c.raised ? "s" : "") << c.name;
    }
    // The first match in order wins when one key is two hotkeys.
    vkPlay = 119;
    for (std::atomic<bool>* f : kAllFlags) *f = false;
    EXPECT_TRUE(HandleHotkeyDown(119));
    EXPECT_TRUE(triggerRecord.load());
    EXPECT_FALSE(triggerPlay.load());
}

TEST(HandleHotkeyDown, UnlockKeyLocksStopsToolsAndPlaybackButNotTheRecording) {
    Reset({false, true, true, true}, 1, false);
    EXPECT_TRUE(HandleHotkeyDown(121));
    EXPECT_FALSE(HotkeysLive());
    ProcessSignals();
    EXPECT_TRUE(Now() == State{}) << "auto-clicker, key spammer and playback stop in the next pass";
    for (int key : {119, 118, 117, 120}) EXPECT_FALSE(HandleHotkeyDown(key)) << key;
    EXPECT_TRUE(HandleHotkeyDown(121));
    EXPECT_TRUE(HotkeysLive());
    EXPECT_TRUE(HandleHotkeyDown(117));

    // A recording goes on through the lock.
    Reset({true}, 1, true);
    EXPECT_TRUE(HandleHotkeyDown(121));
    ProcessSignals();
    EXPECT_TRUE(isRecording.load());
}

TEST(HandleHotkeyDown, UnlockKeyIsAnOrdinaryKeyWhileTheLockIsDisabled) {
    Reset({}, 1, true);
    g_HotkeyLockEnabled = false;
    g_HotkeysUnlocked = false;
    EXPECT_TRUE(HotkeysLive());
    EXPECT_FALSE(HandleHotkeyDown(121));
    EXPECT_TRUE(HandleHotkeyDown(119)) << "locked state does not matter while the lock is off";
    vkRecord = 121;
    for (std::atomic<bool>* f : kAllFlags) *f = false;
    EXPECT_TRUE(HandleHotkeyDown(121));
    EXPECT_TRUE(triggerRecord.load());
}

TEST(HoldMode, HotkeyRunsTheToolWhileHeld) {
    Reset({}, 1, true);
    ApplyHoldMode("auto,1");
    ApplyHoldMode("keyspam,1");
    ASSERT_TRUE(HoldModeAuto());
    ASSERT_TRUE(HoldModeKeySpam());
    EXPECT_TRUE(HandleHotkeyDown(117));
    EXPECT_TRUE(HandleHotkeyDown(120));
    ProcessSignals();
    EXPECT_TRUE(isAutoClicking.load());
    EXPECT_TRUE(isKeySpamming.load());
    // Pressing again while running changes nothing (a start request, not a toggle).
    EXPECT_TRUE(HandleHotkeyDown(117));
    ProcessSignals();
    EXPECT_TRUE(isAutoClicking.load());
    // Releases stop the tools, even when the hotkeys were locked meanwhile.
    g_HotkeysUnlocked = false;
    Woken();
    OnHotkeyReleased(117);
    OnHotkeyReleased(120);
    EXPECT_EQ(Woken(), "s");
    ProcessSignals();
    EXPECT_FALSE(isAutoClicking.load());
    EXPECT_FALSE(isKeySpamming.load());
}

TEST(HoldMode, ReleaseOutsideHoldModeDoesNothing) {
    Reset({false, false, true, false}, 1, true);
    OnHotkeyReleased(117);
    EXPECT_EQ(Woken(), "");
    EXPECT_FALSE(triggerAutoClickStop.load());
}

TEST(ApplyHoldMode, OnOnlyForExactlyOne) {
    struct Case {
        const char* text;
        bool autoOn, keySpamOn;
    } cases[] = {
        {"auto,1", true, false}, {"auto,true", false, false}, {"auto,", false, false},
        {"keyspam,1", false, true}, {"auto,1,x", false, false}, {"Auto,1", false, false},
    };
    for (const Case& c : cases) {
        g_HoldModeAuto = false;
        g_HoldModeKeySpam = false;
        ApplyHoldMode(c.text);
        EXPECT_EQ(g_HoldModeAuto.load(), c.autoOn) << c.text;
        EXPECT_EQ(g_HoldModeKeySpam.load(), c.keySpamOn) << c.text;
    }
    g_HoldModeKeySpam = true;
    ApplyHoldMode("keyspam1");
    EXPECT_TRUE(g_HoldModeKeySpam.load()) << "no comma changes nothing";
}

TEST(BindReassignKey, AcceptsExactlyTheSixWords) {
    struct Case {
        const char* arg;
        int32_t target;
    } cases[] = {
        {R"(["rec"])", kReassignRecord},           {R"(["play"])", kReassignPlay},
        {R"(["auto"])", kReassignAutoClicker},     {R"(["keyspamhotkey"])", kReassignKeySpamHotkey},
        {R"(["keyspamtarget"])", kReassignKeySpamTarget}, {R"(["unlock"])", kReassignUnlock},
        {R"(["Rec"])", kReassignUnlock},           {R"(["keyspam"])", kReassignUnlock},
        {R"([""])", kReassignUnlock},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BindReassignKey(c.arg), "");
        EXPECT_EQ(currentReassign.load(), c.target) << c.arg;
    }
    EXPECT_EQ(Woken(), "") << "the event tap wakes the signal thread once it has a key";
}

TEST(KeyReassignment, CapturedKeyIsAppliedByTheNextPass) {
    struct Case {
        const char* name;
        int32_t target;
        int32_t key;
        std::atomic<int32_t>* changed;  // the hotkey that should now be key, or null
    } cases[] = {
        {"record to a mouse button", kReassignRecord, 4, &vkRecord},
        {"play", kReassignPlay, 80, &vkPlay},
        {"auto-clicker", kReassignAutoClicker, 81, &vkAutoClicker},
        {"key-spam hotkey", kReassignKeySpamHotkey, 82, &vkKeySpamHotkey},
        {"unlock", kReassignUnlock, 83, &vkUnlock},
        {"escape cancels", kReassignRecord, 27, nullptr},
        {"unknown target", 9, 84, nullptr},
    };
    for (const Case& c : cases) {
        Reset({}, 1, true);
        const std::string before = SerializeSettings();
        currentReassign = c.target;
        capturedReassignKey = c.key;
        ProcessSignals();
        EXPECT_EQ(currentReassign.load(), 0) << c.name;
        EXPECT_EQ(capturedReassignKey.load(), 0) << c.name;
        if (c.changed)
            EXPECT_EQ(c.changed->load(), c.key) << c.name;
        else
            EXPECT_EQ(SerializeSettings(), before) << c.name;
    }
}

TEST(KeyReassignment, KeySpamTargetAppendsSnapshotsAndStopsAt256) {
    Reset({}, 1, true);
    currentReassign = kReassignKeySpamTarget;
    capturedReassignKey = 66;
    ProcessSignals();
    EXPECT_EQ(SerializeKeySpamTargetList(), "65|66");
    EXPECT_EQ(vkKeySpamTarget.load(), 65);
    EXPECT_EQ(profiles[0].settings, SerializeProfileSettings());

    std::string full;
    for (int i = 0; i < 256; ++i) full += std::to_string(i + 1) + "|";
    DeserializeKeySpamTargetList(full);
    currentReassign = kReassignKeySpamTarget;
    capturedReassignKey = 70;
    ProcessSignals();
    EXPECT_EQ(keySpamTargetCount.load(), 256);
    EXPECT_EQ(currentReassign.load(), 0) << "the reassignment still ends";

    // Nothing is applied until a key has been captured.
    currentReassign = kReassignRecord;
    ProcessSignals();
    EXPECT_EQ(currentReassign.load(), kReassignRecord);
}

}  // namespace
