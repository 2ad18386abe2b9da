// SettingsLine, ProfileSettingsLine and KeySpamTargetList: writers, readers and their group rules.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <locale>
#include <string>
#include <vector>

#include "engine/AppState.h"
#include "persistence/SettingsLines.h"

namespace {

const char* const kDefaultLine =
    "0,0,0,5,0,0,1,10,0,0,0,1,1,1,1,0,1,0,500,119,118,0,117,0,0,0,5,1,10,120,32,32,0,0,0,121";
const char* const kDefaultProfileLine = "0,0,0,5,0,0,1,10,0,0,0,0,0,0,5,1,10,32,32,0";

std::string Join(const std::vector<std::string>& f) {
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) out += (i ? "," : "") + f[i];
    return out;
}

// A SettingsLine in which every field differs from its default (field 21 stays "0").
std::vector<std::string> OtherFields() {
    return {"1", "2", "3", "4", "2", "1", "0", "7", "1", "-40", "50", "0", "0", "0", "0", "1", "0.5", "1",
            "250", "65", "66", "0", "67", "5", "6", "7", "8", "0", "3", "68", "70", "70|71|72", "1", "1", "1", "69"};
}

std::vector<std::string> Fields(const std::string& line) { return SplitString(line, ','); }

std::vector<int32_t> Targets() {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < keySpamTargetCount.load(); ++i) out.push_back(keySpamTargets[i].load());
    return out;
}

TEST(SettingsLine, DefaultsWriteTheDefaultLinesAndReadBackUnchanged) {
    EXPECT_EQ(SerializeSettings(), kDefaultLine);
    EXPECT_EQ(SerializeProfileSettings(), kDefaultProfileLine);
    DeserializeSettings(kDefaultLine);
    EXPECT_EQ(SerializeSettings(), kDefaultLine);
    DeserializeProfileSettings(kDefaultProfileLine);
    EXPECT_EQ(SerializeSettings(), kDefaultLine);
}

TEST(SettingsLine, EveryFieldRoundTrips) {
    std::string line = Join(OtherFields());
    DeserializeSettings(line);
    EXPECT_EQ(SerializeSettings(), line);
    EXPECT_EQ(autoClickFixedX.load(), -40);
    EXPECT_EQ(fPlaybackSpeed.load(), 0.5f);
    EXPECT_EQ(Targets(), (std::vector<int32_t>{70, 71, 72}));
    EXPECT_TRUE(g_HoldModeAuto.load());
    EXPECT_EQ(vkUnlock.load(), 69);
    EXPECT_EQ(SerializeProfileSettings(), "1,2,3,4,2,1,0,7,1,-40,50,5,6,7,8,0,3,70,70|71|72,1");
    DeserializeSettings(kDefaultLine);
    EXPECT_EQ(SerializeSettings(), kDefaultLine);
}

// Where each setting lives in the SettingsLine.
struct IntAt {
    size_t field;
    std::atomic<int32_t>* setting;
};
struct BoolAt {
    size_t field;
    std::atomic<bool>* setting;
};
const IntAt kSettingsLineInts[] = {
    {0, &autoClickIntervalHours}, {1, &autoClickIntervalMins}, {2, &autoClickIntervalSecs},
    {3, &autoClickIntervalMs},    {4, &autoClickerButtonIdx},  {5, &autoClickClickType},
    {6, &autoClickRepeatMode},    {7, &autoClickRepeatTimes},  {8, &autoClickLocationMode},
    {9, &autoClickFixedX},        {10, &autoClickFixedY},      {18, &iLoopIntervalMs},
    {19, &vkRecord},              {20, &vkPlay},               {22, &vkAutoClicker},
    {23, &keySpamIntervalHours},  {24, &keySpamIntervalMins},  {25, &keySpamIntervalSecs},
    {26, &keySpamIntervalMs},     {27, &keySpamRepeatMode},    {28, &keySpamRepeatTimes},
    {29, &vkKeySpamHotkey},       {30, &vkKeySpamTarget},      {35, &vkUnlock},
};
const BoolAt kSettingsLineBools[] = {
    {11, &bRecordMouseMovement}, {12, &bRecordMouseClicks}, {13, &bRecordMouseScroll},
    {14, &bRecordKeyboard},      {15, &bUseRelativeMouse},  {17, &bLoopSequence},
    {32, &keySpamChordMode},     {33, &g_HoldModeAuto},     {34, &g_HoldModeKeySpam},
};

// Every integer field its own value (none a default), the speed and the list values of their
// own, and the booleans all "0" but the one at field `on`, so that swapping any two fields of
// a kind, in the writer or in the reader, shows.
std::vector<std::string> DistinctFields(size_t on) {
    std::vector<std::string> f(36, "0");
    for (const IntAt& i : kSettingsLineInts)
        f[i.field] = std::to_string(i.field % 2 ? -int(300 + i.field) : int(300 + i.field));
    f[16] = "0.25";
    f[31] = "401|402|403";
    for (const BoolAt& b : kSettingsLineBools) f[b.field] = b.field == on ? "1" : "0";
    return f;
}

TEST(SettingsLine, EveryFieldRoundTripsThroughItsOwnSetting) {
    for (const BoolAt& hot : kSettingsLineBools) {
        SCOPED_TRACE(hot.field);
        const std::vector<std::string> f = DistinctFields(hot.field);
        DeserializeSettings(Join(f));
        EXPECT_EQ(SerializeSettings(), Join(f));
        for (const IntAt& i : kSettingsLineInts) EXPECT_EQ(std::to_string(i.setting->load()), f[i.field]) << i.field;
        for (const BoolAt& b : kSettingsLineBools) EXPECT_EQ(b.setting->load(), b.field == hot.field) << b.field;
        EXPECT_EQ(fPlaybackSpeed.load(), 0.25f);
        EXPECT_EQ(Targets(), (std::vector<int32_t>{401, 402, 403}));
        std::vector<std::string> profile(f.begin(), f.begin() + 11);
        profile.insert(profile.end(), f.begin() + 23, f.begin() + 29);
        profile.insert(profile.end(), f.begin() + 30, f.begin() + 33);
        EXPECT_EQ(SerializeProfileSettings(), Join(profile));
    }
    DeserializeSettings(kDefaultLine);
    EXPECT_EQ(SerializeSettings(), kDefaultLine);
}

TEST(SettingsLine, SpeedUsesDefaultStreamFormattingInTheCLocale) {
    struct Case {
        float speed;
        const char* text;
    } cases[] = {{1.0f, "1"}, {0.5f, "0.5"}, {1.0f / 3.0f, "0.333333"}, {2e6f, "2e+06"}};
    try {
        std::locale::global(std::locale("de_DE.UTF-8"));
    } catch (const std::exception&) {
        // Without the locale the C-locale result is still checked.
    }
    for (const Case& c : cases) {
        fPlaybackSpeed = c.speed;
        EXPECT_EQ(Fields(SerializeSettings())[16], c.text);
    }
    std::locale::global(std::locale::classic());
}

TEST(SettingsLine, EmptyTargetListStillWritesThirtySixFieldsAndReadsBackEmpty) {
    DeserializeKeySpamTargetList("");
    std::string line = SerializeSettings();
    std::vector<std::string> f = Fields(line);
    ASSERT_EQ(f.size(), 36u);
    EXPECT_EQ(f[31], "");
    DeserializeSettings(kDefaultLine);
    ASSERT_EQ(keySpamTargetCount.load(), 1);
    DeserializeSettings(line);
    EXPECT_EQ(keySpamTargetCount.load(), 0) << "not the single vkKeySpamTarget";
}

TEST(SettingsLine, ShortLinesApplyOnlyWhatTheyHold) {
    std::vector<std::string> other = OtherFields();
    // 22 fields: nothing changes.
    DeserializeSettings(Join({other.begin(), other.begin() + 22}));
    EXPECT_EQ(SerializeSettings(), kDefaultLine);
    // 23 fields: group A, then a list of just vkKeySpamTarget (still 32) with chord off.
    DeserializeKeySpamTargetList("1|2|3");
    keySpamChordMode = true;
    DeserializeSettings(Join({other.begin(), other.begin() + 23}));
    EXPECT_EQ(autoClickIntervalHours.load(), 1);
    EXPECT_EQ(vkAutoClicker.load(), 67);
    EXPECT_EQ(keySpamIntervalMins.load(), 0) << "group B needs 31 fields";
    EXPECT_EQ(Targets(), (std::vector<int32_t>{32}));
    EXPECT_FALSE(keySpamChordMode.load());
    EXPECT_FALSE(g_HoldModeAuto.load());
    // 31 fields: group B too, and the list follows the new vkKeySpamTarget.
    DeserializeSettings(Join({other.begin(), other.begin() + 31}));
    EXPECT_EQ(keySpamIntervalHours.load(), 5);
    EXPECT_EQ(vkKeySpamHotkey.load(), 68);
    EXPECT_EQ(Targets(), (std::vector<int32_t>{70}));
    // 35 fields: hold modes but not the unlock key.
    DeserializeSettings(Join({other.begin(), other.begin() + 35}));
    EXPECT_TRUE(g_HoldModeKeySpam.load());
    EXPECT_EQ(vkUnlock.load(), 121);
}

TEST(SettingsLine, BadNumberEndsOnlyItsGroup) {
    struct Case {
        const char* name;
        size_t field;
        const char* text;
        // expected after reading OtherFields() with the one field replaced:
        int32_t secs;          // field 2
        int32_t buttonIdx;     // field 4
        float speed;           // field 16
        int32_t loopMs;        // field 18
        int32_t vkAuto;        // field 22
        int32_t keySpamHours;  // field 23
        int32_t keySpamMs;     // field 26
        int32_t vkUnlockAfter; // field 35
    } cases[] = {
        {"field 3 has no number", 3, "x", 3, 0, 1.0f, 500, 117, 5, 8, 69},
        {"field 16 has no number", 16, "", 3, 2, 1.0f, 500, 117, 5, 8, 69},
        {"field 16 with a suffix", 16, "1.5x", 3, 2, 1.5f, 250, 67, 5, 8, 69},
        {"speed 0 is stored", 16, "0", 3, 2, 0.0f, 250, 67, 5, 8, 69},
        {"negative speed is stored", 16, "-2", 3, 2, -2.0f, 250, 67, 5, 8, 69},
        {"infinite speed is stored", 16, "inf", 3, 2, std::numeric_limits<float>::infinity(), 250, 67, 5, 8, 69},
        {"speed out of float range", 16, "1e40", 3, 2, 1.0f, 500, 117, 5, 8, 69},
        {"integer out of range", 22, "2147483648", 3, 2, 0.5f, 250, 117, 5, 8, 69},
        {"group B stops", 24, "-", 3, 2, 0.5f, 250, 67, 5, 5, 69},
        {"bad unlock key kept", 35, "F10", 3, 2, 0.5f, 250, 67, 5, 8, 121},
    };
    for (const Case& c : cases) {
        DeserializeSettings(kDefaultLine);
        std::vector<std::string> f = OtherFields();
        f[c.field] = c.text;
        DeserializeSettings(Join(f));
        EXPECT_EQ(autoClickIntervalSecs.load(), c.secs) << c.name;
        EXPECT_EQ(autoClickerButtonIdx.load(), c.buttonIdx) << c.name;
        EXPECT_EQ(fPlaybackSpeed.load(), c.speed) << c.name;
        EXPECT_EQ(iLoopIntervalMs.load(), c.loopMs) << c.name;
        EXPECT_EQ(vkAutoClicker.load(), c.vkAuto) << c.name;
        EXPECT_EQ(keySpamIntervalHours.load(), c.keySpamHours) << c.name;
        EXPECT_EQ(keySpamIntervalMs.load(), c.keySpamMs) << c.name;
        EXPECT_EQ(vkUnlock.load(), c.vkUnlockAfter) << c.name;
        EXPECT_EQ(Targets(), (std::vector<int32_t>{70, 71, 72})) << c.name;
    }
}

TEST(SettingsLine, EverySpeedTheWriterWritesReadsBackWithTheFieldsAfterIt) {
    // Speeds playback cannot use are kept as they are; tiny ones are printed with six digits
    // below the smallest normal float and must still read back.
    const float speeds[] = {0.0f,
                            -2.0f,
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            1.1754944e-38f,
                            std::numeric_limits<float>::min(),
                            std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::max()};
    for (float speed : speeds) {
        DeserializeSettings(Join(OtherFields()));
        fPlaybackSpeed = speed;
        const std::string line = SerializeSettings();
        DeserializeSettings(kDefaultLine);
        DeserializeSettings(line);
        EXPECT_EQ(SerializeSettings(), line) << speed;
        EXPECT_EQ(vkUnlock.load(), 69) << speed;
        EXPECT_EQ(std::isnan(fPlaybackSpeed.load()), std::isnan(speed)) << speed;
    }
}

TEST(KeySpamTargetList, SkipsBadItemsAndKeepsAtMost256) {
    DeserializeKeySpamTargetList("65|word|66||-3x");
    EXPECT_EQ(Targets(), (std::vector<int32_t>{65, 66, -3}));
    EXPECT_EQ(SerializeKeySpamTargetList(), "65|66|-3");

    std::string many;
    for (int i = 0; i < 300; ++i) many += std::to_string(1000 + i) + "|";
    DeserializeKeySpamTargetList(many);
    ASSERT_EQ(keySpamTargetCount.load(), 256);
    EXPECT_EQ(keySpamTargets[255].load(), 1255);

    DeserializeKeySpamTargetList("7");
    EXPECT_EQ(Targets(), (std::vector<int32_t>{7}));
    EXPECT_EQ(keySpamTargets[1].load(), 1001) << "entries past the count keep their values";
    DeserializeKeySpamTargetList("");
    EXPECT_EQ(keySpamTargetCount.load(), 0);
    EXPECT_EQ(SerializeKeySpamTargetList(), "");
}

TEST(ProfileSettingsLine, ReadsGroupsInOrderAndStopsAtABadNumber) {
    DeserializeProfileSettings("1,2,3,4,2,1,0,7,1,-40,50,5,6,7,8,0,3,70,70|71,1");
    EXPECT_EQ(SerializeProfileSettings(), "1,2,3,4,2,1,0,7,1,-40,50,5,6,7,8,0,3,70,70|71,1");

    // A bad field 16 keeps vkKeySpamTarget, the list and the chord.
    DeserializeProfileSettings("9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,bad,80,80|81,0");
    EXPECT_EQ(autoClickIntervalHours.load(), 9);
    EXPECT_EQ(keySpamRepeatMode.load(), 9);
    EXPECT_EQ(keySpamRepeatTimes.load(), 3);
    EXPECT_EQ(vkKeySpamTarget.load(), 70);
    EXPECT_EQ(Targets(), (std::vector<int32_t>{70, 71}));
    EXPECT_TRUE(keySpamChordMode.load());

    // 17 fields: nothing; 18 fields: a list of just the new first target, chord off.
    DeserializeProfileSettings("0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0");
    EXPECT_EQ(autoClickIntervalHours.load(), 9);
    DeserializeProfileSettings("0,0,0,5,0,0,1,10,0,0,0,0,0,0,5,1,10,90");
    EXPECT_EQ(Targets(), (std::vector<int32_t>{90}));
    EXPECT_FALSE(keySpamChordMode.load());
}

TEST(ProfileSettingsLine, EveryFieldRoundTripsThroughItsOwnSetting) {
    std::atomic<int32_t>* const ints[] = {
        &autoClickIntervalHours, &autoClickIntervalMins, &autoClickIntervalSecs, &autoClickIntervalMs,
        &autoClickerButtonIdx,   &autoClickClickType,    &autoClickRepeatMode,   &autoClickRepeatTimes,
        &autoClickLocationMode,  &autoClickFixedX,       &autoClickFixedY,       &keySpamIntervalHours,
        &keySpamIntervalMins,    &keySpamIntervalSecs,   &keySpamIntervalMs,     &keySpamRepeatMode,
        &keySpamRepeatTimes,     &vkKeySpamTarget,
    };
    for (bool chord : {true, false}) {
        std::vector<std::string> f;
        for (size_t i = 0; i < 18; ++i) f.push_back(std::to_string(i % 2 ? -int(500 + i) : int(500 + i)));
        f.push_back("601|602");
        f.push_back(chord ? "1" : "0");
        DeserializeProfileSettings(Join(f));
        EXPECT_EQ(SerializeProfileSettings(), Join(f));
        for (size_t i = 0; i < 18; ++i) EXPECT_EQ(std::to_string(ints[i]->load()), f[i]) << i;
        EXPECT_EQ(Targets(), (std::vector<int32_t>{601, 602}));
        EXPECT_EQ(keySpamChordMode.load(), chord);
    }
}

TEST(ProfileSettingsFromMacroSettingsLine, TakesWholeGroupsOnlyAndChangesNothingLive) {
    std::vector<std::string> other = OtherFields();
    EXPECT_EQ(ProfileSettingsFromMacroSettingsLine(Join(other)), "1,2,3,4,2,1,0,7,1,-40,50,5,6,7,8,0,3,70,70|71|72,1");

    std::vector<std::string> suffixed = other;
    suffixed[5] = "5abc";
    EXPECT_EQ(ProfileSettingsFromMacroSettingsLine(Join(suffixed)),
              "0,0,0,5,0,0,1,10,0,0,0,5,6,7,8,0,3,70,70|71|72,1")
        << "a field with letters after its digits keeps the live auto-clicker part";
    suffixed[5] = std::string("5\0junk", 6);
    suffixed[26] = std::string("8\0", 2);
    EXPECT_EQ(ProfileSettingsFromMacroSettingsLine(Join(suffixed)),
              "0,0,0,5,0,0,1,10,0,0,0,0,0,0,5,1,10,32,70|71|72,1")
        << "a NUL byte after the digits is text after the digits too";

    std::vector<std::string> badKeySpam = other;
    badKeySpam[30] = "";
    badKeySpam[29] = "hotkey fields are never taken";
    EXPECT_EQ(ProfileSettingsFromMacroSettingsLine(Join(badKeySpam)),
              "1,2,3,4,2,1,0,7,1,-40,50,0,0,0,5,1,10,32,70|71|72,1");

    EXPECT_EQ(ProfileSettingsFromMacroSettingsLine(Join({other.begin(), other.begin() + 23})),
              "1,2,3,4,2,1,0,7,1,-40,50,0,0,0,5,1,10,32,32,0");
    EXPECT_EQ(ProfileSettingsFromMacroSettingsLine("1,2,3"), kDefaultProfileLine);
    std::vector<std::string> chordWord = other;
    chordWord[32] = "true";
    EXPECT_EQ(Fields(ProfileSettingsFromMacroSettingsLine(Join(chordWord)))[19], "0");

    EXPECT_EQ(SerializeSettings(), kDefaultLine) << "live settings unchanged";
}

TEST(ProfileSettingsFromMacroSettingsLine, KeepsAnEmptyLiveListAsAnEmptyField) {
    DeserializeKeySpamTargetList("");
    EXPECT_EQ(ProfileSettingsFromMacroSettingsLine("1,2,3"), "0,0,0,5,0,0,1,10,0,0,0,0,0,0,5,1,10,32,,0");
}

TEST(ResetSpammerKeySpamDefaults, ResetsOnlyThePerProfileSettings) {
    DeserializeSettings(Join(OtherFields()));
    ResetSpammerKeySpamDefaults();
    EXPECT_EQ(SerializeProfileSettings(), kDefaultProfileLine);
    EXPECT_EQ(vkRecord.load(), 65);
    EXPECT_EQ(fPlaybackSpeed.load(), 0.5f);
    EXPECT_TRUE(g_HoldModeAuto.load());
    EXPECT_EQ(keySpamTargets[1].load(), 71);
}

TEST(SnapshotActiveProfileSettings, StoresIntoTheCurrentProfileOnlyWithAValidIndex) {
    profiles = {MacroProfile{"a", "", {}}, MacroProfile{"b", "", {}}};
    currentProfileIdx = 1;
    SnapshotActiveProfileSettings();
    EXPECT_EQ(profiles[0].settings, "");
    EXPECT_EQ(profiles[1].settings, kDefaultProfileLine);
    for (int32_t bad : {2, -1}) {
        currentProfileIdx = bad;
        autoClickIntervalMs = 99;
        SnapshotActiveProfileSettings();
        EXPECT_EQ(profiles[0].settings, "");
        EXPECT_EQ(profiles[1].settings, kDefaultProfileLine);
    }
}

}  // namespace
