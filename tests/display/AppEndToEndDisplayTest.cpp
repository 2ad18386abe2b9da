// The real Pelmora.app under Xvfb with a temporary home: page loading, tools driven through the
// page's buttons, persistence across restarts, clean termination and the single instance.
// The tests drive the page through the process's test control folder (PLM_TEST_CONTROL): page
// scripts go into its FIFO, and the page answers through "plmTestReport" into "report.log".
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/AppProcess.h"
#include "support/Processes.h"
#include "support/SessionText.h"
#include "support/TestWindows.h"
#include "support/XServer.h"
#include "support/XdndSource.h"

namespace {


using namespace apptest;
using App = AppProcess;

size_t CountOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class AppEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(StartTestXServer(server_, /*withWindowManager=*/true));
        char tmpl[] = "/tmp/plm-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        dpy_ = XOpenDisplay(server_.display.c_str());
        ASSERT_NE(dpy_, nullptr);
    }
    void TearDown() override {
        Stop(first_);
        target_.Destroy();
        if (dpy_) XCloseDisplay(dpy_);
        StopTestXServer(server_);
        std::system(("rm -rf '" + home_ + "'").c_str());
    }

    std::string DataDir() const { return home_ + "/.local/share/Pelmora"; }
    std::string SocketPath() const { return DataDir() + "/ipc.sock"; }

    // Ends the test's X server (and its window manager), as a logout or a crash of Xorg would.
    void EndXServer() {
        if (dpy_) XCloseDisplay(dpy_);
        dpy_ = nullptr;
        StopTestXServer(server_);
    }
    // Takes the instance lock as a first start that has not yet opened its socket does; -1 on failure.
    int HoldInstanceLock() {
        std::system(("mkdir -p '" + DataDir() + "'").c_str());
        const int fd = open((DataDir() + "/instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    // The raw wait status once app ended, or -1 when it had to be killed after timeout.
    static int WaitForExit(App& app, milliseconds timeout) {
        int status = 0;
        const bool ended = WaitFor([&] { return waitpid(app.pid, &status, WNOHANG) == app.pid; }, timeout);
        if (!ended) kill(app.pid, SIGKILL), waitpid(app.pid, &status, 0);
        app.pid = -1;
        return ended ? status : -1;
    }
    static std::string Describe(int status) {
        if (status == -1) return "did not end";
        if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    void UserTypes(KeySym key) { xtest::HoldKey(dpy_, key, milliseconds(40)); }

    App Launch(bool withControl = true) { return LaunchApp(PLM_APP_EXE, home_, {}, withControl); }

    App LaunchReady() {
        App app = Launch();
        EXPECT_TRUE(WaitFor([&] { return app.Has("page-ready "); }, milliseconds(30000)))
            << "the main page never asked for getAppSettings; output:\n"
            << ReadAll(app.control + "/output.log");
        return app;
    }

    // Sends SIGTERM and waits; the exit status, or -1 when it did not end in time.
    static int Terminate(App& app) { return app.Terminate(); }
    static void Stop(App& app) {
        if (app.pid > 0) Terminate(app);
    }

    // A window of the test's own, away from Pelmora's, counting the button presses it gets.
    void CreateTarget() { target_.Create(dpy_, kTargetX, kTargetY, 300, 300); }
    int TakePresses() { return target_.TakePresses(); }
    int CountPressesFor(milliseconds span) {
        int presses = 0;
        const auto end = Clock::now() + span;
        while (Clock::now() < end) {
            presses += TakePresses();
            std::this_thread::sleep_for(milliseconds(10));
        }
        return presses + TakePresses();
    }
    // Takes the presses still arriving until none has come for quiet, within timeout; false
    // when they kept coming.
    bool DrainPressesUntilQuiet(milliseconds quiet, milliseconds timeout) {
        auto lastPress = Clock::now();
        return WaitFor([&] {
            if (TakePresses() > 0) lastPress = Clock::now();
            return Clock::now() - lastPress >= quiet;
        }, timeout);
    }
    // The user's input: XTest from this process's own connection.
    void UserMove(int x, int y) {
        XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
        XSync(dpy_, False);
    }
    void UserClick() {
        XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
        XSync(dpy_, False);
        std::this_thread::sleep_for(milliseconds(60));
        XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
        XSync(dpy_, False);
        std::this_thread::sleep_for(milliseconds(150));
    }

    // Pelmora started on a session whose one macro "Old Macro" has two events (0 s and 4 s),
    // recording (after them when continued) a and s typed after 0.4 s of idle time. Fatal
    // failures when the recording does not get there.
    void LaunchRecordingOverOldMacro(bool continued) {
        std::system(("mkdir -p '" + DataDir() + "'").c_str());
        std::ofstream(DataDir() + "/session.dat", std::ios::trunc)
            << "SETTINGS:0,0,0,5,0,0,1,10,0,0,0,1,1,1,1,0,1,0,500,119,118,0,117,0,0,0,5,1,10,120,32,32,0,0,0,121\n"
               "CURRENT:0\nPROFILE:Old Macro\n3,0,0,0,0,65,1,0\n3,4,0,0,0,65,0,0\n";
        first_ = LaunchReady();
        first_.Eval(continued ? "continueRecording()" : "startRecording()");
        ASSERT_TRUE(WaitFor([&] { return first_.Query("getTrackerStatus()").find("\"Recording\"") != std::string::npos; },
                            milliseconds(10000)));
        std::this_thread::sleep_for(milliseconds(400));  // idle time before the first key
        UserTypes(XK_a);
        UserTypes(XK_s);
        const size_t wanted = (continued ? 2 : 0) + 4;
        ASSERT_TRUE(WaitFor([&] { return CountOf(first_.Query("getMacroEvents()"), "\"id\"") >= wanted; },
                            milliseconds(10000)))
            << first_.Query("getMacroEvents()");
    }
    // The recording of LaunchRecordingOverOldMacro as its Stop would have left it in session.dat:
    // a continued one 0.1 s after the old macro's end, a fresh one without its leading idle time.
    void ExpectFinishedRecordingSaved(bool continued) {
        const std::string session = ReadAll(DataDir() + "/session.dat");
        const std::vector<double> times = sessiontest::SavedEventTimes(session, "Old Macro");
        const size_t firstNew = continued ? 2 : 0;
        ASSERT_GT(times.size(), firstNew) << session;
        if (continued) {
            EXPECT_EQ(times[0], 0) << session;
            EXPECT_EQ(times[1], 4) << session;
        }
        EXPECT_NEAR(times[firstNew], continued ? 4.1 : 0.0, 1e-9) << session;
        for (size_t i = firstNew + 1; i < times.size(); ++i) EXPECT_GE(times[i], times[i - 1]) << session;
    }

    static constexpr int kTargetX = 850, kTargetY = 550;
    TestXServer server_;
    std::string home_;
    Display* dpy_ = nullptr;
    xtest::PressTarget target_;
    App first_;
};

TEST_F(AppEndToEndTest, MainPageLoadsAndAskingForTheAppSettingsMarksItReady) {
    first_ = LaunchReady();
    EXPECT_EQ(first_.Query("document.getElementById('btn-auto-start') ? 'main page' : 'other page'"), "main page");
    // A later script still reaches the page: the channel stays open while the window runs.
    EXPECT_EQ(first_.Query("getSharedTheme()"), "pelmora");
    EXPECT_EQ(access((DataDir() + "/appsettings.txt").c_str(), F_OK), 0) << "the placement is saved at once";
}

// The main page's web process ends (a crash in the renderer): the window loads its page again,
// which shows the engine's settings and answers; a page that keeps ending gives way to a plain
// page, and the engine goes on.
TEST_F(AppEndToEndTest, AMainPageWhoseWebProcessIsKilledLoadsAgainWithTheEnginesState) {
    first_ = LaunchReady();
    auto pagesReady = [&] {
        const std::string report = first_.Report();
        int n = 0;
        for (size_t at = report.find("page-ready "); at != std::string::npos; at = report.find("page-ready ", at + 1)) ++n;
        return n;
    };
    first_.Eval("updateSpammer('0,0,0,250,0,0,1,0,0')");
    ASSERT_TRUE(WaitFor([&] { return first_.Query("getSettings().then(s => s.sms)") == "250"; }, milliseconds(10000)));
    std::set<pid_t> killed;
    for (int end = 1; end <= 2; ++end) {
        ASSERT_TRUE(WaitFor([&] { return HasNewWebProcess(first_.pid, killed); }, milliseconds(20000)));
        for (pid_t p : KillWebProcessesUnder(first_.pid)) killed.insert(p);
        EXPECT_TRUE(WaitFor([&] { return pagesReady() == end + 1; }, milliseconds(20000)))
            << "the page did not load again; output:\n" << ReadAll(first_.control + "/output.log");
        EXPECT_TRUE(first_.QueryUntil("document.getElementById('ac-ms').value", "250", milliseconds(10000)))
            << "after end " << end;
    }

    ASSERT_TRUE(WaitFor([&] { return HasNewWebProcess(first_.pid, killed); }, milliseconds(20000)));
    KillWebProcessesUnder(first_.pid);
    EXPECT_TRUE(first_.QueryUntil("document.querySelector('h2') && document.querySelector('h2').textContent",
                                  "This window stopped working", milliseconds(20000)));
    EXPECT_EQ(pagesReady(), 3);
    EXPECT_NE(first_.Query("getTrackerStatus()").find("\"autoClicking\":false"), std::string::npos)
        << "the engine still answers";
    EXPECT_EQ(Terminate(first_), 0);
}

TEST_F(AppEndToEndTest, AutoClickerStartButtonClicksAnotherWindowAndStopEndsIt) {
    first_ = LaunchReady();
    CreateTarget();
    XWarpPointer(dpy_, None, DefaultRootWindow(dpy_), 0, 0, 0, 0, kTargetX + 150, kTargetY + 150);
    XSync(dpy_, False);
    TakePresses();

    // 20 ms interval, left single click, until stopped (repeat mode 1), at the cursor.
    first_.Eval("updateSpammer('0,0,0,20,0,0,1,0,0')");
    first_.Eval("document.getElementById('btn-auto-start').click()");
    int presses = 0;
    EXPECT_TRUE(WaitFor([&] { return (presses += TakePresses()) >= 5; }, milliseconds(10000)));
    first_.Eval("document.getElementById('btn-auto-stop').click()");
    ASSERT_TRUE(WaitFor([&] { return first_.Query("getTrackerStatus()").find("\"autoClicking\":false") != std::string::npos; },
                        milliseconds(10000)));
    // A click already on its way (posted as the flag went down, or queued in the server) may
    // still come; once none has come for 500 ms, none follows.
    EXPECT_TRUE(DrainPressesUntilQuiet(milliseconds(500), milliseconds(10000))) << "the clicks went on";
    EXPECT_EQ(CountPressesFor(milliseconds(1000)), 0);
}

TEST_F(AppEndToEndTest, AMacroRecordedThroughThePageReplaysTheUsersClicks) {
    first_ = LaunchReady();
    CreateTarget();
    UserMove(200, 900);
    first_.Eval("document.getElementById('btn-rec-start').click()");
    ASSERT_TRUE(WaitFor([&] { return first_.Query("getTrackerStatus()").find("\"Recording\"") != std::string::npos; },
                        milliseconds(10000)));
    UserMove(kTargetX + 100, kTargetY + 100);
    UserClick();
    UserMove(kTargetX + 200, kTargetY + 120);
    UserClick();
    first_.Eval("document.getElementById('btn-rec-stop').click()");
    ASSERT_TRUE(WaitFor([&] { return first_.Query("getTrackerStatus()").find("\"Idle\"") != std::string::npos; },
                        milliseconds(10000)));
    EXPECT_EQ(TakePresses(), 2) << "the user's own clicks";
    const std::string events = first_.Query("getMacroEvents()");
    EXPECT_NE(events.find("\"id\""), std::string::npos) << events;

    UserMove(200, 900);  // away from the target: playback must bring the pointer back
    first_.Eval("document.getElementById('btn-play-start').click()");
    int replayed = 0;
    EXPECT_TRUE(WaitFor([&] { return (replayed += TakePresses()) >= 2; }, milliseconds(15000)));
    EXPECT_TRUE(WaitFor([&] { return first_.Query("getTrackerStatus()").find("\"Idle\"") != std::string::npos; },
                        milliseconds(15000)));
    EXPECT_EQ(replayed + TakePresses(), 2) << "one pass replays exactly the two recorded clicks";
}

TEST_F(AppEndToEndTest, TheEventListShowsItsFirstRowsAndIsRebuiltOnlyWhenTheListChanged) {
    std::system(("mkdir -p '" + DataDir() + "'").c_str());
    {
        std::ofstream f(DataDir() + "/session.dat");
        f << "SETTINGS:0,0,0,5,0,0,1,10,0,0,0,1,1,1,1,0,1,0,500,119,118,0,117,0,0,0,5,1,10,120,32,32,0,0,0,121\n"
          << "CURRENT:0\nPROFILE:Default Tracking Profile\n";
        for (int i = 0; i < 1200; ++i) f << "0," << i << ".5," << i << ",7,0,0,0,0\n";
    }
    first_ = LaunchReady();
    const std::string rows = "document.querySelectorAll('#events tr').length";
    ASSERT_TRUE(first_.QueryUntil(rows, "500", milliseconds(20000)));
    EXPECT_EQ(first_.Query("document.querySelector('#events .empty').textContent"),
              "700 more events: open the Timeline to edit them all.");
    // What the editor's save and the status poll ask for: nothing is rebuilt for an unchanged list.
    // At start the page's load and its first status poll may both draw the rows: the table is
    // taken once it has held for three looks.
    int held = 0;
    ASSERT_TRUE(WaitFor([&] {
        std::this_thread::sleep_for(milliseconds(300));
        if (first_.Query("document.querySelector('#events table') === window.shownTable") == "true") return ++held >= 3;
        held = 0;
        first_.Eval("window.shownTable = document.querySelector('#events table')");
        return false;
    }, milliseconds(15000)));
    EXPECT_EQ(first_.Query("refreshExpertList().then(() => document.querySelector('#events table') === window.shownTable)"),
              "true");
    // An edit through the page shows the changed list.
    first_.Eval("document.querySelector('#events tr button').click()");
    ASSERT_TRUE(first_.QueryUntil("document.querySelector('#events td:nth-child(3)').textContent", "Abs Move to X:1 Y:7",
                                  milliseconds(10000)));
    EXPECT_EQ(first_.Query("document.querySelector('#events table') === window.shownTable"), "false");
    EXPECT_EQ(first_.Query(rows), "500");
    EXPECT_EQ(first_.Query("document.querySelector('#events .empty').textContent"),
              "699 more events: open the Timeline to edit them all.");
}

TEST_F(AppEndToEndTest, SettingsChangedInThePageAreThereAfterARestart) {
    first_ = LaunchReady();
    ASSERT_EQ(first_.Query("document.getElementById('opt-no-anim').checked"), "false");
    first_.Eval("document.getElementById('opt-no-anim').click()");
    ASSERT_TRUE(WaitFor([&] { return ReadAll(DataDir() + "/appsettings.txt").find("disableAnimations=1\n") != std::string::npos; },
                        milliseconds(10000)));
    first_.Eval("addProfile('Kept Profile')");
    ASSERT_TRUE(WaitFor([&] { return first_.Query("getProfiles()").find("Kept Profile") != std::string::npos; },
                        milliseconds(10000)));
    ASSERT_EQ(Terminate(first_), 0);

    first_ = LaunchReady();
    // The page marks the box once the answer to its getAppSettings has come.
    EXPECT_TRUE(first_.QueryUntil("document.getElementById('opt-no-anim').checked", "true", milliseconds(10000)));
    EXPECT_NE(first_.Query("getAppSettings()").find("\"disableAnimations\":true"), std::string::npos);
    EXPECT_NE(first_.Query("getProfiles()").find("Kept Profile"), std::string::npos);
}

TEST_F(AppEndToEndTest, SigtermShutsDownCleanlyAndSavesTheSession) {
    first_ = LaunchReady();
    first_.Eval("addProfile('Saved At Exit')");
    ASSERT_TRUE(WaitFor([&] { return first_.Query("getProfiles()").find("Saved At Exit") != std::string::npos; },
                        milliseconds(10000)));
    // Running tools must not keep the process from ending.
    first_.Eval("updateSpammer('0,0,0,50,0,0,1,0,0')");
    first_.Eval("document.getElementById('btn-auto-start').click()");
    ASSERT_TRUE(WaitFor([&] { return first_.Query("getTrackerStatus()").find("\"autoClicking\":true") != std::string::npos; },
                        milliseconds(10000)));
    EXPECT_EQ(Terminate(first_), 0);
    const std::string session = ReadAll(DataDir() + "/session.dat");
    EXPECT_NE(session.find("Saved At Exit"), std::string::npos);
    EXPECT_NE(session.find("Default Tracking Profile"), std::string::npos);
}

// A client message about a window: to the root for the window manager (the default mask), or
// to the window's own client with NoEventMask.
void SendClientMessage(Display* dpy, Window target, Window about, const char* name, long l0, long l1, long l2, long l3,
                       long l4, long mask = SubstructureRedirectMask | SubstructureNotifyMask) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = about;
    ev.xclient.message_type = XInternAtom(dpy, name, False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = l0;
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    ev.xclient.data.l[3] = l3;
    ev.xclient.data.l[4] = l4;
    XSendEvent(dpy, target, False, mask, &ev);
    XSync(dpy, False);
}

// Activates window through the window manager and waits until app's page has the focus, so
// that the keys typed next go to it.
void FocusPage(Display* dpy, const App& app, Window window) {
    SendClientMessage(dpy, DefaultRootWindow(dpy), window, "_NET_ACTIVE_WINDOW", 2, CurrentTime, 0, 0, 0);
    EXPECT_TRUE(app.QueryUntil("document.hasFocus()", "true", milliseconds(10000)));
}

void PressWithControl(Display* dpy, KeySym key) {
    const KeyCode control = XKeysymToKeycode(dpy, XK_Control_L), k = XKeysymToKeycode(dpy, key);
    XTestFakeKeyEvent(dpy, control, True, CurrentTime);
    XTestFakeKeyEvent(dpy, k, True, CurrentTime);
    XTestFakeKeyEvent(dpy, k, False, CurrentTime);
    XTestFakeKeyEvent(dpy, control, False, CurrentTime);
    XSync(dpy, False);
}

TEST_F(AppEndToEndTest, EveryRoadThatClosesTheMainWindowExitsZeroAndSavesTheSessionAndPlacement) {
    enum class Road { WindowManagerClose, DeleteWindowMessage, CtrlW, CtrlQ, Sigterm };
    const struct {
        const char* name;
        Road road;
    } roads[] = {
        {"_NET_CLOSE_WINDOW through the window manager", Road::WindowManagerClose},
        {"WM_DELETE_WINDOW from another client", Road::DeleteWindowMessage},
        {"Ctrl+W", Road::CtrlW},
        {"Ctrl+Q", Road::CtrlQ},
        {"SIGTERM", Road::Sigterm},
    };
    int shift = 0;
    for (const auto& c : roads) {
        SCOPED_TRACE(c.name);
        first_ = LaunchReady();
        Window window = 0;
        ASSERT_TRUE(WaitFor([&] { return (window = FindClientWindowOfPid(dpy_, first_.pid)) != 0; }, milliseconds(10000)));
        // A placement of this run's own, saved by the geometry hook once the move settles.
        const int x = 100 + 10 * ++shift, y = 60 + 5 * shift;
        SendClientMessage(dpy_, DefaultRootWindow(dpy_), window, "_NET_MOVERESIZE_WINDOW",
                          NorthWestGravity | (1 << 8) | (1 << 9), x, y, 0, 0);
        const std::string settingsPath = DataDir() + "/appsettings.txt";
        const std::string wanted = "windowX=" + std::to_string(x) + "\nwindowY=" + std::to_string(y) + "\n";
        ASSERT_TRUE(WaitFor([&] { return ReadAll(settingsPath).find(wanted) != std::string::npos; }, milliseconds(10000)))
            << ReadAll(settingsPath);
        const std::string profile = "Closed " + std::to_string(shift);
        first_.Eval("addProfile('" + profile + "')");
        ASSERT_TRUE(WaitFor([&] { return first_.Query("getProfiles()").find(profile) != std::string::npos; },
                            milliseconds(10000)));
        // Only the shut-down's saves can bring these back.
        std::remove(settingsPath.c_str());
        std::remove((DataDir() + "/session.dat").c_str());

        switch (c.road) {
            case Road::WindowManagerClose:
                SendClientMessage(dpy_, DefaultRootWindow(dpy_), window, "_NET_CLOSE_WINDOW", CurrentTime, 2, 0, 0, 0);
                break;
            case Road::DeleteWindowMessage:
                SendClientMessage(dpy_, window, window, "WM_PROTOCOLS",
                                  static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False)), CurrentTime, 0, 0, 0,
                                  NoEventMask);
                break;
            case Road::CtrlW:
            case Road::CtrlQ:
                FocusPage(dpy_, first_, window);
                PressWithControl(dpy_, c.road == Road::CtrlW ? XK_w : XK_q);
                break;
            case Road::Sigterm: kill(first_.pid, SIGTERM); break;
        }
        int status = 0;
        const bool ended = WaitFor([&] { return waitpid(first_.pid, &status, WNOHANG) == first_.pid; },
                                   milliseconds(15000));
        if (!ended) kill(first_.pid, SIGKILL), waitpid(first_.pid, &status, 0);
        first_.pid = -1;
        const std::string output = ReadAll(first_.control + "/output.log");
        ASSERT_TRUE(ended) << output;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : "exit status " + std::to_string(WEXITSTATUS(status)))
            << "\n" << output;
        EXPECT_EQ(output.find("CRITICAL"), std::string::npos) << output;
        EXPECT_NE(ReadAll(DataDir() + "/session.dat").find("PROFILE:" + profile + "\n"), std::string::npos);
        EXPECT_NE(ReadAll(settingsPath).find(wanted), std::string::npos) << ReadAll(settingsPath);
    }
}

TEST_F(AppEndToEndTest, ASecondStartExitsZeroAndActivatesTheFirst) {
    first_ = LaunchReady();
    // A session of the first instance's own, saved by its autosave (every 5 s), which keeps
    // writing the same text: a second start that wrote its own would change it.
    first_.Eval("addProfile('Kept By The First')");
    ASSERT_TRUE(WaitFor([&] { return ReadAll(DataDir() + "/session.dat").find("PROFILE:Kept By The First\n") != std::string::npos; },
                        milliseconds(20000)));
    const std::string sessionBefore = ReadAll(DataDir() + "/session.dat");
    // Take the focus away from Pelmora with a managed window of the test's own.
    Window other = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 700, 100, 200, 200, 0, 0, 0);
    XMapRaised(dpy_, other);
    XSync(dpy_, False);
    auto activeWindowPid = [&] {
        const Window w = xtest::ActiveWindow(dpy_);
        return w ? xtest::WindowPid(dpy_, w) : 0;
    };
    SendClientMessage(dpy_, DefaultRootWindow(dpy_), other, "_NET_ACTIVE_WINDOW", 2, 0, 0, 0, 0);
    WaitFor([&] { return activeWindowPid() != first_.pid; }, milliseconds(10000));
    ASSERT_NE(activeWindowPid(), first_.pid);

    App second = Launch(/*withControl=*/false);
    int status = 0;
    ASSERT_TRUE(WaitFor([&] { return waitpid(second.pid, &status, WNOHANG) == second.pid; }, milliseconds(15000)));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(WaitFor([&] { return activeWindowPid() == first_.pid; }, milliseconds(10000)));
    EXPECT_EQ(ReadAll(DataDir() + "/session.dat"), sessionBefore) << "the second start must not touch the session";
    EXPECT_TRUE(first_.Has("page-ready "));
    EXPECT_EQ(first_.Query("getSharedTheme()"), "pelmora") << "the first instance keeps running";
    XDestroyWindow(dpy_, other);
}

// A recording still running when Pelmora ends is finished as its Stop would: a continued one
// lands 0.1 s after the old macro's end, a fresh one loses its leading idle time. The display
// going away ends the process with 1, every other way with 0; each removes the socket.
TEST_F(AppEndToEndTest, EveryWayOutFinishesARunningRecordingBeforeTheSessionIsSaved) {
    enum class Way { WindowManagerClose, CtrlQ, Sigterm, DisplayLost };
    const struct {
        const char* name;
        Way way;
        bool continued;
        int status;
    } cases[] = {
        {"window closed, continued recording", Way::WindowManagerClose, true, 0},
        {"Ctrl+Q, continued recording", Way::CtrlQ, true, 0},
        {"SIGTERM, fresh recording", Way::Sigterm, false, 0},
        {"the X server ends, continued recording", Way::DisplayLost, true, 1},  // last: it takes the server
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchRecordingOverOldMacro(c.continued);
        if (HasFatalFailure()) return;
        Window window = 0;
        ASSERT_TRUE(WaitFor([&] { return (window = FindClientWindowOfPid(dpy_, first_.pid)) != 0; }, milliseconds(10000)));

        switch (c.way) {
            case Way::WindowManagerClose:
                SendClientMessage(dpy_, DefaultRootWindow(dpy_), window, "_NET_CLOSE_WINDOW", CurrentTime, 2, 0, 0, 0);
                break;
            case Way::CtrlQ:
                FocusPage(dpy_, first_, window);
                PressWithControl(dpy_, XK_q);
                break;
            case Way::Sigterm: kill(first_.pid, SIGTERM); break;
            case Way::DisplayLost: EndXServer(); break;
        }
        const int status = WaitForExit(first_, milliseconds(20000));
        const std::string output = ReadAll(first_.control + "/output.log");
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == c.status) << Describe(status) << "\n"
                                                                                         << output;
        ExpectFinishedRecordingSaved(c.continued);
        EXPECT_NE(access(SocketPath().c_str(), F_OK), 0) << "ipc.sock is left behind";
    }
}

// A fatal GLib error raised on the UI thread, as WebKit raises one for a web process that dies
// before it reports its pid: the running recording is finished and saved first, and the process
// then ends by GLib's trap with the error on stderr. When the raising thread holds profileMutex
// the save gives up after its bound and the process still ends.
TEST_F(AppEndToEndTest, AFatalLibraryErrorSavesTheRunningRecordingFirstAndStillEnds) {
    const struct {
        const char* name;
        const char* raise;  // the argument of "plmTestFatalError"
        bool continued;
        bool saved;
        const char* error;    // how GLib heads the error's line on stderr
        const char* message;  // the error's message
    } cases[] = {
        {"g_log without a domain, continued recording", "g_log", true, true, "ERROR **: ", "raised through g_log"},
        {"structured g_error in GTK's domain, fresh recording", "structured", false, true, "Gtk-ERROR **: ",
         "raised structured"},
        {"g_log while the raising thread holds profileMutex", "g_log holding profileMutex", true, false, "ERROR **: ",
         "raised through g_log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchRecordingOverOldMacro(c.continued);
        if (HasFatalFailure()) return;
        first_.Eval(std::string("plmTestFatalError('") + c.raise + "')");
        const int status = WaitForExit(first_, milliseconds(30000));
        const std::string output = ReadAll(first_.control + "/output.log");
        EXPECT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGTRAP) << Describe(status) << "\n"
                                                                                        << output;
        const size_t at = output.find(std::string("plmTestFatalError: ") + c.message);
        ASSERT_NE(at, std::string::npos) << output;
        const size_t line = output.rfind('\n', at) + 1;  // 0 when it is the first line
        EXPECT_NE(output.substr(line, at - line).find(c.error), std::string::npos) << output;
        EXPECT_NE(output.find("fatal error in a system library: it saves the session"), std::string::npos) << output;
        EXPECT_EQ(output.find("could not finish saving") == std::string::npos, c.saved) << output;
        if (c.saved) ExpectFinishedRecordingSaved(c.continued);
    }
}

// A fatal error while a playback holds a key down: the key is let go before the process ends,
// as the X server would otherwise keep it down for good.
TEST_F(AppEndToEndTest, AFatalLibraryErrorDuringAPlaybackLeavesNoKeyDown) {
    std::system(("mkdir -p '" + DataDir() + "'").c_str());
    std::ofstream(DataDir() + "/session.dat", std::ios::trunc)
        << "SETTINGS:0,0,0,5,0,0,1,10,0,0,0,1,1,1,1,0,1,0,500,119,118,0,117,0,0,0,5,1,10,120,32,32,0,0,0,121\n"
           "CURRENT:0\nPROFILE:Held\n3,0,0,0,0,65,1,0\n3,60,0,0,0,65,0,0\n";
    first_ = LaunchReady();
    const KeyCode a = XKeysymToKeycode(dpy_, XK_a);
    const auto aDown = [&] {
        const std::vector<int> down = xtest::KeysDown(dpy_);
        return std::find(down.begin(), down.end(), static_cast<int>(a)) != down.end();
    };
    first_.Eval("startPlayback()");
    ASSERT_TRUE(WaitFor(aDown, milliseconds(15000))) << "the playback did not press the key";
    first_.Eval("plmTestFatalError('g_log')");
    const int status = WaitForExit(first_, milliseconds(30000));
    EXPECT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGTRAP) << Describe(status);
    EXPECT_TRUE(WaitFor([&] { return !aDown(); }, milliseconds(5000)))
        << "still down: " << ::testing::PrintToString(xtest::KeysDown(dpy_));
}

// The keys saved for the profile named name, as vk and down, in file order.
std::vector<std::pair<int, bool>> SavedKeys(const std::string& session, const std::string& name) {
    std::vector<std::pair<int, bool>> keys;
    std::istringstream lines(session);
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        if (line.rfind("PROFILE:", 0) == 0) inside = line == "PROFILE:" + name;
        int type = 0, vk = 0, down = 0;
        double time = 0;
        long long x = 0, y = 0, flags = 0;
        if (inside && std::sscanf(line.c_str(), "%d,%lf,%lld,%lld,%lld,%d,%d", &type, &time, &x, &y, &flags, &vk,
                                  &down) == 7 && type == 3)
            keys.emplace_back(vk, down != 0);
    }
    return keys;
}

// F8 in Pelmora's window, a and s typed, then Ctrl+Q held: Pelmora quits, and the recording keeps
// neither Control nor Q. Replayed with Pelmora's window focused, it quits nothing and leaves no
// key down.
TEST_F(AppEndToEndTest, ARecordingEndedByCtrlQKeepsNeitherKeyAndItsReplayLeavesNoKeyDown) {
    auto focus = [&](const App& app) {
        Window window = 0;
        ASSERT_TRUE(WaitFor([&] { return (window = FindClientWindowOfPid(dpy_, app.pid)) != 0; }, milliseconds(10000)));
        SendClientMessage(dpy_, DefaultRootWindow(dpy_), window, "_NET_ACTIVE_WINDOW", 2, CurrentTime, 0, 0, 0);
        ASSERT_TRUE(app.QueryUntil("document.hasFocus()", "true", milliseconds(10000)));
    };
    first_ = LaunchReady();
    focus(first_);
    UserTypes(XK_F8);
    ASSERT_TRUE(WaitFor([&] { return first_.Query("getTrackerStatus()").find("\"Recording\"") != std::string::npos; },
                        milliseconds(10000)));
    UserTypes(XK_a);
    std::this_thread::sleep_for(milliseconds(600));  // a replay long enough to be seen
    UserTypes(XK_s);
    ASSERT_TRUE(WaitFor([&] { return CountOf(first_.Query("getMacroEvents()"), "\"id\"") >= 4; }, milliseconds(10000)))
        << first_.Query("getMacroEvents()");
    const KeyCode control = XKeysymToKeycode(dpy_, XK_Control_L), q = XKeysymToKeycode(dpy_, XK_q);
    XTestFakeKeyEvent(dpy_, control, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, q, True, CurrentTime);
    XSync(dpy_, False);
    const int status = WaitForExit(first_, milliseconds(20000));
    XTestFakeKeyEvent(dpy_, q, False, CurrentTime);
    XTestFakeKeyEvent(dpy_, control, False, CurrentTime);
    XSync(dpy_, False);
    ASSERT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << Describe(status);
    const std::string session = ReadAll(DataDir() + "/session.dat");
    const std::vector<std::pair<int, bool>> typed = {{65, true}, {65, false}, {83, true}, {83, false}};
    EXPECT_EQ(SavedKeys(session, "Default Tracking Profile"), typed) << session;

    first_ = LaunchReady();
    focus(first_);
    first_.Eval("window.plmTyped = ''; document.addEventListener('keyup', e => { if (e.key.length === 1) window.plmTyped += e.key; }, true)");
    UserTypes(XK_F7);
    EXPECT_TRUE(first_.QueryUntil("window.plmTyped", "as", milliseconds(15000))) << "the replay reached the page: " << first_.Query("window.plmTyped");
    EXPECT_TRUE(WaitFor([&] { return first_.Query("getTrackerStatus()").find("\"Idle\"") != std::string::npos; },
                        milliseconds(15000)));
    EXPECT_TRUE(WaitFor([&] { return xtest::KeysDown(dpy_).empty(); }, milliseconds(10000)))
        << ::testing::PrintToString(xtest::KeysDown(dpy_));
    int ended = 0;
    if (waitpid(first_.pid, &ended, WNOHANG) == first_.pid) {
        first_.pid = -1;
        ADD_FAILURE() << "the replay quit Pelmora: " << Describe(ended);
    }
}

// Xvfb ending after an edit: the edit is saved, the socket removed, and the process ends with 1
// (it did not end on the user's request), saying why; also while the auto-clicker posts, so
// that the synthesis connection may be the first to find the server gone.
TEST_F(AppEndToEndTest, LosingTheDisplayAfterAnEditSavesItRemovesTheSocketAndEndsWithOne) {
    const struct {
        const char* name;
        bool clicking;
    } cases[] = {
        {"idle", false},
        {"the auto-clicker clicks every 5 ms", true},
    };
    bool serverRuns = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!serverRuns) {
            ASSERT_TRUE(StartTestXServer(server_, /*withWindowManager=*/true));
            ASSERT_NE(dpy_ = XOpenDisplay(server_.display.c_str()), nullptr);
        }
        first_ = LaunchReady();
        const std::string profile = std::string("Made Before X Ended ") + (c.clicking ? "2" : "1");
        first_.Eval("addProfile('" + profile + "')");
        ASSERT_TRUE(WaitFor([&] { return first_.Query("getProfiles()").find(profile) != std::string::npos; },
                            milliseconds(10000)));
        if (c.clicking) {
            first_.Eval("updateSpammer('0,0,0,5,0,0,1,0,0')");
            first_.Eval("document.getElementById('btn-auto-start').click()");
            ASSERT_TRUE(WaitFor([&] { return first_.Query("getTrackerStatus()").find("\"autoClicking\":true") != std::string::npos; },
                                milliseconds(10000)));
        }
        ASSERT_EQ(access(SocketPath().c_str(), F_OK), 0);
        std::remove((DataDir() + "/session.dat").c_str());  // only the shut-down's save can bring it back
        EndXServer();
        serverRuns = false;
        const int status = WaitForExit(first_, milliseconds(20000));
        const std::string output = ReadAll(first_.control + "/output.log");
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 1) << Describe(status) << "\n" << output;
        EXPECT_NE(output.find("lost its X display"), std::string::npos) << output;
        EXPECT_EQ(output.find("could not finish"), std::string::npos) << output;
        EXPECT_NE(ReadAll(DataDir() + "/session.dat").find("PROFILE:" + profile + "\n"), std::string::npos);
        EXPECT_NE(access(SocketPath().c_str(), F_OK), 0) << "ipc.sock is left behind";
    }
}

// A second start that comes while the first has taken the instance lock but is not yet
// listening waits for it and hands its file over.
TEST_F(AppEndToEndTest, ASecondStartWaitsForAFirstStillStartingAndHandsItsFileOver) {
    const std::string macro = home_ + "/Handed Over.plmmacro";
    std::ofstream(macro) << "Handed Over\n3,0.5,0,0,0,0,1,0\n3,0.6,0,0,0,0,0,0\n";
    const int lock = HoldInstanceLock();  // a first start between its lock and its socket
    ASSERT_GE(lock, 0);
    App second = LaunchApp(PLM_APP_EXE, home_, {macro}, /*withControl=*/false);
    std::this_thread::sleep_for(milliseconds(1000));
    EXPECT_NE(waitpid(second.pid, nullptr, WNOHANG), second.pid) << "the second start gave up at once:\n"
                                                                 << ReadAll(second.control + "/output.log");
    close(lock);
    first_ = LaunchReady();
    const int status = WaitForExit(second, milliseconds(15000));
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << Describe(status) << "\n" << ReadAll(second.control + "/output.log");
    EXPECT_TRUE(WaitFor([&] { return first_.Query("getProfiles()").find("Handed Over") != std::string::npos; },
                        milliseconds(10000)))
        << first_.Query("getProfiles()");
}

// A path that cannot be handed over is named on stderr and the second start ends with 1; the
// paths that could be handed over still are.
TEST_F(AppEndToEndTest, AFileThatCannotBeHandedOverIsNamedAndTheSecondStartFails) {
    const std::string shortMacro = home_ + "/Short Path.plmmacro";
    std::ofstream(shortMacro) << "Short Path\n3,0.5,0,0,0,0,1,0\n3,0.6,0,0,0,0,0,0\n";
    std::string longDir = home_ + "/" + std::string(200, 'd') + "/" + std::string(200, 'e');
    std::system(("mkdir -p '" + longDir + "'").c_str());
    const std::string longMacro = longDir + "/" + std::string(120, 'f') + ".plmmacro";
    std::ofstream(longMacro) << "Long Path\n3,0.5,0,0,0,0,1,0\n3,0.6,0,0,0,0,0,0\n";
    ASSERT_GT(longMacro.size(), 511u);

    const struct {
        const char* name;
        bool firstRuns;
        std::vector<std::string> paths;
        std::string refused;
    } cases[] = {
        {"a path longer than one request", true, {longMacro, shortMacro}, longMacro},
        {"nobody listens (the instance lock is held, no socket)", false, {shortMacro}, shortMacro},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int lock = -1;
        if (c.firstRuns) first_ = LaunchReady();
        else ASSERT_GE(lock = HoldInstanceLock(), 0);
        App second = LaunchApp(PLM_APP_EXE, home_, c.paths, /*withControl=*/false);
        const int status = WaitForExit(second, milliseconds(30000));
        const std::string output = ReadAll(second.control + "/output.log");
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 1) << Describe(status) << "\n" << output;
        EXPECT_NE(output.find(c.refused), std::string::npos) << output;
        if (c.firstRuns) {
            EXPECT_TRUE(WaitFor([&] { return first_.Query("getProfiles()").find("Short Path") != std::string::npos; },
                                milliseconds(10000)))
                << "the path that fits is still handed over";
            Stop(first_);
        }
        if (lock >= 0) close(lock);
    }
}

}  // namespace
