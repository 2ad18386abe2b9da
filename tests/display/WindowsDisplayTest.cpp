// Window operations, lifecycle notices and the X-backed environment checks on a private Xvfb,
// with openbox where a window manager is needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include "platform/linux/MacFolderWatch.h"
#include "platform/mac/MacPlatform.h"
#include "support/TestWindows.h"
#include "support/XServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a wait for something that should happen may take on a loaded machine.
constexpr std::chrono::seconds kPatience{20};

// Runs the GTK main context until done() holds or the timeout passes.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// Runs the GTK main context until value() has kept one value for 300 ms (whatever was on its way
// has arrived), kPatience at most; false when it was still changing then.
bool PumpUntilSteady(const std::function<std::string()>& value) {
    std::string last = value();
    auto since = Clock::now();
    return PumpUntil([&] {
        std::string now = value();
        if (now != last) {
            last = now;
            since = Clock::now();
        }
        return Clock::now() - since >= std::chrono::milliseconds(300);
    }, kPatience);
}

Window XidOf(GtkWindow* window) {
    return gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
}

// The atoms of a window's _NET_WM_STATE, read on a connection of the test's own.
std::vector<std::string> WmState(Window xid) {
    std::vector<std::string> names;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return names;
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, xid, XInternAtom(display, "_NET_WM_STATE", False), 0, 64,
                           False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            char* name = XGetAtomName(display, atoms[i]);
            if (name) names.push_back(name);
            XFree(name);
        }
    }
    if (data) XFree(data);
    XCloseDisplay(display);
    return names;
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

struct Placement {
    int x = 0, y = 0, w = 0, h = 0;
    bool zoomed = false;
};

Placement Read(GtkWindow* window) {
    Placement p;
    MacGetWindowPlacement(window, p.x, p.y, p.w, p.h, p.zoomed);
    return p;
}

std::string Show(const Placement& p) {
    return std::to_string(p.x) + "," + std::to_string(p.y) + " " + std::to_string(p.w) + "x" +
           std::to_string(p.h);
}

// Pumps until the window's placement shows as wanted; false when it does not within kPatience.
bool PumpUntilPlaced(GtkWindow* window, const std::string& wanted) {
    return PumpUntil([&] { return Show(Read(window)) == wanted; }, kPatience);
}

constexpr const char* kChildFlag = "--plm-windows-child";

// This executable started again in a child's part (RunChild, from main); passFd, when given, is
// its descriptor 3. The test process has threads (the web engine's among them), so the forked
// child only sets up its descriptors and starts the executable.
pid_t StartChild(const std::string& part, int passFd = -1) {
    static const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string flag = kChildFlag, name = part;
    char* argv[] = {const_cast<char*>(self.c_str()), flag.data(), name.data(), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        if (passFd >= 0 && dup2(passFd, 3) < 0) _exit(126);
        execv(argv[0], argv);
        _exit(127);
    }
    return pid;
}

// A second start of the application: it tries the instance lock and activates the holder. Its
// exit status (0: it saw the lock held), or -1.
int RunSecondStart() {
    const pid_t pid = StartChild("second-start");
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class WindowsDisplay : public ::testing::Test {
protected:
    void Start(bool withWindowManager) {
        ASSERT_TRUE(StartTestXServer(server, withWindowManager));
        MacSelectX11Backend();
        gtk_init();
    }
    void TearDown() override { StopTestXServer(server); }

    // A plain window, shown and (with a window manager) decorated, once its placement has
    // settled.
    GtkWindow* ShowWindow(int w, int h) {
        GtkWindow* window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(window, w, h);
        gtk_window_present(window);
        EXPECT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }, kPatience));
        EXPECT_TRUE(PumpUntilSteady([&] { return Show(Read(window)); }));
        return window;
    }

    // In a fresh temporary home (pattern is filled in): the X server, then this process takes the
    // instance lock and shows a window.
    void StartHolder(bool withWindowManager, char* pattern, GtkWindow*& ours) {
        ASSERT_NE(mkdtemp(pattern), nullptr);
        setenv("HOME", pattern, 1);
        unsetenv("XDG_DATA_HOME");
        ASSERT_TRUE(StartTestXServer(server, withWindowManager));
        ASSERT_TRUE(MacAcquireSingleInstanceLock());
        MacSelectX11Backend();
        gtk_init();
        ours = ShowWindow(300, 200);
    }

    TestXServer server;
};

}  // namespace

TEST_F(WindowsDisplay, PlacementIsSavedAndRestoredWithTheWindowManager) {
    Start(true);
    GtkWindow* first = ShowWindow(420, 560);
    MacRestoreWindowPlacement(first, 150, 120, 500, 400, false);
    EXPECT_TRUE(PumpUntilPlaced(first, "150,120 500x400")) << Show(Read(first));
    // Once everything GTK and the window manager had on the way has arrived.
    EXPECT_TRUE(PumpUntilSteady([&] { return Show(Read(first)); }));
    const Placement saved = Read(first);
    EXPECT_EQ(Show(saved), "150,120 500x400") << "GTK kept the restored frame";

    // A new window restores what the first one saved.
    GtkWindow* second = ShowWindow(300, 300);
    MacRestoreWindowPlacement(second, saved.x, saved.y, saved.w, saved.h, saved.zoomed);
    EXPECT_TRUE(PumpUntilPlaced(second, Show(saved))) << Show(Read(second));

    // Off every screen: ignored. Too tall for the 1024-point screen: cut to it.
    MacRestoreWindowPlacement(second, 5000, 5000, 500, 400, false);
    EXPECT_EQ(Show(Read(second)), Show(saved));
    MacRestoreWindowPlacement(second, 40, 30, 500, 3000, false);
    EXPECT_TRUE(PumpUntil([&] { return Read(second).h == 1024 && Read(second).y == 0; }, kPatience))
        << Show(Read(second));

    // Resizing keeps the top edge; it starts from the frame the window has.
    MacRestoreWindowPlacement(second, 40, 30, 500, 400, false);
    ASSERT_TRUE(PumpUntilPlaced(second, "40,30 500x400")) << Show(Read(second));
    MacResizeWindowClamped(second, 320, 200);
    EXPECT_TRUE(PumpUntil([&] { return Read(second).h < 400; }, kPatience)) << Show(Read(second));
    Placement resized = Read(second);
    EXPECT_EQ(resized.y, 30);
    EXPECT_EQ(resized.x, 40);
    EXPECT_GT(resized.h, 200) << "the frame includes the title bar";
    EXPECT_LT(resized.h, 300);

    int untouched = -7;
    bool zoomed = true;
    MacGetWindowPlacement(nullptr, untouched, untouched, untouched, untouched, zoomed);
    MacRestoreWindowPlacement(nullptr, 1, 1, 100, 100, false);
    EXPECT_EQ(untouched, -7);
}

TEST_F(WindowsDisplay, PlacementRestoredBeforeTheWindowIsShownHoldsOnceItMaps) {
    Start(true);
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 420, 560);
    MacRestoreWindowPlacement(window, 150, 120, 500, 400, false);
    gtk_window_present(window);
    PumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }, kPatience);
    EXPECT_TRUE(PumpUntil([&] { return Show(Read(window)) == "150,120 500x400"; },
                          kPatience))
        << Show(Read(window));

    // A zoomed placement still maps zoomed.
    GtkWindow* zoomed = GTK_WINDOW(gtk_window_new());
    MacRestoreWindowPlacement(zoomed, 150, 120, 500, 400, true);
    gtk_window_present(zoomed);
    EXPECT_TRUE(PumpUntil([&] { return Read(zoomed).zoomed && Read(zoomed).w > 1000; },
                          kPatience))
        << Show(Read(zoomed));
}

TEST_F(WindowsDisplay, AlwaysOnTopSetsTheAboveStateAndClearsIt) {
    Start(true);
    GtkWindow* window = ShowWindow(300, 200);
    const Window xid = XidOf(window);
    MacSetAlwaysOnTop(window, true);
    EXPECT_TRUE(PumpUntil([&] { return Contains(WmState(xid), "_NET_WM_STATE_ABOVE"); },
                          kPatience));
    MacSetAlwaysOnTop(window, false);
    EXPECT_TRUE(PumpUntil([&] { return !Contains(WmState(xid), "_NET_WM_STATE_ABOVE"); },
                          kPatience));

    // Asked before the window is shown, it holds once the window maps.
    GtkWindow* later = GTK_WINDOW(gtk_window_new());
    MacSetAlwaysOnTop(later, true);
    gtk_window_present(later);
    PumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(later)); }, kPatience);
    const Window laterXid = XidOf(later);
    EXPECT_TRUE(PumpUntil([&] { return Contains(WmState(laterXid), "_NET_WM_STATE_ABOVE"); },
                          kPatience));
    MacSetAlwaysOnTop(nullptr, true);
}

TEST_F(WindowsDisplay, FindsTheClientWindowAtAPointAndBringsWindowsToTheFront) {
    Start(true);
    GtkWindow* back = ShowWindow(300, 300);
    GtkWindow* front = ShowWindow(300, 300);
    MacRestoreWindowPlacement(back, 100, 100, 300, 300, false);
    MacRestoreWindowPlacement(front, 200, 200, 300, 300, false);
    MacBringToFront(front);
    EXPECT_TRUE(PumpUntil([&] {
        return MacWindowNumberAt(250, 250) == static_cast<int64_t>(XidOf(front)) &&
               MacWindowNumberAt(150, 150) == static_cast<int64_t>(XidOf(back));
    }, kPatience));
    std::atomic<int64_t> atOverlap{0};
    // Any thread may ask.
    std::thread([&] { atOverlap = MacWindowNumberAt(250, 250); }).join();
    EXPECT_EQ(atOverlap.load(), static_cast<int64_t>(XidOf(front)));
    EXPECT_EQ(MacWindowNumberAt(150, 150), static_cast<int64_t>(XidOf(back)));
    EXPECT_EQ(MacWindowNumberAt(1200, 1000), 0);

    MacBringToFront(back);
    EXPECT_TRUE(PumpUntil([&] { return MacWindowNumberAt(250, 250) ==
                                       static_cast<int64_t>(XidOf(back)); },
                          kPatience));
    MacMiniaturize(back);
    EXPECT_TRUE(PumpUntil([&] { return Contains(WmState(XidOf(back)), "_NET_WM_STATE_HIDDEN"); },
                          kPatience));
    MacBringToFront(nullptr);
    MacMiniaturize(nullptr);
}

TEST_F(WindowsDisplay, WithoutAWindowManagerWindowsStillMoveAndNothingFails) {
    Start(false);
    GtkWindow* window = ShowWindow(300, 200);
    MacRestoreWindowPlacement(window, 60, 70, 400, 300, false);
    ASSERT_TRUE(PumpUntilPlaced(window, "60,70 400x300")) << Show(Read(window));
    MacSetAlwaysOnTop(window, true);
    MacBringToFront(window);
    MacMiniaturize(window);
    MacResizeWindowClamped(window, 200, 5000);
    // No decoration: the content may be the screen's height less 20, moved up to fit.
    EXPECT_TRUE(PumpUntilPlaced(window, "60,20 200x1004")) << Show(Read(window));
    EXPECT_EQ(MacWindowNumberAt(100, 100), static_cast<int64_t>(XidOf(window)));
}

TEST_F(WindowsDisplay, GeometryChangesAndClosingReachTheGeometryHook) {
    Start(true);
    GtkWindow* window = ShowWindow(300, 200);
    int geometry = 0;
    auto nothing = [] {};
    MacInstallLifecycleHooks(window, [&] { ++geometry; }, nothing, nothing);
    MacRestoreWindowPlacement(window, 300, 200, 400, 300, false);
    EXPECT_TRUE(PumpUntil([&] { return geometry > 0; }, kPatience));
    // A move comes as several notices: the close is looked for once the last has come.
    EXPECT_TRUE(PumpUntilSteady([&] { return std::to_string(geometry); }));
    geometry = 0;
    gtk_window_close(window);
    EXPECT_TRUE(PumpUntil([&] { return geometry > 0; }, kPatience));
}

TEST_F(WindowsDisplay, SigtermReachesTheWillTerminateHookOnceThenTheProcessExits) {
    ASSERT_TRUE(StartTestXServer(server, false));
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const pid_t child = StartChild("sigterm", fds[1]);
    ASSERT_GT(child, 0);
    close(fds[1]);
    std::string got;
    char c;
    while (read(fds[0], &c, 1) == 1) got += c;
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(got, "T");
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(WindowsDisplay, PermissionsFollowTheXExtensions) {
    unsetenv("DISPLAY");
    EXPECT_FALSE(MacAccessibilityTrusted());
    EXPECT_FALSE(MacListenEventAllowed());
    Start(false);
    EXPECT_TRUE(MacAccessibilityTrusted());
    EXPECT_TRUE(MacListenEventAllowed());
    EXPECT_TRUE(MacRequestListenEvent());
}

TEST_F(WindowsDisplay, DoubleClickIntervalFollowsTheGtkSettingFromAnyThread) {
    Start(false);
    std::atomic<double> seen{0};
    std::thread([&] { seen = MacDoubleClickInterval(); }).join();
    EXPECT_GT(seen.load(), 0.0);
    g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 250, nullptr);
    EXPECT_TRUE(PumpUntil([] {
        double value = 0;
        std::thread([&] { value = MacDoubleClickInterval(); }).join();
        return value > 0.2499 && value < 0.2501;
    }, kPatience));
}

TEST_F(WindowsDisplay, DoubleClickIntervalIsReadOnTheUiThreadOnly) {
    Start(false);
    g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 250, nullptr);
    // While the UI thread is not iterating, another thread gets the cached value: GtkSettings
    // is never touched off the UI thread.
    double first = 0, second = 0;
    std::thread([&] {
        first = MacDoubleClickInterval();
        second = MacDoubleClickInterval();
    }).join();
    EXPECT_DOUBLE_EQ(first, 0.4);
    EXPECT_DOUBLE_EQ(second, 0.4);
    EXPECT_TRUE(PumpUntil([] { return std::fabs(MacDoubleClickInterval() - 0.25) < 1e-9; },
                          kPatience));
}

// ---- Linux calls that need no display but are only linked here ----

namespace {

// The inotify descriptors this process holds.
std::set<int> InotifyFds() {
    std::set<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == "anon_inode:inotify" && !error)
            fds.insert(std::stoi(entry.path().filename().string()));
    }
    return fds;
}

// The inotify descriptor that start() opened and kept, or -1.
int WatchDescriptorOf(const std::function<void()>& start) {
    const std::set<int> before = InotifyFds();
    start();
    for (int fd : InotifyFds())
        if (!before.count(fd)) return fd;
    return -1;
}

// True while a thread of this process named thread is running or ready to run.
bool ThreadRuns(const std::string& thread) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || name != thread) continue;
        std::ifstream statFile(task.path() / "stat");
        std::string stat;
        std::getline(statFile, stat);
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'R') return true;
    }
    return false;
}

// Waits until a watch has reported all it will for what was done so far: no events wait on its
// descriptor, its thread is not running and reports() has not moved, for ten looks in a row.
bool AwaitQuietWatch(int fd, const std::string& thread, const std::function<size_t()>& reports) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    size_t last = reports();
    for (int still = 0; Clock::now() < deadline;) {
        int queued = 0;
        if (ioctl(fd, FIONREAD, &queued) != 0) return false;
        const bool runs = ThreadRuns(thread);
        const size_t now = reports();
        still = queued == 0 && !runs && now == last ? still + 1 : 0;
        if (still == 10) return true;
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

TEST(FolderWatch, ReportsChangesOfTheFolderOnItsOwnThread) {
    char pattern[] = "/tmp/plm-watch-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    std::atomic<int> calls{0};
    std::atomic<bool> otherThread{false};
    const auto testThread = std::this_thread::get_id();
    const int fd = WatchDescriptorOf([&] {
        MacWatchDirectory(dir, [&] {
            otherThread = std::this_thread::get_id() != testThread;
            ++calls;
        });
    });
    ASSERT_GE(fd, 0);
    MacWatchDirectory(dir + "/missing", [] { FAIL() << "a missing folder is not watched"; });
    const auto reports = [&] { return static_cast<size_t>(calls.load()); };
    std::ofstream(dir + "/theme.plmtheme") << "{}";
    // The create and the close may come in one batch or two: the removal is looked for only once
    // both have been reported.
    ASSERT_TRUE(AwaitQuietWatch(fd, "PLM dir watch", reports));
    EXPECT_GT(calls.load(), 0);
    EXPECT_TRUE(otherThread.load());
    const int before = calls;
    unlink((dir + "/theme.plmtheme").c_str());
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (calls == before && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(calls.load(), before) << "a removal is reported too";
    rmdir(dir.c_str());
}

// A pop-out panel follows the state files through this watch: it must outlive the data folder
// being removed and made again, and say so for every file when it watches again.
TEST(FolderFilesWatch, WatchesTheFolderAgainWhenItIsMadeAgain) {
    char pattern[] = "/tmp/plm-watch-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern, dir = root + "/Pelmora";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    // The watch lasts for the process: what it reports into outlives the test.
    struct Reports {
        std::mutex mutex;
        std::vector<std::string> names;
    };
    const auto reports = std::make_shared<Reports>();
    bool started = false;
    const int fd = WatchDescriptorOf([&] {
        started = MacWatchFolderFiles(dir, {"status.txt", "theme.txt"}, [reports](const std::string& name) {
            std::lock_guard<std::mutex> lock(reports->mutex);
            reports->names.push_back(name);
        });
    });
    ASSERT_TRUE(started);
    ASSERT_GE(fd, 0);
    const auto count = [&] {
        std::lock_guard<std::mutex> lock(reports->mutex);
        return reports->names.size();
    };
    // The names reported for step(), once the watch has reported all it will for it: a file
    // written is reported at its creation and again at its close, in one batch or two, and a
    // late report must not pass for one of the next step.
    const auto after = [&](const std::function<void()>& step) {
        const size_t before = count();
        step();
        EXPECT_TRUE(AwaitQuietWatch(fd, "PLM file watch", count)) << "the watch did not go quiet";
        std::lock_guard<std::mutex> lock(reports->mutex);
        return std::set<std::string>(reports->names.begin() + static_cast<std::ptrdiff_t>(before),
                                     reports->names.end());
    };
    const std::set<std::string> every{"status.txt", "theme.txt"};
    EXPECT_EQ(after([&] { std::ofstream(dir + "/status.txt") << "{}"; }), std::set<std::string>{"status.txt"});
    EXPECT_EQ(after([&] {
                  unlink((dir + "/status.txt").c_str());
                  rmdir(dir.c_str());
              }),
              every)
        << "the folder removed is reported for every file";
    // The folder is made again and a file written at once, maybe before it is watched again.
    EXPECT_EQ(after([&] {
                  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
                  std::ofstream(dir + "/theme.txt") << "dark";
              }),
              every)
        << "the folder made again is reported for every file";
    EXPECT_EQ(after([&] { std::ofstream(dir + "/status.txt") << "{}"; }), std::set<std::string>{"status.txt"})
        << "the folder made again is not watched";
    // Moved away and another one moved in under its name: the new one is watched.
    ASSERT_EQ(mkdir((root + "/next").c_str(), 0700), 0);
    EXPECT_EQ(after([&] { ASSERT_EQ(rename(dir.c_str(), (root + "/old").c_str()), 0); }), every)
        << "the folder moved away is reported for every file";
    EXPECT_EQ(after([&] { ASSERT_EQ(rename((root + "/next").c_str(), dir.c_str()), 0); }), every)
        << "the folder moved in is reported for every file";
    EXPECT_EQ(after([&] { std::ofstream(dir + "/theme.txt") << "light"; }), std::set<std::string>{"theme.txt"})
        << "the folder moved in is not watched";
    std::filesystem::remove_all(root);
}

// The kernel drops events when its queue is full and says so once: every file may have changed.
TEST(FolderFilesWatch, AQueueOverflowReportsEveryFile) {
    char pattern[] = "/tmp/plm-watch-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    FolderFilesWatch watch;
    watch.fd = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch.fd, 0);
    watch.folder = pattern;
    watch.names = {"status.txt", "theme.txt", "macroevents.txt"};
    ASSERT_TRUE(StartFolderFilesWatch(watch));
    alignas(inotify_event) char batch[2 * sizeof(inotify_event) + 16] = {};
    inotify_event overflow{};
    overflow.wd = -1;
    overflow.mask = IN_Q_OVERFLOW;
    std::memcpy(batch, &overflow, sizeof overflow);
    EXPECT_EQ(TakeFolderFilesBatch(watch, batch, sizeof overflow), std::vector<bool>(3, true));
    // An event of another entry reports nothing, one of a watched name that name only.
    inotify_event entry{};
    entry.wd = watch.folderWd;
    entry.mask = IN_CLOSE_WRITE;
    entry.len = 16;
    for (const auto& [name, expected] : {std::pair<std::string, std::vector<bool>>{"other.txt", {false, false, false}},
                                         {"theme.txt", {false, true, false}}}) {
        std::memset(batch, 0, sizeof batch);
        std::memcpy(batch, &entry, sizeof entry);
        std::memcpy(batch + sizeof entry, name.c_str(), name.size());
        EXPECT_EQ(TakeFolderFilesBatch(watch, batch, sizeof entry + entry.len), expected) << name;
    }
    close(watch.fd);
    rmdir(pattern);
}

TEST(LoginEntry, ExecLineReadsBackAsTheExecutablePath) {
    // GLib reads desktop entries as the desktop does: the key file's string rules, then the
    // field codes, then the shell-like quoting.
    for (const std::string path :
         {"/opt/My Apps/pelmora", "/opt/a\"b/$x/`y`/100%/back\\slash/pelmora",
          "/opt/tab\there/pelmora"}) {
        GKeyFile* file = g_key_file_new();
        const std::string text = AutostartEntryText(path);
        ASSERT_TRUE(g_key_file_load_from_data(file, text.c_str(), text.size(), G_KEY_FILE_NONE,
                                              nullptr));
        char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        ASSERT_NE(exec, nullptr);
        std::string expanded;
        for (const char* p = exec; *p; ++p) {
            if (*p == '%' && p[1] == '%') ++p;
            expanded += *p;
        }
        int argc = 0;
        char** argv = nullptr;
        ASSERT_TRUE(g_shell_parse_argv(expanded.c_str(), &argc, &argv, nullptr)) << exec;
        ASSERT_EQ(argc, 1) << exec;
        EXPECT_EQ(std::string(argv[0]), path);
        g_strfreev(argv);
        g_free(exec);
        g_key_file_free(file);
    }
}

TEST(BundlePaths, TestExecutableOutsideTheBundleHasNoIdentifier) {
    EXPECT_EQ(MacResourceDir(), ".");
    EXPECT_EQ(MacBundleIdentifier(), "");
    EXPECT_EQ(MacWebKitMajorVersion(), 0);
}

// ---- dialogs, menu shortcuts, the other instance and the session lock ----

namespace {

// The first visible toplevel of the given type, or null.
GtkWindow* FindWindowOfType(GType type) {
    GListModel* toplevels = gtk_window_get_toplevels();
    GtkWindow* found = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(toplevels) && !found; ++i) {
        auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
        if (G_TYPE_CHECK_INSTANCE_TYPE(window, type) && gtk_widget_get_visible(GTK_WIDGET(window)))
            found = window;
        g_object_unref(window);
    }
    return found;
}

// The chooser's folder, or "".
std::string ChooserFolder(GtkFileChooser* chooser) {
    std::string path;
    if (GFile* folder = gtk_file_chooser_get_current_folder(chooser)) {
        char* p = g_file_get_path(folder);
        path = p ? p : "";
        g_free(p);
        g_object_unref(folder);
    }
    return path;
}

// Types folder and name into a save chooser, and accepts once it shows both: the chooser takes a
// folder of its own while it starts up, which may come after ours. For AnswerDialogLater, which
// calls it again until the dialog has gone.
void AcceptAs(GtkWindow* dialog, const std::string& folder, const std::string& name) {
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    char* shownName = gtk_file_chooser_get_current_name(chooser);
    const bool shown = ChooserFolder(chooser) == folder && shownName && name == shownName;
    g_free(shownName);
    if (shown) {
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        return;
    }
    if (ChooserFolder(chooser) != folder) {
        GFile* file = g_file_new_for_path(folder.c_str());
        gtk_file_chooser_set_current_folder(chooser, file, nullptr);
        g_object_unref(file);
    }
    gtk_file_chooser_set_current_name(chooser, name.c_str());
}

// Answers the next dialog of the type from inside the nested loop that shows it.
void AnswerDialogLater(GType type, std::function<void(GtkWindow*)> answer) {
    struct Pending {
        GType type;
        std::function<void(GtkWindow*)> answer;
        gpointer target = nullptr;  // the dialog answered, cleared when it is finalized
        bool found = false;
    };
    auto* pending = new Pending{type, std::move(answer)};
    // The file chooser checks an accepted name asynchronously and may turn the first answer
    // down; the same dialog is answered again until it has gone.
    g_timeout_add(100, +[](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        if (!p->found) {
            GtkWindow* dialog = FindWindowOfType(p->type);
            if (!dialog) return G_SOURCE_CONTINUE;
            p->found = true;
            p->target = dialog;
            g_object_add_weak_pointer(G_OBJECT(dialog), &p->target);
        } else if (p->target && !gtk_widget_get_visible(GTK_WIDGET(p->target))) {
            g_object_remove_weak_pointer(G_OBJECT(p->target), &p->target);
            p->target = nullptr;
        }
        if (!p->target) {
            delete p;
            return G_SOURCE_REMOVE;
        }
        p->answer(GTK_WINDOW(p->target));
        return G_SOURCE_CONTINUE;
    }, pending);
}

}  // namespace

TEST_F(WindowsDisplay, AlertAndPanelsReturnTheirAnswersFromNestedLoops) {
    Start(true);
    ShowWindow(300, 200);
    std::string alertText;
    AnswerDialogLater(GTK_TYPE_MESSAGE_DIALOG, [&](GtkWindow* dialog) {
        GValue value = G_VALUE_INIT;
        g_value_init(&value, G_TYPE_STRING);
        g_object_get_property(G_OBJECT(dialog), "secondary-text", &value);
        alertText = g_value_get_string(&value) ? g_value_get_string(&value) : "";
        g_value_unset(&value);
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    });
    MacShowAlert("Import failed: \"x\"");
    EXPECT_EQ(alertText, "Import failed: \"x\"");

    char pattern[] = "/tmp/plm-save-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    AnswerDialogLater(GTK_TYPE_FILE_CHOOSER_DIALOG, [&](GtkWindow* dialog) { AcceptAs(dialog, dir, "My macro"); });
    EXPECT_EQ(MacChooseSaveFile("Default.plmmacro", "plmmacro"), dir + "/My macro.plmmacro");

    AnswerDialogLater(GTK_TYPE_FILE_CHOOSER_DIALOG, [](GtkWindow* dialog) {
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    });
    EXPECT_EQ(MacChooseFileToOpen("plmtheme"), "");
    rmdir(dir.c_str());
}

namespace {

// A text property of a message dialog ("text", "secondary-text").
std::string DialogText(GtkWindow* dialog, const char* property) {
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_STRING);
    g_object_get_property(G_OBJECT(dialog), property, &value);
    std::string text = g_value_get_string(&value) ? g_value_get_string(&value) : "";
    g_value_unset(&value);
    return text;
}

// Answers, once, the next visible message dialog whose text holds part (the chooser may show
// message dialogs of its own meanwhile).
void AnswerQuestionLater(std::string part, std::function<void(GtkWindow*)> answer) {
    struct Pending {
        std::string part;
        std::function<void(GtkWindow*)> answer;
    };
    g_timeout_add(100, +[](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        GListModel* toplevels = gtk_window_get_toplevels();
        GtkWindow* found = nullptr;
        for (guint i = 0; i < g_list_model_get_n_items(toplevels) && !found; ++i) {
            auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
            if (GTK_IS_MESSAGE_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)) &&
                DialogText(window, "text").find(p->part) != std::string::npos)
                found = window;
            g_object_unref(window);
        }
        if (!found) return G_SOURCE_CONTINUE;
        p->answer(found);
        delete p;
        return G_SOURCE_REMOVE;
    }, new Pending{std::move(part), std::move(answer)});
}

}  // namespace

// The extension is added after the chooser has checked the typed name, so the save panel
// itself must ask before it hands back the name of a file that exists.
TEST_F(WindowsDisplay, SavePanelAsksBeforeReplacingAFileByTheNameWithTheExtensionAdded) {
    Start(true);
    ShowWindow(300, 200);
    char pattern[] = "/tmp/plm-save-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string victim = dir + "/victim.plmmacro";
    std::ofstream(victim) << "old";
    auto typeName = [&](const char* name) {
        AnswerDialogLater(GTK_TYPE_FILE_CHOOSER_DIALOG, [&dir, name](GtkWindow* dialog) { AcceptAs(dialog, dir, name); });
    };

    // Declined: back to the chooser with the full name, which is then cancelled.
    typeName("victim");
    std::string question, shownAgainAs, shownAgainIn;
    int looks = 0;
    AnswerQuestionLater("already exists", [&](GtkWindow* dialog) {
        question = DialogText(dialog, "text");
        // The chooser takes its folder while it starts up: it is looked at again (every 100 ms,
        // for 10 s at most) until it has one.
        AnswerDialogLater(GTK_TYPE_FILE_CHOOSER_DIALOG, [&](GtkWindow* chooser) {
            char* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
            shownAgainAs = name ? name : "";
            g_free(name);
            shownAgainIn = ChooserFolder(GTK_FILE_CHOOSER(chooser));
            if (shownAgainIn.empty() && ++looks < 100) return;
            gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
        });
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    });
    EXPECT_EQ(MacChooseSaveFile("Default.plmmacro", "plmmacro"), "");
    EXPECT_NE(question.find("victim.plmmacro"), std::string::npos) << question;
    EXPECT_EQ(shownAgainAs, "victim.plmmacro");
    EXPECT_EQ(shownAgainIn, dir);

    // Confirmed: the name with its extension is the answer.
    typeName("victim");
    AnswerQuestionLater("already exists", [](GtkWindow* dialog) {
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    });
    EXPECT_EQ(MacChooseSaveFile("Default.plmmacro", "plmmacro"), victim);

    std::filesystem::remove_all(dir);
}

TEST_F(WindowsDisplay, MinimiseShortcutOfTheMainMenuMinimisesTheFocusedWindow) {
    Start(true);
    MacInstallMainMenu("Pelmora Amber");
    GtkWindow* window = ShowWindow(300, 200);  // created after the menu: gets the shortcuts too
    MacBringToFront(window);
    ASSERT_TRUE(PumpUntil([&] { return gtk_window_is_active(window); }, kPatience));
    // The "user" types on a connection of its own.
    Display* user = XOpenDisplay(nullptr);
    ASSERT_NE(user, nullptr);
    ASSERT_TRUE(XTestFakeKeyEvent(user, XKeysymToKeycode(user, XK_Control_L), True, 0) &&
                XTestFakeKeyEvent(user, XKeysymToKeycode(user, XK_m), True, 0) &&
                XTestFakeKeyEvent(user, XKeysymToKeycode(user, XK_m), False, 0) &&
                XTestFakeKeyEvent(user, XKeysymToKeycode(user, XK_Control_L), False, 0));
    XFlush(user);
    const Window xid = XidOf(window);
    EXPECT_TRUE(PumpUntil([&] { return Contains(WmState(xid), "_NET_WM_STATE_HIDDEN"); },
                          kPatience));
    XCloseDisplay(user);
}

TEST_F(WindowsDisplay, SecondStartActivatesTheWindowOfTheLockHolder) {
    char pattern[] = "/tmp/plm-home-XXXXXX";
    GtkWindow* ours = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartHolder(true, pattern, ours));

    // Another client's window takes the focus.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    Window foreign = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 200, 200, 0, 0, 0);
    XMapWindow(other, foreign);
    XFlush(other);
    auto activeWindow = [&] { return xtest::ActiveWindow(other); };
    ASSERT_TRUE(PumpUntil([&] { return activeWindow() == foreign; }, kPatience));

    EXPECT_EQ(RunSecondStart(), 0) << "the second start did not see the lock held";
    EXPECT_TRUE(PumpUntil([&] { return activeWindow() == XidOf(ours); }, kPatience));
    XCloseDisplay(other);
    std::system(("rm -rf '" + std::string(pattern) + "'").c_str());
}

TEST_F(WindowsDisplay, SecondStartWithoutAWindowManagerRaisesTheHoldersShownWindow) {
    char pattern[] = "/tmp/plm-home-XXXXXX";
    GtkWindow* ours = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartHolder(false, pattern, ours));

    // Another client's window covers ours.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const Window root = DefaultRootWindow(other);
    Window foreign = XCreateSimpleWindow(other, root, 0, 0, 400, 400, 0, 0, 0);
    XMapWindow(other, foreign);
    XSync(other, False);
    // The stacking order bottom to top, and whether any of our other root windows is shown.
    auto stackIndex = [&](Window w) {
        Window r, p;
        Window* children = nullptr;
        unsigned int n = 0;
        int at = -1;
        if (XQueryTree(other, root, &r, &p, &children, &n) && children) {
            for (unsigned int i = 0; i < n; ++i)
                if (children[i] == w) at = static_cast<int>(i);
            XFree(children);
        }
        return at;
    };
    auto strayWindowsShown = [&] {
        Window r, p;
        Window* children = nullptr;
        unsigned int n = 0;
        int shown = 0;
        if (XQueryTree(other, root, &r, &p, &children, &n) && children) {
            for (unsigned int i = 0; i < n; ++i) {
                XWindowAttributes attrs;
                if (children[i] != XidOf(ours) && children[i] != foreign &&
                    XGetWindowAttributes(other, children[i], &attrs) &&
                    attrs.map_state != IsUnmapped)
                    ++shown;
            }
            XFree(children);
        }
        return shown;
    };
    ASSERT_LT(stackIndex(XidOf(ours)), stackIndex(foreign));
    const int strayBefore = strayWindowsShown();

    EXPECT_EQ(RunSecondStart(), 0) << "the second start did not see the lock held";
    EXPECT_TRUE(PumpUntil([&] { return stackIndex(XidOf(ours)) > stackIndex(foreign); },
                          kPatience))
        << "the holder's window was not raised";
    // Whatever the activation maps comes with the raise or soon after it.
    EXPECT_TRUE(PumpUntilSteady([&] { return std::to_string(strayWindowsShown()); }));
    EXPECT_EQ(strayWindowsShown(), strayBefore) << "a hidden window of the holder was mapped";
    XCloseDisplay(other);
    std::system(("rm -rf '" + std::string(pattern) + "'").c_str());
}

// A private session bus (dbus-daemon) set as this process's DBUS_SESSION_BUS_ADDRESS; its
// address, or "" when dbus-daemon cannot run.
std::string StartPrivateSessionBus(pid_t& bus) {
    int out[2];
    if (pipe(out) != 0) return "";
    bus = fork();
    if (bus == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(out[1], 1);
        close(out[0]);
        execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string address;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') address += c;
    close(out[0]);
    if (address.empty()) {
        kill(bus, SIGTERM);
        waitpid(bus, nullptr, 0);
        return "";
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return address;
}

GDBusConnection* ConnectTo(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

TEST_F(WindowsDisplay, ScreenSaverSignalsOnTheSessionBusReachTheLockHooks) {
    pid_t bus = -1;
    const std::string address = StartPrivateSessionBus(bus);
    if (address.empty()) GTEST_SKIP() << "dbus-daemon is not available";
    Start(false);
    GtkWindow* window = ShowWindow(200, 100);
    std::vector<std::string> notices;
    MacInstallLifecycleHooks(window, [] {}, [] {}, [&] { notices.push_back("locked"); },
                             [&] { notices.push_back("unlocked"); });

    GDBusConnection* sender = ConnectTo(address);
    ASSERT_NE(sender, nullptr);
    // The subscription is made once the bus connection is up; send until it is heard.
    auto emit = [&](bool active) {
        g_dbus_connection_emit_signal(sender, nullptr, "/org/freedesktop/ScreenSaver",
                                      "org.freedesktop.ScreenSaver", "ActiveChanged",
                                      g_variant_new("(b)", active), nullptr);
        g_dbus_connection_flush_sync(sender, nullptr, nullptr);
    };
    // Emits sent before that are dropped, so more than one may still be on the way when the
    // first is heard; the bus keeps one sender's signals in order, so they all come before the
    // unlock.
    EXPECT_TRUE(PumpUntil([&] {
        if (notices.empty()) emit(true);
        return !notices.empty();
    }, std::chrono::seconds(20)));
    emit(false);
    EXPECT_TRUE(PumpUntil([&] { return !notices.empty() && notices.back() == "unlocked"; }, kPatience));
    ASSERT_GE(notices.size(), 2u);
    EXPECT_EQ(std::count(notices.begin(), notices.end() - 1, "locked"), static_cast<long>(notices.size() - 1))
        << "every screen-saver start before the end is a lock notice";
    EXPECT_EQ(notices.back(), "unlocked");
    g_object_unref(sender);
    kill(bus, SIGTERM);
    waitpid(bus, nullptr, 0);
}

TEST_F(WindowsDisplay, TheCurrentLockStateIsAskedOfTheScreenSaverFromAnyThread) {
    pid_t bus = -1;
    const std::string address = StartPrivateSessionBus(bus);
    if (address.empty()) GTEST_SKIP() << "dbus-daemon is not available";
    Start(false);
    GtkWindow* window = ShowWindow(200, 100);
    MacInstallLifecycleHooks(window, [] {}, [] {}, [] {}, [] {});

    // A screen saver that answers GetActive, served by this thread's main loop.
    GDBusConnection* saver = ConnectTo(address);
    ASSERT_NE(saver, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.ScreenSaver'><method name='GetActive'>"
        "<arg type='b' direction='out'/></method></interface></node>",
        nullptr);
    static bool active = false;
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* invocation, gpointer) {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", active));
        },
        nullptr, nullptr, {}};
    ASSERT_GT(g_dbus_connection_register_object(saver, "/org/freedesktop/ScreenSaver", node->interfaces[0], &vtable,
                                                nullptr, nullptr, nullptr),
              0u);
    GVariant* owned = g_dbus_connection_call_sync(
        saver, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.ScreenSaver", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        nullptr);
    ASSERT_NE(owned, nullptr);
    g_variant_unref(owned);

    // As the signal thread asks it, while the UI thread runs its loop.
    auto askedFromAnotherThread = [] {
        auto answer = std::async(std::launch::async, [] { return MacSessionLockedNow(); });
        PumpUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                  kPatience);
        return answer.get();
    };
    // The hooks connect to the bus in the background; until then the state cannot be read.
    active = true;
    EXPECT_TRUE(PumpUntil([&] { return askedFromAnotherThread(); }, kPatience));
    active = false;
    EXPECT_FALSE(askedFromAnotherThread());
    g_dbus_node_info_unref(node);
    g_object_unref(saver);
    kill(bus, SIGTERM);
    waitpid(bus, nullptr, 0);
}

TEST(LatencyActivity, FineTimerSlackIsInheritedByLaterThreads) {
    MacBeginLatencyCriticalActivity();
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 1);
    int inThread = 0;
    std::thread([&] { inThread = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0); }).join();
    EXPECT_EQ(inThread, 1);
}

namespace {

// A child's part, in this executable started again by StartChild; the exit status.
int RunChild(const std::string& part) {
    if (part == "second-start") return MacAcquireSingleInstanceLock() ? 1 : (MacActivateOtherInstance(), 0);
    if (part == "sigterm") {
        // Writes T to descriptor 3 when the will-terminate hook runs.
        MacSelectX11Backend();
        gtk_init();
        GtkWindow* window = GTK_WINDOW(gtk_window_new());
        gtk_window_present(window);
        MacInstallLifecycleHooks(window, [] {}, [] { (void)!write(3, "T", 1); }, [] {});
        // Two signals in a row: the second arrives while the first is handled or after.
        g_timeout_add(200, +[](gpointer) -> gboolean {
            kill(getpid(), SIGTERM);
            kill(getpid(), SIGTERM);
            return G_SOURCE_REMOVE;
        }, nullptr);
        for (int i = 0; i < 500; ++i) {
            g_main_context_iteration(nullptr, FALSE);
            usleep(10000);
        }
        _exit(3);  // the hook never ran
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == kChildFlag) return RunChild(argv[2]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
