// The environment rules without a display: placement arithmetic, the instance lock across
// processes, the data folder, the autostart entry, the file shims and the recording doubles.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fake/FakePlatform.h"
#include "platform/mac/MacPlatform.h"

namespace {

std::string MakeTempDir() {
    char pattern[] = "/tmp/plm-platform-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

mode_t ModeOf(const std::string& path) {
    struct stat st{};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

ino_t InodeOf(const std::string& path) {
    struct stat st{};
    stat(path.c_str(), &st);
    return st.st_ino;
}

// A fresh HOME with no XDG overrides, for the folder and login-item tests.
class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        home = MakeTempDir();
        ASSERT_FALSE(home.empty());
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
        FakePlatformReset();
    }
    void TearDown() override { std::system(("rm -rf '" + home + "'").c_str()); }
    std::string home;
};

bool operator==(const ScreenRect& a, const ScreenRect& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

std::string Show(const std::optional<ScreenRect>& r) {
    if (!r) return "none";
    std::ostringstream out;
    out << r->x << "," << r->y << " " << r->w << "x" << r->h;
    return out.str();
}

// A 1440x900 primary screen with a 25-point top bar and a 70-point dock (visible bottom 830),
// and a 1920x1080 screen to its right, raised by 100.
const ScreenArea kPrimary{{0, 0, 1440, 900}, {0, 25, 1440, 805}};
const ScreenArea kRight{{1440, -100, 1920, 1080}, {1440, -100, 1920, 1080}};
const ScreenArea kLeft{{-1920, 0, 1920, 1080}, {-1920, 0, 1920, 1040}};

}  // namespace

TEST(WindowPlacement, RestoresOrRejectsSavedPlacementsOverTheScreens) {
    struct Case {
        const char* what;
        std::vector<ScreenArea> screens;
        int x, y, w, h;
        std::optional<ScreenRect> want;
    };
    const std::vector<ScreenArea> two{kPrimary, kRight};
    const std::vector<Case> cases = {
        {"inside stays unchanged", two, 100, 100, 420, 560, ScreenRect{100, 100, 420, 560}},
        {"corner 1 point left of the screen", two, -1, 100, 420, 560, ScreenRect{-1, 100, 420, 560}},
        {"corner 2 points left of the screen", two, -2, 100, 420, 560, std::nullopt},
        {"corner 1 point above the top", two, 100, -1, 420, 560, ScreenRect{100, -1, 420, 560}},
        {"corner 2 points above the top", two, 100, -2, 420, 560, std::nullopt},
        {"corner 1 point below the bottom moves up", two, 100, 900, 420, 560,
         ScreenRect{100, 270, 420, 560}},
        {"corner 2 points below the bottom", two, 100, 901, 420, 560, std::nullopt},
        {"too tall is cut and kept above the dock", two, 100, 100, 420, 5000,
         ScreenRect{100, 25, 420, 805}},
        {"too wide is cut to the visible width", two, 100, 100, 3000, 400,
         ScreenRect{100, 100, 1440, 400}},
        {"partly off the right edge keeps x", {kPrimary}, 1300, 100, 420, 560,
         ScreenRect{1300, 100, 420, 560}},
        {"on the second screen uses its area", two, 2000, -50, 420, 2000,
         ScreenRect{2000, -100, 420, 1080}},
        {"second screen disconnected", {kPrimary}, 2000, 100, 420, 560, std::nullopt},
        {"negative coordinates on a left screen", {kPrimary, kLeft}, -1000, 50, 420, 1200,
         ScreenRect{-1000, 0, 420, 1040}},
        {"zero width", two, 100, 100, 0, 560, std::nullopt},
        {"negative height", two, 100, 100, 420, -5, std::nullopt},
        {"no screens", {}, 100, 100, 420, 560, std::nullopt},
        {"extreme values do not wrap", two, INT_MAX, INT_MAX, INT_MAX, INT_MAX, std::nullopt},
        {"extreme negative values do not wrap", two, INT_MIN, INT_MIN, 420, 560, std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = RestoredWindowFrame(c.screens, c.x, c.y, c.w, c.h);
        EXPECT_EQ(Show(got), Show(c.want)) << c.what;
    }
}

TEST(WindowPlacement, ClampsResizesToTheVisibleHeightKeepingTheTopEdge) {
    struct Case {
        const char* what;
        ScreenRect frame;
        int decoW, decoH;
        ScreenRect visible;
        int w, h;
        std::optional<ScreenRect> want;
    };
    const ScreenRect frame{100, 100, 420, 588};
    const std::vector<Case> cases = {
        {"fits: top edge kept", frame, 0, 28, kPrimary.visible, 300, 200,
         ScreenRect{100, 100, 300, 228}},
        {"too tall: visible less 20 and the title bar, moved up", frame, 0, 28, kPrimary.visible,
         420, 5000, ScreenRect{100, 45, 420, 785}},
        {"width is not limited", frame, 0, 28, kPrimary.visible, 5000, 200,
         ScreenRect{100, 100, 5000, 228}},
        {"side decoration adds to the width", frame, 4, 28, kPrimary.visible, 300, 200,
         ScreenRect{100, 100, 304, 228}},
        {"low window moves up to keep its bottom visible", {100, 700, 420, 228}, 0, 28,
         kPrimary.visible, 420, 400, ScreenRect{100, 402, 420, 428}},
        {"no room left on the screen", frame, 0, 28, {0, 0, 800, 48}, 300, 200, std::nullopt},
        {"no screen at all", frame, 0, 28, {}, 300, 200, std::nullopt},
        {"zero width", frame, 0, 28, kPrimary.visible, 0, 200, std::nullopt},
        {"zero height", frame, 0, 28, kPrimary.visible, 300, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = ClampedResizeFrame(c.frame, c.decoW, c.decoH, c.visible, c.w, c.h);
        EXPECT_EQ(Show(got), Show(c.want)) << c.what;
    }
}

TEST(WindowPlacement, PicksTheScreenHoldingMostOfTheWindow) {
    const std::vector<ScreenArea> two{kPrimary, kRight};
    EXPECT_EQ(ScreenIndexForFrame(two, {1300, 0, 420, 400}), 1);  // 280 of 420 on the right
    EXPECT_EQ(ScreenIndexForFrame(two, {1200, 0, 420, 400}), 0);
    EXPECT_EQ(ScreenIndexForFrame(two, {9000, 9000, 10, 10}), 0);  // on none: the primary
    EXPECT_EQ(ScreenIndexForFrame({}, {0, 0, 10, 10}), -1);
}

TEST(ScreenOrigin, IsThePrimaryOutputWhenLitElseTheFirstLitOne) {
    struct Case {
        const char* what;
        std::vector<ScreenOutput> outputs;
        int x, y;
    };
    const ScreenOutput off{0, 0, false, false};
    const ScreenOutput left{0, 0, true, false}, right{1920, 0, true, false}, below{0, 1080, true, false};
    ScreenOutput primaryRight = right, primaryOff = off;
    primaryRight.primary = primaryOff.primary = true;
    const std::vector<Case> cases = {
        {"primary set", {left, primaryRight, below}, 1920, 0},
        {"primary set but switched off", {primaryOff, below, right}, 0, 1080},
        {"none set, the first one off", {off, right, below}, 1920, 0},
        {"none set, all lit", {below, right}, 0, 1080},
        {"none lit", {off, off}, 0, 0},
        {"no outputs", {}, 0, 0},
    };
    for (const Case& c : cases) {
        int x = -7, y = -7;
        ScreenOriginOf(c.outputs, x, y);
        EXPECT_EQ(x, c.x) << c.what;
        EXPECT_EQ(y, c.y) << c.what;
    }
}

TEST_F(TempHome, FakeWindowRoundTripsItsPlacementAndClampsResizes) {
    FakeScreens() = {kPrimary, kRight};
    FakeWindow window;
    window.frame = {200, 150, 420, 588};
    int x = 0, y = 0, w = 0, h = 0;
    bool zoomed = true;
    MacGetWindowPlacement(&window, x, y, w, h, zoomed);
    MacRestoreWindowPlacement(&window, x, y, w, h, zoomed);
    EXPECT_TRUE(window.frame == (ScreenRect{200, 150, 420, 588}));

    MacResizeWindowClamped(&window, 420, 5000);
    EXPECT_EQ(Show(window.frame), "200,45 420x785");

    int untouched = 7;
    MacGetWindowPlacement(nullptr, untouched, untouched, untouched, untouched, zoomed);
    EXPECT_EQ(untouched, 7);
}

TEST_F(TempHome, AlwaysOnTopBeforeTheMainWindowExistsDoesNothing) {
    FakeWindow window;
    g_MasterWindow = nullptr;
    PlatformApplyAlwaysOnTop(true);
    EXPECT_FALSE(window.onTop);
    g_MasterWindow = &window;
    PlatformApplyAlwaysOnTop(true);
    EXPECT_TRUE(window.onTop);
    g_MasterWindow = nullptr;
}

// ---- the single-instance lock ----

namespace {

// A child process that takes the lock, reports the answer on a pipe and then waits to be killed.
pid_t StartLockHolder(int& reportFd) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        char answer = MacAcquireSingleInstanceLock() ? '1' : '0';
        (void)!write(fds[1], &answer, 1);
        for (;;) pause();
    }
    close(fds[1]);
    reportFd = fds[0];
    return pid;
}

char ReadAnswer(int fd) {
    char answer = '?';
    if (read(fd, &answer, 1) != 1) answer = '?';
    close(fd);
    return answer;
}

}  // namespace

TEST_F(TempHome, InstanceLockIsExclusiveAcrossProcessesAndEndsWithItsHolder) {
    int report = -1;
    pid_t holder = StartLockHolder(report);
    ASSERT_GT(holder, 0);
    ASSERT_EQ(ReadAnswer(report), '1');

    EXPECT_FALSE(MacAcquireSingleInstanceLock());
    EXPECT_EQ(ModeOf(MacDataDir() + "/instance.lock"), 0600u);

    // A crash ends the lock too.
    kill(holder, SIGKILL);
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_TRUE(MacAcquireSingleInstanceLock());
    EXPECT_TRUE(MacAcquireSingleInstanceLock());
}

TEST_F(TempHome, InstanceLockThatCannotBeOpenedDoesNotBlockStarting) {
    // A "folder" that is a file: the lock file cannot be opened, even by root.
    const std::string notAFolder = home + "/plain-file";
    WriteFile(notAFolder, "x");
    EXPECT_TRUE(LockInstanceFile(notAFolder));
}

TEST(InstanceLock, FindsTheHolderOfTheFileInProcLocks) {
    const std::string locks =
        "1: POSIX  ADVISORY  WRITE 900 08:01:4242 0 EOF\n"
        "2: FLOCK  ADVISORY  WRITE 1234 fd:01:4242 0 EOF\n"
        "2: -> FLOCK  ADVISORY  WRITE 5678 fd:01:4242 0 EOF\n"
        "3: FLOCK  ADVISORY  WRITE 777 fd:01:99 0 EOF\n";
    EXPECT_EQ(LockHolderPid(locks, 0xfd, 0x01, 4242), 1234);
    EXPECT_EQ(LockHolderPid(locks, 0xfd, 0x01, 99), 777);
    EXPECT_EQ(LockHolderPid(locks, 0x08, 0x01, 4242), 0);  // only a POSIX lock there
    EXPECT_EQ(LockHolderPid("garbage\n\n", 0xfd, 0x01, 4242), 0);
}

// ---- the data folder ----

TEST_F(TempHome, DataFolderIsCreatedWithItsParentsAndMode0700) {
    const std::string dir = MacDataDir();
    EXPECT_EQ(dir, home + "/.local/share/Pelmora");
    EXPECT_EQ(ModeOf(dir), 0700u);
    EXPECT_EQ(MacDataDir(), dir);
}

TEST_F(TempHome, ExistingDataFolderIsNarrowedTo0700) {
    const std::string base = home + "/data";
    setenv("XDG_DATA_HOME", base.c_str(), 1);
    mkdir(base.c_str(), 0755);
    mkdir((base + "/Pelmora").c_str(), 0755);
    chmod((base + "/Pelmora").c_str(), 0755);
    EXPECT_EQ(MacDataDir(), base + "/Pelmora");
    EXPECT_EQ(ModeOf(base + "/Pelmora"), 0700u);
}

TEST_F(TempHome, DataFolderFollowsAnAbsoluteXdgDataHomeOnly) {
    setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(DataDirPathFromEnvironment(), "/srv/data/Pelmora");
    setenv("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ(DataDirPathFromEnvironment(), home + "/.local/share/Pelmora");
    setenv("XDG_DATA_HOME", "", 1);
    EXPECT_EQ(DataDirPathFromEnvironment(), home + "/.local/share/Pelmora");
}

// ---- the login item ----

TEST(LoginItem, ExecValueQuotesAndEscapesEveryReservedCharacter) {
    struct Case {
        std::string path, want;
    };
    const std::vector<Case> cases = {
        {"/usr/bin/pelmora", R"("/usr/bin/pelmora")"},
        {"/opt/My Apps/pelmora", R"("/opt/My Apps/pelmora")"},
        {R"(/opt/say "hi"/pelmora)", R"("/opt/say \\"hi\\"/pelmora")"},
        {R"(/opt/back\slash/pelmora)", R"("/opt/back\\\\slash/pelmora")"},
        {"/opt/$HOME/pelmora", R"("/opt/\\$HOME/pelmora")"},
        {"/opt/`id`/pelmora", R"("/opt/\\`id\\`/pelmora")"},
        {"/opt/100%/pel%fmora", R"("/opt/100%%/pel%%fmora")"},
        {"/opt/line\nbreak\tx", R"("/opt/line\nbreak\tx")"},
        {"/opt/it's;&|<>*?/p", R"("/opt/it's;&|<>*?/p")"},
    };
    for (const Case& c : cases) EXPECT_EQ(AutostartExecValue(c.path), c.want) << c.path;
}

TEST(LoginItem, EntryTextIsADesktopEntryForTheExecutable) {
    EXPECT_EQ(AutostartEntryText("/opt/Pelmora.app/Contents/MacOS/pelmora"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Pelmora\n"
              "Exec=\"/opt/Pelmora.app/Contents/MacOS/pelmora\"\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
}

TEST_F(TempHome, LoginItemIsWrittenOnceRewrittenAfterAnEditAndRemovedWhenOff) {
    const std::string exe = "/opt/My Apps/Pelmora.app/Contents/MacOS/pelmora";
    FakeSetBundle("org.pelmora.Test", "/opt/x/Resources", exe);
    const std::string path = home + "/.config/autostart/org.pelmora.Test.desktop";

    MacApplyLaunchAtLogin(false);  // nothing to remove
    EXPECT_FALSE(PlatformFileExists(path));

    MacApplyLaunchAtLogin(true);
    ASSERT_EQ(ReadFile(path), AutostartEntryText(exe));
    const ino_t first = InodeOf(path);
    MacApplyLaunchAtLogin(true);
    EXPECT_EQ(InodeOf(path), first) << "an equal entry is left untouched";

    WriteFile(path, "[Desktop Entry]\nExec=/somewhere/else\n");
    MacApplyLaunchAtLogin(true);
    EXPECT_EQ(ReadFile(path), AutostartEntryText(exe));
    for (const auto& entry : std::filesystem::directory_iterator(home + "/.config/autostart"))
        EXPECT_EQ(entry.path().filename().string(), "org.pelmora.Test.desktop") << "no temporary is left";

    PlatformApplyLaunchOnStartup(false);
    EXPECT_FALSE(PlatformFileExists(path));
}

TEST_F(TempHome, LoginItemNeedsABundleAndFollowsXdgConfigHome) {
    const std::string exe = "/opt/Pelmora.app/Contents/MacOS/pelmora";
    FakeSetBundle("", ".", exe);
    MacApplyLaunchAtLogin(true);
    EXPECT_FALSE(PlatformFileExists(home + "/.config/autostart"));

    setenv("XDG_CONFIG_HOME", (home + "/cfg").c_str(), 1);
    FakeSetBundle("org.pelmora.Test", ".", exe);
    MacApplyLaunchAtLogin(true);
    EXPECT_EQ(ReadFile(home + "/cfg/autostart/org.pelmora.Test.desktop"), AutostartEntryText(exe));
}

// ---- file shims ----

TEST_F(TempHome, FileShimsCopyDataOnlyAndReportFailures) {
    umask(022);
    const std::string src = home + "/src.txt", dst = home + "/dst.txt";
    WriteFile(src, "theme data");
    chmod(src.c_str(), 0700);
    WriteFile(dst, "a much longer older content that must not survive");

    EXPECT_TRUE(PlatformFileExists(src));
    EXPECT_TRUE(PlatformCopyFile(src, dst));
    EXPECT_EQ(ReadFile(dst), "theme data");
    const std::string fresh = home + "/fresh.txt";
    EXPECT_TRUE(PlatformCopyFile(src, fresh));
    EXPECT_EQ(ModeOf(fresh), 0644u) << "the source's mode is not copied";

    EXPECT_FALSE(PlatformCopyFile(src, src));
    EXPECT_EQ(ReadFile(src), "theme data") << "a copy onto itself keeps the data";
    EXPECT_FALSE(PlatformCopyFile(home + "/missing", dst));
    EXPECT_FALSE(PlatformCopyFile(src, home + "/no/such/folder/x"));

    EXPECT_TRUE(PlatformDeleteFile(dst));
    EXPECT_FALSE(PlatformFileExists(dst));
    EXPECT_FALSE(PlatformDeleteFile(dst));
    EXPECT_STREQ(PlatformPathSeparator(), "/");
}

// A file another program rewrites while it is read: what was read may mix two versions.
std::string g_ChangedWhileRead;                  // the file the read below changes
void (*g_ChangeWhileRead)(const std::string&);  // what it does to it after the first read

ssize_t ReadThenChange(int fd, void* buffer, size_t size) {
    const ssize_t n = read(fd, buffer, size);
    if (g_ChangeWhileRead) std::exchange(g_ChangeWhileRead, nullptr)(g_ChangedWhileRead);
    return n;
}

TEST_F(TempHome, ARegularFileThatChangesWhileItIsReadIsRefused) {
    const struct {
        const char* what;
        void (*change)(const std::string&);
        RegularFileRead expected;
    } cases[] = {
        {"unchanged", nullptr, RegularFileRead::kRead},
        {"grown", [](const std::string& path) { std::ofstream(path, std::ios::app) << " and more"; },
         RegularFileRead::kReadFailed},
        {"cut short", [](const std::string& path) { truncate(path.c_str(), 3); }, RegularFileRead::kReadFailed},
        {"rewritten in place, same size",
         [](const std::string& path) {
             const int fd = open(path.c_str(), O_WRONLY);
             ASSERT_EQ(pwrite(fd, "THEME", 5, 0), 5);
             close(fd);
         },
         RegularFileRead::kReadFailed},
    };
    const std::string path = home + "/theme.plmtheme";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path, "theme data");
        // An old time, so the rewrite shows however coarse the file system's clock.
        const timespec old[2] = {{1000, 0}, {1000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
        g_ChangedWhileRead = path;
        g_ChangeWhileRead = c.change;
        g_RegularFileRead = ReadThenChange;
        std::string text = "before";
        EXPECT_EQ(PlatformReadRegularFile(path, 1024, text), c.expected);
        EXPECT_EQ(text, c.expected == RegularFileRead::kRead ? "theme data" : "before");
        g_RegularFileRead = [](int fd, void* buffer, size_t size) { return read(fd, buffer, size); };
    }
}

// ---- texts ----

TEST(EnvironmentTexts, ResourceFolderComesFromTheBundleLayout) {
    EXPECT_EQ(BundleResourceDirFor("/opt/Pelmora.app/Contents/MacOS/pelmora"),
              "/opt/Pelmora.app/Contents/Resources");
    EXPECT_EQ(BundleResourceDirFor("/work/build/tests/MacPlatformTest"), "");
    EXPECT_EQ(BundleResourceDirFor("/Contents/MacOS/pelmora"), "");
    EXPECT_EQ(BundleResourceDirFor("/opt/Pelmora.app/Contents/MacOS/"), "");
    EXPECT_EQ(BundleResourceDirFor("/opt/Pelmora.app/Contents/MacOS/sub/pelmora"), "");
}

TEST(EnvironmentTexts, OnlyValidAbsoluteAddressesAreOpened) {
    struct Case {
        const char* url;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"https://pelmora.invalid/docs", true},
        {"https://example.invalid/a?b=c&d=%20e#top", true},
        {"mailto:someone@example.invalid", true},
        {"x-settings.pane:privacy", true},
        {"", false},
        {"pelmora.invalid/docs", false},
        {"-n https://x", false},
        {"https://pelmora.invalid/a b", false},
        {"https://pelmora.invalid/%zz", false},
        {"https://pelmora.invalid/%2", false},
        {"1http://x", false},
        {"https:", false},
        {"https://x/\"quoted\"", false},
        {"https://x/\n", false},
    };
    FakePlatformReset();
    for (const Case& c : cases) {
        EXPECT_EQ(IsOpenableUrl(c.url), c.ok) << c.url;
        MacOpenUrl(c.url);
    }
    std::vector<std::string> opened;
    for (const Case& c : cases)
        if (c.ok) opened.push_back(c.url);
    EXPECT_EQ(FakeOpenedUrls(), opened);
}

TEST(EnvironmentTexts, InvalidUtf8BecomesEmpty) {
    EXPECT_EQ(ValidUtf8OrEmpty("Profile \xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80"),
              "Profile \xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80");
    for (const char* bad : {"\xff", "a\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                            "\xe2\x82"})
        EXPECT_EQ(ValidUtf8OrEmpty(bad), "") << bad;
}

TEST(Dialogs, SavePanelAppendsTheMissingExtensionAndCancelGivesEmpty) {
    FakePlatformReset();
    FakeScriptSaveAnswer("/home/u/My macro");
    FakeScriptSaveAnswer("/home/u/done.PLMMACRO");
    FakeScriptSaveAnswer("/home/u/x.plmmacro.bak");
    EXPECT_EQ(MacChooseSaveFile("Default.plmmacro", "plmmacro"), "/home/u/My macro.plmmacro");
    EXPECT_EQ(MacChooseSaveFile("Default.plmmacro", "plmmacro"), "/home/u/done.PLMMACRO");
    EXPECT_EQ(MacChooseSaveFile("Default.plmmacro", "plmmacro"),
              "/home/u/x.plmmacro.bak.plmmacro");
    EXPECT_EQ(MacChooseSaveFile("Default.plmmacro", "plmmacro"), "");
    EXPECT_EQ(WithExtension("/dir.plmmacro/.plmmacro", "plmmacro"),
              "/dir.plmmacro/.plmmacro.plmmacro");

    MacChooseSaveFile("bad \xff name", "plmmacro");
    auto requests = FakeDialogRequests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].defaultName, "Default.plmmacro");
    EXPECT_EQ(requests[4].defaultName, "") << "a name that is not UTF-8 shows an empty field";
    EXPECT_EQ(MacChooseFileToOpen("plmtheme"), "");
}
