#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <map>
#include <string>
#include <thread>

#include "platform/fake/FakeKeys.h"
#include "platform/mac/MacKeys.h"

namespace {

std::string NameOffUiThread(int vk) {
    std::string name;
    std::thread([&] { name = MacKeyName(vk); }).join();
    return name;
}

TEST(MacKeyLookups, MapBothWaysWithTheFirstPairWinning) {
    struct Case {
        int keyCode;
        int vk;
    };
    for (Case c : {Case{56, 160}, {59, 162}, {58, 164}, {114, 45}, {71, 12}, {0, 65}, {50, 192}, {10, 226},
                   {63, 0}, {76, 0}, {200, 0}, {128, 0}, {127, 0}, {-1, 0}}) {
        EXPECT_EQ(MacKeyCodeToVk(c.keyCode), c.vk) << "key code " << c.keyCode;
    }
    struct VkCase {
        int vk;
        int keyCode;
    };
    for (VkCase c : {VkCase{16, 56}, {160, 56}, {17, 59}, {18, 58}, {47, 114}, {144, 71}, {20, 57}, {131, 90},
                     {132, -1}, {135, -1}, {1, -1}, {5, -1}, {0, -1}, {255, -1}, {256, -1}, {-5, -1}}) {
        EXPECT_EQ(VkToMacKeyCode(c.vk), c.keyCode) << "vk " << c.vk;
    }
}

TEST(MacKeyLookups, EveryKeyCodeWithAVkMapsBackToItself) {
    int paired = 0;
    for (int keyCode = 0; keyCode < 128; ++keyCode) {
        int vk = MacKeyCodeToVk(keyCode);
        if (vk == 0) continue;
        ++paired;
        EXPECT_EQ(VkToMacKeyCode(vk), keyCode) << "key code " << keyCode;
    }
    EXPECT_GT(paired, 100);
}

TEST(MacKeyLookups, CapsLockAndModifierMasks) {
    EXPECT_TRUE(MacIsCapsLockKey(57));
    EXPECT_FALSE(MacIsCapsLockKey(56));
    std::map<int, uint64_t> masks = {{54, 0x10}, {55, 0x08}, {56, 0x02}, {57, 0}, {58, 0x20},
                                     {59, 0x01}, {60, 0x04}, {61, 0x40}, {62, 0x2000}, {63, 0}, {53, 0}, {-1, 0}};
    for (auto [keyCode, mask] : masks) EXPECT_EQ(MacModifierDeviceMask(keyCode), mask) << keyCode;
}

TEST(MacKeyNames, FollowTheRulesInOrderOnAUsLayout) {
    struct Case {
        int vk;
        const char* name;
    };
    for (Case c : {Case{1, "Left Mouse"}, {2, "Right Mouse"}, {4, "Middle Mouse"}, {5, "Mouse 4 (Side)"},
                   {6, "Mouse 5 (Side)"}, {3, "Key[3]"}, {0, "Key[0]"}, {192, "`"}, {130, "F19"}, {135, "F24"},
                   {112, "F1"}, {96, "Num 0"}, {105, "Num 9"}, {108, "Key[108]"}, {16, "Shift"}, {160, "Shift"},
                   {92, "Right Command"}, {91, "Command"}, {45, "Help"}, {47, "Help"}, {12, "Clear"},
                   {144, "Clear"}, {8, "Delete"}, {46, "Forward Delete"}, {13, "Return"}, {32, "Space"},
                   {9, "Tab"}, {106, "Num *"}, {175, "Volume Up"}, {65, "A"}, {55, "7"}, {222, "'"},
                   {220, "Backslash"}, {186, ";"}, {300, "Key[300]"}, {-4, "Key[-4]"}}) {
        EXPECT_EQ(MacKeyName(c.vk), c.name) << "vk " << c.vk;
        EXPECT_EQ(GetKeyName(c.vk), c.name) << "vk " << c.vk;
    }
}

TEST(MacKeyNames, LayoutTextIsUpperCasedOrRejected) {
    struct Case {
        const char* text;  // what the key in the position of the US "A" types
        const char* name;
    };
    for (Case c : {Case{"q", "Q"}, {"\xC3\xA9", "\xC3\x89"}, {"\xD1\x84", "\xD0\xA4"}, {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                   {"\xC3\x9F", "SS"}, {"\xEF\xAC\x81", "FI"},
                   {"", "A"}, {" ", "A"}, {"\t", "A"}, {"\"", "A"}, {"\\", "A"}, {"a b", "A"}, {"abcde", "A"},
                   {"\xFF", "A"}, {"\xC3", "A"}, {"\x7F", "\x7F"}}) {
        std::string text = c.text;
        FakeSetKeyboardLayout([text](int keyCode) { return keyCode == 0 ? text : std::string(); });
        EXPECT_EQ(MacKeyName(65), c.name) << "layout text " << c.text;
    }
}

TEST(MacKeyNames, OffTheUiThreadUseTheCacheAndItsRefreshes) {
    FakeSetKeyboardLayout([](int keyCode) { return keyCode == 0 ? "q" : keyCode == 41 ? "m" : ""; });
    EXPECT_EQ(NameOffUiThread(186), ";") << "before the cache is filled";
    EXPECT_EQ(NameOffUiThread(81), "Q");
    EXPECT_EQ(NameOffUiThread(65), "A");

    MacKeysWatchLayout();
    EXPECT_EQ(NameOffUiThread(65), "Q");
    EXPECT_EQ(NameOffUiThread(186), "M");

    FakeSetKeyboardLayout([](int keyCode) { return keyCode == 0 ? "\xD1\x84" : ""; });
    EXPECT_EQ(NameOffUiThread(65), "\xD0\xA4");
    EXPECT_EQ(NameOffUiThread(186), ";");
}

// Layouts from the system's XKB data, read as the X layer reads them: level 0 of the group.
class XkbLayoutNames : public ::testing::Test {
protected:
    void TearDown() override {
        if (keymap_) xkb_keymap_unref(keymap_);
        if (context_) xkb_context_unref(context_);
    }

    void UseLayout(const char* layout) {
        context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        ASSERT_NE(context_, nullptr);
        xkb_rule_names names{"evdev", "pc105", layout, "", ""};
        keymap_ = xkb_keymap_new_from_names(context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        ASSERT_NE(keymap_, nullptr) << layout;
        xkb_keymap* keymap = keymap_;
        FakeSetKeyboardLayout([keymap](int keyCode) -> std::string {
            // The few macOS key codes used here, with their evdev X keycodes.
            static const std::map<int, int> kXKeycodes = {{0, 38},  {6, 52},  {12, 24}, {16, 29}, {19, 11},
                                                          {20, 12}, {24, 21}, {27, 20}, {33, 34}, {41, 47}, {42, 51},
                                                          {46, 58}, {47, 60}, {50, 49}};
            auto it = kXKeycodes.find(keyCode);
            if (it == kXKeycodes.end()) return "";
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap, it->second, 0, 0, &syms) < 1) return "";
            char text[16] = {};
            if (xkb_keysym_to_utf8(syms[0], text, sizeof text) <= 0) return "";
            return text;
        });
    }

    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
};

TEST_F(XkbLayoutNames, FrenchNamesKeysByWhatTheyType) {
    UseLayout("fr");
    EXPECT_EQ(MacKeyName(65), "Q");
    EXPECT_EQ(MacKeyName(81), "A");
    EXPECT_EQ(MacKeyName(90), "W");
    EXPECT_EQ(MacKeyName(186), "M");
    EXPECT_EQ(MacKeyName(50), "\xC3\x89") << "e acute, upper-cased";
    EXPECT_EQ(MacKeyName(51), "3") << "a double quote is rejected";
    EXPECT_EQ(MacKeyName(190), ":");
}

TEST_F(XkbLayoutNames, GermanSwapsYAndZAndFallsBackOnDeadKeys) {
    UseLayout("de");
    EXPECT_EQ(MacKeyName(89), "Z");
    EXPECT_EQ(MacKeyName(90), "Y");
    EXPECT_EQ(MacKeyName(186), "\xC3\x96");
    EXPECT_EQ(MacKeyName(219), "\xC3\x9C");
    EXPECT_EQ(MacKeyName(189), "SS") << "the sharp s has a two-letter upper case";
    EXPECT_EQ(MacKeyName(187), "=") << "a dead key types no text";
}

TEST_F(XkbLayoutNames, RussianGivesCyrillicNamesAndKeepsTheFixedRules) {
    UseLayout("ru");
    EXPECT_EQ(MacKeyName(65), "\xD0\xA4");
    EXPECT_EQ(MacKeyName(81), "\xD0\x99");
    EXPECT_EQ(MacKeyName(190), "\xD0\xAE");
    EXPECT_EQ(MacKeyName(220), "Backslash");
    EXPECT_EQ(MacKeyName(192), "`");
    MacKeysWatchLayout();
    EXPECT_EQ(NameOffUiThread(65), "\xD0\xA4");
}

}  // namespace
