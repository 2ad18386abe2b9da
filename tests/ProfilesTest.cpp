// Profile operations, event edits and the session autosave thread.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/AppState.h"
#include "engine/EngineJson.h"
#include "engine/Profiles.h"
#include "persistence/SettingsLines.h"
#include "persistence/StateFiles.h"
#include "support/PersistenceSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kDefaultLine = "0,0,0,5,0,0,1,10,0,0,0,0,0,0,5,1,10,32,32,0";
// Auto-click interval 111 ms / 222 ms / 333 ms, key-spam targets 65 / 66 / 67.
constexpr const char* kLineA = "0,0,0,111,0,0,1,10,0,0,0,0,0,0,5,1,10,65,65,0";
constexpr const char* kLineB = "0,0,0,222,0,0,1,10,0,0,0,0,0,0,5,1,10,66,66,0";
constexpr const char* kLineC = "0,0,0,333,0,0,1,10,0,0,0,0,0,0,5,1,10,67,67|68,1";

UnifiedEvent At(double time) { return UnifiedEvent{kEventKeyboard, time, 0, 0, 0, 65, true, 0}; }

class Profiles : public ::testing::Test {
protected:
    void SetUp() override {
        persisttest::ProcessHome();
        std::filesystem::remove(GetMacroEventsFilePath());
        isRecording.store(false);
    }
    void Set(std::vector<MacroProfile> list, int32_t current) {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles = std::move(list);
        currentProfileIdx.store(current);
    }
    // "Default Tracking Profile" (line A, 2 events), "Second" (line B), "Third" (line C).
    void SetThree(int32_t current) {
        Set({MacroProfile{kDefaultProfileName, kLineA, {At(0), At(1)}}, MacroProfile{"Second", kLineB, {At(2)}},
             MacroProfile{"Third", kLineC, {At(3), At(4), At(5)}}},
            current);
    }
    std::vector<std::string> Names() {
        std::lock_guard<std::mutex> lock(profileMutex);
        std::vector<std::string> names;
        for (const MacroProfile& p : profiles) names.push_back(p.name);
        return names;
    }
    MacroProfile Profile(size_t i) {
        std::lock_guard<std::mutex> lock(profileMutex);
        return profiles.at(i);
    }
    std::vector<double> CurrentTimes() {
        std::lock_guard<std::mutex> lock(profileMutex);
        std::vector<double> times;
        for (const UnifiedEvent& e : profiles.at(size_t(currentProfileIdx.load())).events) times.push_back(e.time);
        return times;
    }
    bool EventFileWritten() { return std::filesystem::exists(GetMacroEventsFilePath()); }
};

TEST_F(Profiles, GetProfilesOfOneDefaultProfile) {
    Set({MacroProfile{kDefaultProfileName, "", {}}}, 0);
    EXPECT_EQ(BindGetProfiles(),
              R"({"current":0,"names":["Default Tracking Profile"],"cap":-1,"defaultName":"Default Tracking Profile"})");
}

TEST_F(Profiles, GetProfilesEscapesEveryName) {
    Set({MacroProfile{"a\\b", "", {}}, MacroProfile{"say \"hi\"\n", "", {}}, MacroProfile{"", "", {}}}, 2);
    const std::string json = BindGetProfiles();
    EXPECT_EQ(json, R"({"current":2,"names":["a\\b","say \"hi\"\n",""],"cap":-1,"defaultName":"Default Tracking Profile"})");
    EXPECT_TRUE(persisttest::ParsesAsJson(json));
}

// Names from macro files and session files are bytes: the page gets each ill-formed sequence as
// U+FFFD, picks profiles by index, and the names keep their bytes.
TEST_F(Profiles, NamesThatAreNotUtf8ReachThePageAsUtf8AndKeepTheirBytes) {
    const std::string fffd = "\xef\xbf\xbd";
    Set({MacroProfile{kDefaultProfileName, kLineA, {}}, MacroProfile{"Caf\xe9", kLineB, {}},
         MacroProfile{"Bad\xf8\xff", kLineC, {}}},
        1);
    const std::string json = BindGetProfiles();
    EXPECT_EQ(json, "{\"current\":1,\"names\":[\"Default Tracking Profile\",\"Caf" + fffd + "\",\"Bad" + fffd + fffd +
                        "\"],\"cap\":-1,\"defaultName\":\"Default Tracking Profile\"}");
    EXPECT_TRUE(persisttest::ParsesAsJson(json)) << "the page could not read the list";

    EXPECT_EQ(BindSwitchProfile(R"(["2"])"), "");
    EXPECT_EQ(currentProfileIdx.load(), 2);
    EXPECT_EQ(autoClickIntervalMs.load(), 333);
    EXPECT_EQ(BindDeleteProfile(), "");
    EXPECT_EQ(Names(), (std::vector<std::string>{kDefaultProfileName, "Caf\xe9"}));
    EXPECT_EQ(BindSwitchProfile(R"(["1"])"), "");
    EXPECT_EQ(Profile(1).name, "Caf\xe9");
    EXPECT_TRUE(persisttest::ParsesAsJson(BindGetProfiles()));
}

TEST_F(Profiles, AddProfile) {
    const struct {
        const char* argument;
        bool recording;
        std::vector<std::string> names;
        int32_t current;
    } cases[] = {
        {R"(["Work"])", false, {kDefaultProfileName, "Second", "Third", "Work"}, 3},
        {R"([""])", false, {kDefaultProfileName, "Second", "Third"}, 1},
        {R"(["Work"])", true, {kDefaultProfileName, "Second", "Third"}, 1},
        {R"(["Second"])", false, {kDefaultProfileName, "Second", "Third", "Second"}, 3},
        {R"(["a\"b"])", false, {kDefaultProfileName, "Second", "Third", "a\\b"}, 3},
    };
    for (const auto& c : cases) {
        SetThree(1);
        autoClickIntervalMs.store(42);
        isRecording.store(c.recording);
        EXPECT_EQ(BindAddProfile(c.argument), "");
        EXPECT_EQ(Names(), c.names) << c.argument;
        EXPECT_EQ(currentProfileIdx.load(), c.current) << c.argument;
        // The new profile starts with the live settings, which stay as they are.
        if (c.names.size() == 4) EXPECT_EQ(Profile(3).settings, SerializeProfileSettings());
        EXPECT_EQ(autoClickIntervalMs.load(), 42);
    }
}

TEST_F(Profiles, DeleteProfile) {
    const struct {
        const char* note;
        int32_t current;
        bool recording;
        std::vector<std::string> names;
        int32_t newCurrent;
        int32_t liveAutoMs;  // -1: untouched (stays 42)
    } cases[] = {
        {"the last of three", 2, false, {kDefaultProfileName, "Second"}, 1, 222},
        {"the second of three", 1, false, {kDefaultProfileName, "Third"}, 1, 333},
        {"while recording", 2, true, {kDefaultProfileName, "Second", "Third"}, 2, -1},
    };
    for (const auto& c : cases) {
        SetThree(c.current);
        autoClickIntervalMs.store(42);
        isRecording.store(c.recording);
        EXPECT_EQ(BindDeleteProfile(), "");
        EXPECT_EQ(Names(), c.names) << c.note;
        EXPECT_EQ(currentProfileIdx.load(), c.newCurrent) << c.note;
        EXPECT_EQ(autoClickIntervalMs.load(), c.liveAutoMs < 0 ? 42 : c.liveAutoMs) << c.note;
    }
    isRecording.store(false);
    EXPECT_EQ(keySpamTargetCount.load(), 2) << "the line's target list 67|68 was applied";
    EXPECT_TRUE(keySpamChordMode.load());
}

TEST_F(Profiles, DeletingTheDefaultProfileClearsIt) {
    SetThree(0);
    autoClickIntervalMs.store(42);
    autoClickerButtonIdx.store(2);
    keySpamTargets[0].store(70);
    keySpamTargetCount.store(3);
    BindDeleteProfile();
    EXPECT_EQ(Names(), (std::vector<std::string>{kDefaultProfileName, "Second", "Third"}));
    EXPECT_EQ(currentProfileIdx.load(), 0);
    EXPECT_TRUE(Profile(0).events.empty());
    EXPECT_EQ(Profile(0).settings, kDefaultLine);
    EXPECT_EQ(autoClickIntervalMs.load(), 5);
    EXPECT_EQ(autoClickerButtonIdx.load(), 0);
    EXPECT_EQ(keySpamTargetCount.load(), 1);
    EXPECT_EQ(keySpamTargets[0].load(), 32);
}

TEST_F(Profiles, DeleteKeepsALoneProfileAndResetsToDefaultsForAnEmptyLine) {
    Set({MacroProfile{"Only", kLineB, {At(0)}}}, 0);
    BindDeleteProfile();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Only"}));
    EXPECT_EQ(Profile(0).events.size(), 1u);

    Set({MacroProfile{"Empty line", "", {}}, MacroProfile{"Gone", kLineB, {}}}, 1);
    autoClickIntervalMs.store(42);
    BindDeleteProfile();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Empty line"}));
    EXPECT_EQ(autoClickIntervalMs.load(), 5);
}

TEST_F(Profiles, SwitchProfile) {
    const struct {
        const char* argument;
        bool recording;
        int32_t current;
        int32_t liveAutoMs;  // -1: untouched (stays 42)
    } cases[] = {
        {R"(["2"])", false, 2, 333}, {"[1]", false, 1, 222},   {R"([" 1x"])", false, 1, 222}, {"[0]", false, 0, 111},
        {R"(["7"])", false, 0, -1},  {R"(["-1"])", false, 0, -1}, {R"(["abc"])", false, 0, -1}, {"[]", false, 0, -1},
        {R"(["2"])", true, 0, -1},
    };
    for (const auto& c : cases) {
        SetThree(0);
        autoClickIntervalMs.store(42);
        isRecording.store(c.recording);
        EXPECT_EQ(BindSwitchProfile(c.argument), "");
        EXPECT_EQ(currentProfileIdx.load(), c.current) << c.argument;
        EXPECT_EQ(autoClickIntervalMs.load(), c.liveAutoMs < 0 ? 42 : c.liveAutoMs) << c.argument;
    }
}

TEST_F(Profiles, SwitchingToAProfileWithoutSettingsRestoresTheDefaults) {
    Set({MacroProfile{kDefaultProfileName, kLineA, {}}, MacroProfile{"Blank", "", {}}}, 0);
    autoClickIntervalMs.store(42);
    BindSwitchProfile("[1]");
    EXPECT_EQ(currentProfileIdx.load(), 1);
    EXPECT_EQ(autoClickIntervalMs.load(), 5);
    EXPECT_EQ(Profile(1).settings, "") << "switching applies the line, it does not store one";
}

TEST_F(Profiles, ClearProfile) {
    for (bool recording : {false, true}) {
        SetThree(2);
        autoClickIntervalMs.store(42);
        isRecording.store(recording);
        EXPECT_EQ(BindClearProfile(), "");
        EXPECT_EQ(CurrentTimes().empty(), !recording);
        EXPECT_EQ(Profile(2).settings, recording ? kLineC : kDefaultLine);
        EXPECT_EQ(autoClickIntervalMs.load(), recording ? 42 : 5);
        EXPECT_EQ(Profile(1).events.size(), 1u) << "other profiles are untouched";
    }
}

TEST_F(Profiles, ARecordingThatStartsWhileAnOperationWaitsForTheLockIsLeftAlone) {
    // A recording starts under profileMutex (StartFreshRecording); an operation that tested
    // isRecording before it had the lock would then change the recording's profile.
    const struct {
        const char* name;
        std::function<void()> operation;
    } cases[] = {
        {"clear", [] { BindClearProfile(); }},
        {"delete", [] { BindDeleteProfile(); }},
        {"switch", [] { BindSwitchProfile("[0]"); }},
        {"add", [] { BindAddProfile("[\"New\"]"); }},
    };
    for (const auto& c : cases) {
        SetThree(2);
        std::thread waiting;
        {
            std::lock_guard<std::mutex> lock(profileMutex);
            waiting = std::thread(c.operation);
            // Time for the operation to reach the lock; a slower start only tests less.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            isRecording.store(true);
        }
        waiting.join();
        EXPECT_EQ(Names(), (std::vector<std::string>{kDefaultProfileName, "Second", "Third"})) << c.name;
        EXPECT_EQ(currentProfileIdx.load(), 2) << c.name;
        EXPECT_EQ(CurrentTimes(), (std::vector<double>{3, 4, 5})) << c.name;
        EXPECT_EQ(Profile(2).settings, kLineC) << c.name;
        isRecording.store(false);
    }
}

TEST_F(Profiles, DeleteEvent) {
    const struct {
        const char* argument;
        bool recording;
        std::vector<double> times;
        bool fileWritten;
    } cases[] = {
        {"[0]", false, {4, 5}, true},         {R"(["2"])", false, {3, 4}, true}, {R"(["99"])", false, {3, 4, 5}, true},
        {"[-1]", false, {3, 4, 5}, true},     {R"(["x"])", false, {3, 4, 5}, false},
        {"[0]", true, {3, 4, 5}, true},
    };
    for (const auto& c : cases) {
        SetThree(2);
        std::filesystem::remove(GetMacroEventsFilePath());
        isRecording.store(c.recording);
        EXPECT_EQ(BindDeleteEvent(c.argument), "");
        EXPECT_EQ(CurrentTimes(), c.times) << c.argument << (c.recording ? " recording" : "");
        EXPECT_EQ(EventFileWritten(), c.fileWritten) << c.argument;
        if (c.fileWritten) EXPECT_EQ(ReadFile(GetMacroEventsFilePath()), BuildMacroEventsJson());
    }
}

TEST_F(Profiles, UpdateEventTime) {
    const struct {
        const char* argument;
        bool recording;
        std::vector<double> times;
    } cases[] = {
        {R"(["2,1.5"])", false, {3, 4, 1.5}},   {R"(["0, -0.25 s"])", false, {-0.25, 4, 5}},
        {R"(["1,2e1"])", false, {3, 20, 5}},     {R"(["2"])", false, {3, 4, 5}},
        {R"(["2,abc"])", false, {3, 4, 5}},      {R"(["2,1.5,3"])", false, {3, 4, 5}},
        {R"(["3,1.5"])", false, {3, 4, 5}},      {R"(["-1,1.5"])", false, {3, 4, 5}},
        {R"(["x,1.5"])", false, {3, 4, 5}},      {R"(["2,nan"])", false, {3, 4, 5}},
        {R"(["2,inf"])", false, {3, 4, 5}},      {R"(["2,1e999"])", false, {3, 4, 5}},
        {R"(["2,1.5"])", true, {3, 4, 5}},
    };
    for (const auto& c : cases) {
        SetThree(2);
        std::filesystem::remove(GetMacroEventsFilePath());
        isRecording.store(c.recording);
        EXPECT_EQ(BindUpdateEventTime(c.argument), "");
        EXPECT_EQ(CurrentTimes(), c.times) << c.argument << (c.recording ? " recording" : "");
        EXPECT_TRUE(EventFileWritten()) << c.argument;
        EXPECT_EQ(ReadFile(GetMacroEventsFilePath()), BuildMacroEventsJson());
    }
}

TEST_F(Profiles, GetMacroEventsAnswersAndPublishesTheList) {
    SetThree(1);
    const std::string json = BindGetMacroEvents();
    EXPECT_EQ(json, R"j([{"id":0,"time":2.000000,"desc":"Keyboard VK: 65 (DOWN)"}])j");
    EXPECT_EQ(LoadMacroEventsFromFile(), json);
}

TEST_F(Profiles, GetMacroEventsWithARangeAnswersThoseRowsAndSaysWhenTheListIsUnchanged) {
    SetThree(2);  // "Third": events at 3, 4, 5
    const std::string first = BindGetMacroEvents(R"(["0,2"])");
    const size_t at = first.find("\"version\":\"");
    ASSERT_NE(at, std::string::npos) << first;
    const std::string version = first.substr(at + 11, 16);
    const std::string head = "{\"count\":3,\"version\":\"" + version + "\"";
    const std::string item3 = R"j({"id":0,"time":3.000000,"desc":"Keyboard VK: 65 (DOWN)"})j";
    const std::string item4 = R"j({"id":1,"time":4.000000,"desc":"Keyboard VK: 65 (DOWN)"})j";
    const std::string item5 = R"j({"id":2,"time":5.000000,"desc":"Keyboard VK: 65 (DOWN)"})j";
    EXPECT_EQ(first, head + ",\"first\":0,\"events\":[" + item3 + "," + item4 + "]}");
    EXPECT_EQ(LoadMacroEventsFromFile(), BuildMacroEventsJson()) << "the panels' file holds the whole list";
    const struct {
        std::string argument;
        std::string reply;
    } cases[] = {
        {"[\"1,5\"]", head + ",\"first\":1,\"events\":[" + item4 + "," + item5 + "]}"},
        {"[\"3,2\"]", head + ",\"first\":3,\"events\":[]}"},
        {"[\"0,0\"]", head + ",\"first\":0,\"events\":[]}"},
        {"[\"0,2," + version + "\"]", head + ",\"same\":true}"},
        {"[\"0,2,0000000000000000\"]", first},
        {"[\"0,2,xyz\"]", first},
        // Any other shape is the call without a range.
        {"[]", BuildMacroEventsJson()},
        {"[\"0\"]", BuildMacroEventsJson()},
        {"[\"-1,2\"]", BuildMacroEventsJson()},
        {"[\"a,2\"]", BuildMacroEventsJson()},
    };
    for (const auto& c : cases) EXPECT_EQ(BindGetMacroEvents(c.argument), c.reply) << c.argument;

    EXPECT_EQ(BindDeleteEvent(R"(["0"])"), "");
    const std::string after = BindGetMacroEvents("[\"0,2," + version + "\"]");
    EXPECT_EQ(after.find("\"same\""), std::string::npos) << "an edited list has another version: " << after;
    EXPECT_NE(after.find(std::string(",\"events\":[") + R"({"id":0,"time":4.000000)"), std::string::npos) << after;
    SetThree(0);
    std::filesystem::remove(GetMacroEventsFilePath());
    BindGetMacroEvents(R"(["0,1"])");
    EXPECT_EQ(LoadMacroEventsFromFile(), BuildMacroEventsJson()) << "a changed list is written for the panels";
}

TEST_F(Profiles, AutosaveWritesTheSessionEveryFiveSecondsUntilTheAppStops) {
    g_SessionStateFilePath = persisttest::ProcessHome().root + "/session.dat";
    SetThree(0);
    const auto start = Clock::now();
    std::thread autosave(SessionAutosaveThread);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_FALSE(std::filesystem::exists(g_SessionStateFilePath)) << "saved before 5 s";
    while (!std::filesystem::exists(g_SessionStateFilePath) && Clock::now() - start < std::chrono::seconds(30)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(std::filesystem::exists(g_SessionStateFilePath));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(4900));
    EXPECT_NE(ReadFile(g_SessionStateFilePath).find("PROFILE:Third\n"), std::string::npos);

    std::filesystem::remove(g_SessionStateFilePath);
    g_AppRunning.store(false);
    const auto stopAt = Clock::now();
    WakeSessionAutosave();
    autosave.join();
    EXPECT_LT(Clock::now() - stopAt, std::chrono::seconds(3));
    EXPECT_FALSE(std::filesystem::exists(g_SessionStateFilePath)) << "the autosave saved during the shut-down";
}

}  // namespace
