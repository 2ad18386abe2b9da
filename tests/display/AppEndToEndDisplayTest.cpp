// The real Pelmora.app under Xvfb with a temporary home: page loading, tools driven through the
// page's buttons, persistence across restarts, clean termination and the single instance.
// The tests drive the page through the process's test control folder (PLM_TEST_CONTROL): page
// scripts go into its FIFO, and the page answers through "plmTestReport" into "report.log".
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "support/AppProcess.h"
#include "support/XServer.h"

namespace {


using namespace apptest;
using App = AppProcess;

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
        if (target_) XDestroyWindow(dpy_, target_);
        if (dpy_) XCloseDisplay(dpy_);
        StopTestXServer(server_);
        std::system(("rm -rf '" + home_ + "'").c_str());
    }

    std::string DataDir() const { return home_ + "/.local/share/Pelmora"; }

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
    void CreateTarget() {
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.background_pixel = WhitePixel(dpy_, DefaultScreen(dpy_));
        attrs.event_mask = ButtonPressMask | ButtonReleaseMask;
        target_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), kTargetX, kTargetY, 300, 300, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
        XMapRaised(dpy_, target_);
        XSync(dpy_, False);
    }
    // Button presses that reached the target since the last call.
    int TakePresses() {
        XSync(dpy_, False);
        int presses = 0;
        while (XPending(dpy_)) {
            XEvent e;
            XNextEvent(dpy_, &e);
            if (e.type == ButtonPress && e.xbutton.window == target_) ++presses;
        }
        return presses;
    }
    int CountPressesFor(milliseconds span) {
        int presses = 0;
        const auto end = Clock::now() + span;
        while (Clock::now() < end) {
            presses += TakePresses();
            std::this_thread::sleep_for(milliseconds(10));
        }
        return presses + TakePresses();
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

    static constexpr int kTargetX = 850, kTargetY = 550;
    TestXServer server_;
    std::string home_;
    Display* dpy_ = nullptr;
    Window target_ = 0;
    App first_;
};

TEST_F(AppEndToEndTest, MainPageLoadsAndAskingForTheAppSettingsMarksItReady) {
    first_ = LaunchReady();
    EXPECT_EQ(first_.Query("document.getElementById('btn-auto-start') ? 'main page' : 'other page'"), "main page");
    // A later script still reaches the page: the channel stays open while the window runs.
    EXPECT_EQ(first_.Query("getSharedTheme()"), "pelmora");
    EXPECT_EQ(access((DataDir() + "/appsettings.txt").c_str(), F_OK), 0) << "the placement is saved at once";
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
    CountPressesFor(milliseconds(300));  // clicks already on their way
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
    EXPECT_EQ(first_.Query("document.getElementById('opt-no-anim').checked"), "true");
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
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(Terminate(first_), 0);
    const std::string session = ReadAll(DataDir() + "/session.dat");
    EXPECT_NE(session.find("Saved At Exit"), std::string::npos);
    EXPECT_NE(session.find("Default Tracking Profile"), std::string::npos);
}

TEST_F(AppEndToEndTest, ASecondStartExitsZeroAndActivatesTheFirst) {
    first_ = LaunchReady();
    const std::string sessionBefore = ReadAll(DataDir() + "/session.dat");
    // Take the focus away from Pelmora with a managed window of the test's own.
    Window other = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 700, 100, 200, 200, 0, 0, 0);
    XMapRaised(dpy_, other);
    XSync(dpy_, False);
    Atom active = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
    Atom wmPid = XInternAtom(dpy_, "_NET_WM_PID", False);
    auto activeWindowPid = [&]() -> long {
        Atom type;
        int format;
        unsigned long count = 0, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy_, DefaultRootWindow(dpy_), active, 0, 1, False, XA_WINDOW, &type, &format, &count,
                               &after, &data) != Success || !data || count == 0) {
            if (data) XFree(data);
            return 0;
        }
        Window w = *reinterpret_cast<Window*>(data);
        XFree(data);
        data = nullptr;
        long pid = 0;
        if (w && XGetWindowProperty(dpy_, w, wmPid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
                     Success && data && count == 1)
            pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        if (data) XFree(data);
        return pid;
    };
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = other;
    ev.xclient.message_type = active;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;
    XSendEvent(dpy_, DefaultRootWindow(dpy_), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XSync(dpy_, False);
    WaitFor([&] { return activeWindowPid() != first_.pid; }, milliseconds(3000));
    ASSERT_NE(activeWindowPid(), first_.pid);

    App second = Launch(/*withControl=*/false);
    int status = 0;
    ASSERT_TRUE(WaitFor([&] { return waitpid(second.pid, &status, WNOHANG) == second.pid; }, milliseconds(15000)));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(WaitFor([&] { return activeWindowPid() == first_.pid; }, milliseconds(5000)));
    EXPECT_EQ(ReadAll(DataDir() + "/session.dat"), sessionBefore) << "the second start must not touch the session";
    EXPECT_TRUE(first_.Has("page-ready "));
    EXPECT_EQ(first_.Query("getSharedTheme()"), "pelmora") << "the first instance keeps running";
    XDestroyWindow(dpy_, other);
}

}  // namespace
