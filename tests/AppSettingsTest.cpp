// Application settings: the file, the loader's rules and the five bindings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/AppState.h"
#include "persistence/AppSettings.h"
#include "persistence/StateFiles.h"
#include "platform/fake/FakePlatform.h"
#include "platform/mac/MacPlatform.h"
#include "support/PersistenceSupport.h"

namespace {

const char kDefaultJson[] =
    "{\"alwaysOnTop\":false,\"launchOnStartup\":false,\"startMinimized\":false,\"hotkeysEnabled\":true,"
    "\"hotkeyLock\":true,\"stopToolsWithMacro\":true,\"disableAnimations\":false,\"showWarnings\":true,"
    "\"seenWarnings\":[],\"minimizedPanels\":[],\"panelOrder\":[]}";

const char kDefaultFile[] =
    "alwaysOnTop=0\nlaunchOnStartup=0\nstartMinimized=0\nhotkeysEnabled=1\nhotkeyLockOn=1\n"
    "stopToolsWithMacro=1\ndisableAnimations=0\nshowWarnings=1\nseenWarnings=\nminimizedPanels=\n"
    "panelOrder=\nwindowX=0\nwindowY=0\nwindowWidth=420\nwindowHeight=560\nwindowMaximized=0\n";

void ResetGlobals() {
    g_AlwaysOnTop = g_LaunchOnStartup = g_StartMinimized = g_DisableAnimations = false;
    g_ShowWarnings = true;
    g_SeenWarningIds.clear();
    g_MinimizedPanels.clear();
    g_PanelOrder.clear();
    g_SavedWindowX = g_SavedWindowY = 0;
    g_SavedWindowWidth = 420;
    g_SavedWindowHeight = 560;
    g_SavedMaximized = g_HasSavedWindowPos = false;
    g_HotkeysEnabled = g_HotkeyLockEnabled = g_StopToolsWithMacro = true;
}

std::string Args(const std::string& value) { return "[\"" + value + "\"]"; }

class AppSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = persisttest::ProcessHome().root;
        ResetGlobals();
        path_ = GetAppSettingsFilePath();
        ASSERT_EQ(path_.rfind(home_, 0), 0u) << "the data folder must follow the test's home";
        RemoveFile();
    }
    void TearDown() override { RemoveFile(); }

    void WriteFile(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    bool FileExists() { return PlatformFileExists(path_); }
    void RemoveFile() { PlatformDeleteFile(path_); }

    std::string home_;
    std::string path_;
};

TEST_F(AppSettingsTest, DefaultsAreWrittenAndReportedExactly) {
    LoadAppSettings();  // no file: the defaults stay
    EXPECT_EQ(BindGetAppSettings(), kDefaultJson);
    EXPECT_FALSE(g_HasSavedWindowPos);
    SaveAppSettings();
    EXPECT_EQ(ReadFile(path_), kDefaultFile);
}

TEST_F(AppSettingsTest, EverySettingSurvivesASaveAndLoad) {
    g_AlwaysOnTop = g_LaunchOnStartup = g_StartMinimized = g_DisableAnimations = true;
    g_ShowWarnings = false;
    g_HotkeysEnabled = g_HotkeyLockEnabled = g_StopToolsWithMacro = false;
    g_SeenWarningIds = {"zeta", "alpha"};
    g_MinimizedPanels = {"panel-tracker", "panel-ui"};
    g_PanelOrder = {"panel-tracker", "panel-ui", "panel-keyspam"};
    g_SavedWindowX = -1200;
    g_SavedWindowY = 35;
    g_SavedWindowWidth = 640;
    g_SavedWindowHeight = 700;
    g_SavedMaximized = true;
    SaveAppSettings();
    const std::string saved = BindGetAppSettings();

    ResetGlobals();
    LoadAppSettings();
    EXPECT_EQ(BindGetAppSettings(), saved);
    EXPECT_EQ(saved,
              "{\"alwaysOnTop\":true,\"launchOnStartup\":true,\"startMinimized\":true,\"hotkeysEnabled\":false,"
              "\"hotkeyLock\":false,\"stopToolsWithMacro\":false,\"disableAnimations\":true,\"showWarnings\":false,"
              "\"seenWarnings\":[\"alpha\",\"zeta\"],\"minimizedPanels\":[\"panel-tracker\",\"panel-ui\"],"
              "\"panelOrder\":[\"panel-tracker\",\"panel-ui\",\"panel-keyspam\"]}");
    EXPECT_TRUE(g_HasSavedWindowPos);
    EXPECT_EQ(g_SavedWindowX, -1200);
    EXPECT_EQ(g_SavedWindowY, 35);
    EXPECT_EQ(g_SavedWindowWidth, 640);
    EXPECT_EQ(g_SavedWindowHeight, 700);
    EXPECT_TRUE(g_SavedMaximized);
}

TEST_F(AppSettingsTest, LoaderSkipsBadLinesAndKeepsDefaults) {
    struct Case {
        const char* file;
        bool hasPos;
        int x, y, w, h;
        const char* json;  // nullptr: the defaults
    };
    const Case cases[] = {
        {"windowX=12\n", true, 12, 0, 420, 560, nullptr},
        {"windowX=abc\nwindowY=7\n", false, 0, 7, 420, 560, nullptr},
        {"windowX=99999999999\n", false, 0, 0, 420, 560, nullptr},
        {"windowX= -5px\nwindowWidth=+300\nwindowHeight=\n", true, -5, 0, 300, 560, nullptr},
        {"no equals sign\nunknown=1\nalwaysOnTop=true\nshowWarnings=yes\r\n", false, 0, 0, 420, 560,
         "{\"alwaysOnTop\":false,\"launchOnStartup\":false,\"startMinimized\":false,\"hotkeysEnabled\":true,"
         "\"hotkeyLock\":true,\"stopToolsWithMacro\":true,\"disableAnimations\":false,\"showWarnings\":false,"
         "\"seenWarnings\":[],\"minimizedPanels\":[],\"panelOrder\":[]}"},
        {"alwaysOnTop=1\nalwaysOnTop=0\nhotkeyLockOn=0\nhotkeyLock=1\n", false, 0, 0, 420, 560,
         "{\"alwaysOnTop\":false,\"launchOnStartup\":false,\"startMinimized\":false,\"hotkeysEnabled\":true,"
         "\"hotkeyLock\":false,\"stopToolsWithMacro\":true,\"disableAnimations\":false,\"showWarnings\":true,"
         "\"seenWarnings\":[],\"minimizedPanels\":[],\"panelOrder\":[]}"},
        {"seenWarnings=b,,a\nminimizedPanels=panel-ui,panel-bogus\npanelOrder=panel-profile,,panel-ui\n", false, 0,
         0, 420, 560,
         "{\"alwaysOnTop\":false,\"launchOnStartup\":false,\"startMinimized\":false,\"hotkeysEnabled\":true,"
         "\"hotkeyLock\":true,\"stopToolsWithMacro\":true,\"disableAnimations\":false,\"showWarnings\":true,"
         "\"seenWarnings\":[\"a\",\"b\"],\"minimizedPanels\":[\"panel-ui\"],"
         "\"panelOrder\":[\"panel-profile\",\"panel-ui\"]}"},
        // A refused order keeps the earlier one; an empty seen list empties it; a broken id is dropped.
        {"panelOrder=panel-ui\npanelOrder=panel-ui,panel-ui\nseenWarnings=x\nseenWarnings=\n"
         "minimizedPanels=panel-ui\nminimizedPanels=\n",
         false, 0, 0, 420, 560,
         "{\"alwaysOnTop\":false,\"launchOnStartup\":false,\"startMinimized\":false,\"hotkeysEnabled\":true,"
         "\"hotkeyLock\":true,\"stopToolsWithMacro\":true,\"disableAnimations\":false,\"showWarnings\":true,"
         "\"seenWarnings\":[],\"minimizedPanels\":[],\"panelOrder\":[\"panel-ui\"]}"},
        {"seenWarnings=ok,bad\"quote,back\\slash\n", false, 0, 0, 420, 560,
         "{\"alwaysOnTop\":false,\"launchOnStartup\":false,\"startMinimized\":false,\"hotkeysEnabled\":true,"
         "\"hotkeyLock\":true,\"stopToolsWithMacro\":true,\"disableAnimations\":false,\"showWarnings\":true,"
         "\"seenWarnings\":[\"ok\"],\"minimizedPanels\":[],\"panelOrder\":[]}"},
        // An id that is not UTF-8 is kept, and the page gets U+FFFD for its bad byte.
        {"seenWarnings=ok,caf\xe9\n", false, 0, 0, 420, 560,
         "{\"alwaysOnTop\":false,\"launchOnStartup\":false,\"startMinimized\":false,\"hotkeysEnabled\":true,"
         "\"hotkeyLock\":true,\"stopToolsWithMacro\":true,\"disableAnimations\":false,\"showWarnings\":true,"
         "\"seenWarnings\":[\"caf\xef\xbf\xbd\",\"ok\"],\"minimizedPanels\":[],\"panelOrder\":[]}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ResetGlobals();
        WriteFile(c.file);
        LoadAppSettings();
        EXPECT_EQ(g_HasSavedWindowPos, c.hasPos);
        EXPECT_EQ(g_SavedWindowX, c.x);
        EXPECT_EQ(g_SavedWindowY, c.y);
        EXPECT_EQ(g_SavedWindowWidth, c.w);
        EXPECT_EQ(g_SavedWindowHeight, c.h);
        EXPECT_EQ(BindGetAppSettings(), c.json ? c.json : kDefaultJson);
    }
}

TEST_F(AppSettingsTest, SetAppSettingAppliesTwoFieldArgumentsOnly) {
    struct Case {
        const char* value;
        bool writes;
        const char* fileLine;  // a line the rewritten file must hold
    };
    const Case cases[] = {
        {"alwaysOnTop,1", true, "alwaysOnTop=1\n"},
        {"alwaysOnTop,true", true, "alwaysOnTop=0\n"},
        {"stopToolsWithMacro,0", true, "stopToolsWithMacro=0\n"},
        {"min:panel-ui,1", true, "minimizedPanels=panel-ui\n"},
        {"min:panel-bogus,1", true, "minimizedPanels=\n"},
        {"someOtherKey,1", true, "alwaysOnTop=0\n"},
        {"alwaysOnTop", false, nullptr},
        {"alwaysOnTop,1,1", false, nullptr},
        {"", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ResetGlobals();
        RemoveFile();
        EXPECT_EQ(BindSetAppSetting(Args(c.value)), "");
        EXPECT_EQ(FileExists(), c.writes);
        if (c.fileLine) EXPECT_NE(ReadFile(path_).find(c.fileLine), std::string::npos);
        if (!c.writes) EXPECT_EQ(BindGetAppSettings(), kDefaultJson);
    }
}

TEST_F(AppSettingsTest, ChangingTheHotkeyLockUnlocksTheHotkeys) {
    for (const char* value : {"hotkeyLock,1", "hotkeyLock,0"}) {
        SCOPED_TRACE(value);
        g_HotkeysUnlocked = false;
        BindSetAppSetting(Args(value));
        EXPECT_EQ(g_HotkeyLockEnabled.load(), value[11] == '1');
        EXPECT_TRUE(g_HotkeysUnlocked.load());
        EXPECT_NE(ReadFile(path_).find(std::string("hotkeyLockOn=") + value[11] + "\n"), std::string::npos);
    }
    BindSetAppSetting(Args("min:panel-tracker,1"));
    BindSetAppSetting(Args("min:panel-tracker,0"));
    EXPECT_TRUE(g_MinimizedPanels.empty());
}

TEST_F(AppSettingsTest, PanelOrderIsRefusedWholeOnAnUnknownOrRepeatedId) {
    g_PanelOrder = {"panel-ui"};
    for (const char* bad : {"panel-ui,panel-ui", "panel-ui,panel-x", "PANEL-UI"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(BindSetPanelOrder(Args(bad)), "");
        EXPECT_FALSE(FileExists());
        EXPECT_EQ(g_PanelOrder, std::vector<std::string>{"panel-ui"});
    }
    BindSetPanelOrder(Args("panel-tracker,panel-ui,panel-spammer,panel-keyspam,panel-profile"));
    EXPECT_EQ(g_PanelOrder.size(), 5u);
    EXPECT_NE(ReadFile(path_).find("panelOrder=panel-tracker,panel-ui,panel-spammer,panel-keyspam,panel-profile\n"),
              std::string::npos);
    RemoveFile();
    BindSetPanelOrder(Args(""));
    EXPECT_TRUE(g_PanelOrder.empty());
    EXPECT_TRUE(FileExists());
}

TEST_F(AppSettingsTest, SeenWarningsAreSortedWrittenOnceAndSplitAtCommasOnReload) {
    BindMarkWarningSeen(Args("zz-last"));
    BindMarkWarningSeen(Args("aa-first"));
    EXPECT_NE(BindGetAppSettings().find("\"seenWarnings\":[\"aa-first\",\"zz-last\"]"), std::string::npos);

    RemoveFile();
    BindMarkWarningSeen(Args("aa-first"));  // already seen: nothing is written
    BindMarkWarningSeen(Args(""));
    BindMarkWarningSeen("[\"back\\\\slash\"]");
    EXPECT_FALSE(FileExists());

    BindMarkWarningSeen(Args("one,two"));
    ResetGlobals();
    LoadAppSettings();
    EXPECT_EQ(g_SeenWarningIds, (std::set<std::string>{"aa-first", "one", "two", "zz-last"}));
}

TEST_F(AppSettingsTest, WindowLevelAndLoginItemFollowTheirOptions) {
    FakePlatformReset();
    FakeSetBundle("org.pelmora.Test", home_, home_ + "/pelmora");
    FakeWindow window;
    g_MasterWindow = &window;
    BindSetAppSetting(Args("alwaysOnTop,1"));
    EXPECT_TRUE(window.onTop);
    BindSetAppSetting(Args("alwaysOnTop,0"));
    EXPECT_FALSE(window.onTop);
    g_MasterWindow = nullptr;

    const std::string entry = AutostartEntryPath("org.pelmora.Test");
    BindSetAppSetting(Args("launchOnStartup,1"));
    EXPECT_TRUE(g_LaunchOnStartup);
    EXPECT_TRUE(PlatformFileExists(entry));
    BindSetAppSetting(Args("launchOnStartup,0"));
    EXPECT_FALSE(PlatformFileExists(entry));
}

TEST_F(AppSettingsTest, ResetHotkeysRestoresTheFunctionKeysWithoutWriting) {
    vkRecord = vkPlay = vkAutoClicker = vkKeySpamHotkey = vkUnlock = 65;
    EXPECT_EQ(BindResetHotkeys(), "");
    EXPECT_EQ(vkRecord.load(), 119);
    EXPECT_EQ(vkPlay.load(), 118);
    EXPECT_EQ(vkAutoClicker.load(), 117);
    EXPECT_EQ(vkKeySpamHotkey.load(), 120);
    EXPECT_EQ(vkUnlock.load(), 121);
    EXPECT_FALSE(FileExists());
}

}  // namespace
