// The three engine JSON texts: exact golden forms, the value rules, validity for a real JSON
// parser, and independence from the process locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>
#include <mutex>
#include <string>

#include "engine/AppState.h"
#include "engine/EngineJson.h"
#include "platform/fake/FakeKeys.h"
#include "support/PersistenceSupport.h"

namespace {

using persisttest::ParsesAsJson;

constexpr const char* kIdleStatus =
    R"({"state":"Idle","count":0,"restore":[],"hkRec":"F8","hkPlay":"F7","hkAuto":"F6","hkKeySpam":"F9",)"
    R"("hkUnlock":"F10","lockOn":true,"unlocked":true,"keySpamTargets":["Space"],"keySpamChord":false,)"
    R"("ksCap":-1,"reassigning":"","panelHover":false,"autoClicking":false,"keySpamming":false,)"
    R"("canUndoContinue":false,"out":[]})";
constexpr const char* kDefaultSettings =
    R"({"sh":0,"sm":0,"ss":0,"sms":5,"sbtn":0,"stype":0,"rptMode":1,"rptTimes":10,"locMode":0,"fixedX":0,)"
    R"("fixedY":0,"tmv":true,"tclk":true,"tscr":true,"tkey":true,"trel":false,"tspd":1,"tloop":false,)"
    R"("tloopMs":500,"ksh":0,"ksm":0,"kss":0,"ksms":5,"ksRptMode":1,"ksRptTimes":10,"holdAuto":false,)"
    R"("holdKeySpam":false})";

UnifiedEvent Event(int32_t type, double time, int64_t x, int64_t y, int32_t vk, bool down, int32_t wheel) {
    return UnifiedEvent{type, time, x, y, 0, vk, down, wheel};
}

class EngineJson : public ::testing::Test {
protected:
    void SetUp() override {
        FakeSetKeyboardLayout(FakeUsLayoutText);
        SetEvents({});
    }
    void SetEvents(std::vector<UnifiedEvent> events) {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles = {MacroProfile{kDefaultProfileName, "", std::move(events)}};
        currentProfileIdx.store(0);
    }
    std::string Status(const std::string& restore = "[]", const std::string& out = "[]") {
        std::lock_guard<std::mutex> lock(profileMutex);
        return BuildTrackerStatusJson(restore, out);
    }
    void SetTargets(std::initializer_list<int32_t> vks) {
        int32_t i = 0;
        for (int32_t vk : vks) keySpamTargets[i++].store(vk);
        keySpamTargetCount.store(i);
    }
};

TEST_F(EngineJson, GoldenTextsWithTheDefaults) {
    EXPECT_EQ(Status(), kIdleStatus);
    EXPECT_EQ(BuildSettingsJson(), kDefaultSettings);
    EXPECT_EQ(BuildMacroEventsJson(), "[]");
    EXPECT_TRUE(ParsesAsJson(kIdleStatus));
    EXPECT_TRUE(ParsesAsJson(kDefaultSettings));
    EXPECT_TRUE(ParsesAsJson("[]"));
}

TEST_F(EngineJson, EventListGoldenText) {
    SetEvents({Event(kEventAbsMove, 0, 100, 200, 0, false, 0), Event(kEventKeyboard, 0.25, 0, 0, 65, true, 0)});
    const std::string json = BuildMacroEventsJson();
    EXPECT_EQ(json, R"([{"id":0,"time":0.000000,"desc":"Abs Move to X:100 Y:200"},)"
                    R"j({"id":1,"time":0.250000,"desc":"Keyboard VK: 65 (DOWN)"}])j");
    EXPECT_TRUE(ParsesAsJson(json));
}

TEST_F(EngineJson, EventDescriptionsAndTimes) {
    const struct {
        UnifiedEvent event;
        const char* item;
    } cases[] = {
        {Event(kEventRelMove, 1.2345678, -5, 7, 0, false, 0), R"({"id":0,"time":1.234568,"desc":"Rel Move dX:-5 dY:7"})"},
        {Event(kEventMouseClick, -0.1, 10, -20, 0, false, 0), R"({"id":0,"time":-0.100000,"desc":"Mouse Click at X:10 Y:-20"})"},
        {Event(kEventKeyboard, 2, 0, 0, 13, false, 0), R"j({"id":0,"time":2.000000,"desc":"Keyboard VK: 13 (UP)"})j"},
        {Event(kEventScroll, 0, 0, 0, 0, false, -240), R"({"id":0,"time":0.000000,"desc":"Mouse Scroll Delta: -240"})"},
        {Event(kEventToolToggle, 0, 0, 0, 2, true, 0), R"({"id":0,"time":0.000000,"desc":"Key Spammer ON"})"},
        {Event(kEventToolToggle, 0, 0, 0, 1, false, 0), R"({"id":0,"time":0.000000,"desc":"Autoclicker OFF"})"},
        {Event(kEventToolToggle, 0, 0, 0, 7, true, 0), R"({"id":0,"time":0.000000,"desc":"Autoclicker ON"})"},
        {Event(9, 0, 1, 2, 3, true, 4), R"({"id":0,"time":0.000000,"desc":""})"},
        {Event(kEventAbsMove, std::nan(""), 0, 0, 0, false, 0), R"({"id":0,"time":0.000000,"desc":"Abs Move to X:0 Y:0"})"},
        {Event(kEventAbsMove, -std::numeric_limits<double>::infinity(), 0, 0, 0, false, 0),
         R"({"id":0,"time":0.000000,"desc":"Abs Move to X:0 Y:0"})"},
        {Event(kEventAbsMove, 1e300, std::numeric_limits<int64_t>::min(), 0, 0, false, 0), nullptr},
    };
    for (const auto& c : cases) {
        SetEvents({c.event});
        const std::string json = BuildMacroEventsJson();
        if (c.item) EXPECT_EQ(json, std::string("[") + c.item + "]");
        EXPECT_TRUE(ParsesAsJson(json)) << json;
    }
}

// The status poll rewrites "macroevents.txt" only when the fingerprint changes: a change of
// anything the list shows must change it.
TEST_F(EngineJson, EveryChangeTheEventListShowsChangesItsFingerprint) {
    const UnifiedEvent base = Event(kEventKeyboard, 1.5, 10, 20, 65, true, 120);
    const struct {
        const char* what;
        std::vector<UnifiedEvent> events;
    } cases[] = {
        {"type", {Event(kEventScroll, 1.5, 10, 20, 65, true, 120)}},
        {"time", {Event(kEventKeyboard, 1.5000001, 10, 20, 65, true, 120)}},
        {"x", {Event(kEventKeyboard, 1.5, 11, 20, 65, true, 120)}},
        {"y", {Event(kEventKeyboard, 1.5, 10, 21, 65, true, 120)}},
        {"vk", {Event(kEventKeyboard, 1.5, 10, 20, 66, true, 120)}},
        {"down", {Event(kEventKeyboard, 1.5, 10, 20, 65, false, 120)}},
        {"wheel", {Event(kEventKeyboard, 1.5, 10, 20, 65, true, -120)}},
        {"one event more", {base, base}},
        {"no event", {}},
    };
    SetEvents({base});
    std::string list;
    const uint64_t before = MacroEventsJsonIfChanged(0, list);
    EXPECT_EQ(list, BuildMacroEventsJson());
    list.clear();
    EXPECT_EQ(MacroEventsJsonIfChanged(before, list), before);
    EXPECT_EQ(list, "") << "an unchanged list is not built again";
    for (const auto& c : cases) {
        SetEvents(c.events);
        list.clear();
        EXPECT_NE(MacroEventsJsonIfChanged(before, list), before) << c.what;
        EXPECT_EQ(list, BuildMacroEventsJson()) << c.what;
    }
}

TEST_F(EngineJson, StatusFollowsTheEngineState) {
    EXPECT_NE(Status().find(R"("state":"Idle")"), std::string::npos);
    isPlaying.store(true);
    EXPECT_NE(Status().find(R"("state":"Playing")"), std::string::npos);
    isRecording.store(true);
    EXPECT_NE(Status().find(R"("state":"Recording")"), std::string::npos);

    SetEvents({Event(0, 0, 0, 0, 0, false, 0), Event(0, 1, 0, 0, 0, false, 0)});
    EXPECT_NE(Status().find(R"("count":2,)"), std::string::npos);

    SetTargets({});
    EXPECT_NE(Status().find(R"("keySpamTargets":[],)"), std::string::npos);
    SetTargets({65, 66});
    EXPECT_NE(Status().find(R"("keySpamTargets":["A","B"],)"), std::string::npos);

    EXPECT_NE(Status(R"(["panel-spammer"])").find(R"("restore":["panel-spammer"],)"), std::string::npos);
    EXPECT_NE(Status().find(R"("restore":[],)"), std::string::npos);
    EXPECT_NE(Status("[]", R"(["panel-keyspam","panel-ui"])").find(R"("out":["panel-keyspam","panel-ui"]})"),
              std::string::npos);
}

TEST_F(EngineJson, ReassigningNamesTheWaitingTarget) {
    const char* const words[] = {"", "rec", "play", "auto", "keyspamhotkey", "keyspamtarget", "unlock", "", ""};
    const int32_t values[] = {0, 1, 2, 3, 4, 5, 6, 7, -1};
    for (size_t i = 0; i < std::size(values); ++i) {
        currentReassign.store(values[i]);
        EXPECT_NE(Status().find(std::string(R"("reassigning":")") + words[i] + "\","), std::string::npos) << values[i];
    }
}

TEST_F(EngineJson, SpeedUsesSixSignificantDigitsAndNeverANonNumber) {
    const struct {
        float speed;
        const char* text;
    } cases[] = {
        {1.5f, "1.5"},
        {2.0f, "2"},
        {0.1f, "0.1"},
        {1.0f / 3, "0.333333"},
        {2e6f, "2e+06"},
        {std::numeric_limits<float>::quiet_NaN(), "0"},
        {std::numeric_limits<float>::infinity(), "0"},
    };
    for (const auto& c : cases) {
        fPlaybackSpeed.store(c.speed);
        const std::string json = BuildSettingsJson();
        EXPECT_NE(json.find(std::string(R"("tspd":)") + c.text + ","), std::string::npos) << json;
        EXPECT_TRUE(ParsesAsJson(json)) << json;
    }
}

TEST_F(EngineJson, TextsAreValidJsonWithUnusualValues) {
    SetTargets({3, 220, 222, 0, -1, 9999});
    vkRecord.store(34);
    keySpamChordMode.store(true);
    g_PanelHoverActive.store(true);
    autoClickFixedX.store(std::numeric_limits<int32_t>::min());
    EXPECT_TRUE(ParsesAsJson(Status(R"(["panel-ui","panel-tracker"])"))) << Status();
    EXPECT_TRUE(ParsesAsJson(BuildSettingsJson())) << BuildSettingsJson();
}

TEST_F(EngineJson, TextsAreTheSameUnderADecimalCommaLocale) {
    fPlaybackSpeed.store(1.5f);
    SetEvents({Event(kEventAbsMove, 0.25, 1000000, 2000, 0, false, 0), Event(kEventScroll, 1234.5, 0, 0, 0, false, 120)});
    const std::string status = Status(), settings = BuildSettingsJson(), events = BuildMacroEventsJson();
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    std::locale::global(std::locale("de_DE.UTF-8"));
    EXPECT_EQ(Status(), status);
    EXPECT_EQ(BuildSettingsJson(), settings);
    EXPECT_EQ(BuildMacroEventsJson(), events);
    EXPECT_NE(settings.find(R"("tspd":1.5,)"), std::string::npos);
    EXPECT_NE(events.find(R"("time":1234.500000,)"), std::string::npos);
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
}

}  // namespace
