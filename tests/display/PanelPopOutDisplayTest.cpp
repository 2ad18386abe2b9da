// Pop-out panels of the real Pelmora.app under Xvfb, driven as a user would: pointer input from
// this process's own X connection (XTest). A panel is popped out with its button on the main
// page, used through its own window (its calls reach the main process over the IPC socket),
// dragged by its header and docked onto the main window, and ended with the main process.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/AppProcess.h"
#include "support/Processes.h"
#include "support/TestWindows.h"
#include "support/XServer.h"

namespace {

using App = apptest::AppProcess;
using apptest::Clock;
using apptest::ReadAll;
using apptest::WaitFor;
using std::chrono::milliseconds;

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// The processes whose parent is pid and whose command line holds "--child".
std::vector<pid_t> PanelProcessesOf(pid_t parent) {
    std::vector<pid_t> found;
    for (pid_t pid : apptest::ChildrenOf(parent))
        if (apptest::ProcText(pid, "cmdline").find(std::string("\0--child\0", 9)) != std::string::npos) found.push_back(pid);
    return found;
}

// The size of the test server's one screen.
struct Screen {
    int width = 1280, height = 1024;
};

// True while pid names a process, a zombie included.
bool ProcessExists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

class PanelPopOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Orphans come to this process, so a panel the main process leaves behind shows up here
        // (as a zombie it can see) instead of vanishing into init.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    // appSettings, when not empty, is the main window's "appsettings.txt" before it starts.
    void Start(bool withWindowManager, const std::string& appSettings = "", const Screen& screen = {}) {
        ASSERT_TRUE(StartTestXServer(server_, withWindowManager, screen.width, screen.height));
        char tmpl[] = "/tmp/plm-panel-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        if (!appSettings.empty()) ASSERT_NO_FATAL_FAILURE(WriteDataFile("appsettings.txt", appSettings));
        dpy_ = XOpenDisplay(server_.display.c_str());
        ASSERT_NE(dpy_, nullptr);
        app_ = apptest::LaunchApp(PLM_APP_EXE, home_, {});
        ASSERT_TRUE(WaitFor([&] { return app_.Has("page-ready "); }, milliseconds(30000)))
            << "the main page never asked for getAppSettings; output:\n"
            << ReadAll(app_.control + "/output.log");
        ASSERT_TRUE(WaitFor([&] { return (main_ = ClientWindowOf(app_.pid)) != 0; }, milliseconds(10000)));
    }
    void TearDown() override {
        if (app_.pid > 0) app_.Terminate();
        target_.Destroy();
        if (dpy_) XCloseDisplay(dpy_);
        StopTestXServer(server_);
        ReapAdopted();
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        if (!home_.empty()) std::system(("rm -rf '" + home_ + "'").c_str());
    }

    // Processes that came to us as orphans (the panels' web-engine helpers, for one).
    void ReapAdopted() {
        for (;;) {
            siginfo_t info{};
            if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
            waitpid(info.si_pid, nullptr, 0);
        }
    }

    // The shown top-level window of process pid: a child of the root, or of a window manager's
    // frame.
    Window ClientWindowOf(pid_t pid) {
        std::vector<Window> level{DefaultRootWindow(dpy_)};
        for (int depth = 0; depth < 2; ++depth) {
            std::vector<Window> next;
            for (Window parent : level) {
                Window root, up;
                Window* children = nullptr;
                unsigned int n = 0;
                if (!XQueryTree(dpy_, parent, &root, &up, &children, &n)) continue;
                for (unsigned int i = 0; i < n; ++i) {
                    XWindowAttributes attrs;
                    if (!XGetWindowAttributes(dpy_, children[i], &attrs) || attrs.map_state != IsViewable) continue;
                    if (xtest::WindowPid(dpy_, children[i]) == pid) {
                        const Window found = children[i];
                        XFree(children);
                        return found;
                    }
                    next.push_back(children[i]);
                }
                if (children) XFree(children);
            }
            level = next;
        }
        return 0;
    }
    Rect RootRect(Window w) {
        Rect r;
        XWindowAttributes attrs;
        Window child;
        if (!XGetWindowAttributes(dpy_, w, &attrs)) return r;
        XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &r.x, &r.y, &child);
        r.w = attrs.width;
        r.h = attrs.height;
        return r;
    }

    // The user's pointer.
    void UserMove(int x, int y) {
        XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
        XSync(dpy_, False);
    }
    void UserButton(bool down) {
        XTestFakeButtonEvent(dpy_, 1, down ? True : False, CurrentTime);
        XSync(dpy_, False);
    }
    void UserClick(int x, int y) {
        UserMove(x, y);
        std::this_thread::sleep_for(milliseconds(80));
        UserButton(true);
        std::this_thread::sleep_for(milliseconds(60));
        UserButton(false);
    }
    // Moves with the button held, in small steps as a hand would.
    void UserDragTo(int fromX, int fromY, int toX, int toY) {
        const int steps = 12;
        for (int i = 1; i <= steps; ++i) {
            UserMove(fromX + (toX - fromX) * i / steps, fromY + (toY - fromY) * i / steps);
            std::this_thread::sleep_for(milliseconds(25));
        }
        std::this_thread::sleep_for(milliseconds(150));
    }

    // The centre of a main-page element in root coordinates.
    std::pair<int, int> MainPageCentre(const std::string& selector) {
        const std::string answer = app_.Query("(() => { const r = document.querySelector('" + selector +
                                              "').getBoundingClientRect(); return Math.round(r.left + r.width / 2) + ',' + "
                                              "Math.round(r.top + r.height / 2); })()");
        int x = 0, y = 0;
        EXPECT_EQ(std::sscanf(answer.c_str(), "%d,%d", &x, &y), 2) << answer;
        const Rect main = RootRect(main_);
        return {main.x + x, main.y + y};
    }
    // Where a control sits in a panel's own window, from its bottom-right corner (for the bottom
    // row) or its top-left one: the panel laid out alone at the panel window's width, measured in
    // the main page.
    std::pair<int, int> OffsetFromPanelCorner(const std::string& panelId, const std::string& selector,
                                              bool fromTopLeft = false) {
        const std::string answer = app_.Query(
            "(() => { const c = document.getElementById('" + panelId + "').cloneNode(true); c.removeAttribute('id');"
            "c.classList.remove('popped-out'); c.querySelectorAll('.panel-btn').forEach(b => b.remove());"
            "c.style.cssText = 'display:block;position:absolute;left:0;top:0;width:450px;border:none;border-radius:0';"
            "document.body.append(c); const p = c.getBoundingClientRect();"
            "const r = c.querySelector('" + selector + "').getBoundingClientRect(); c.remove();"
            "const x = r.left + r.width / 2, y = r.top + r.height / 2;" +
            (fromTopLeft ? std::string("return Math.round(x - p.left) + ',' + Math.round(y - p.top); })()")
                         : std::string("return Math.round(p.right - x) + ',' + Math.round(p.bottom - y); })()")));
        int x = 0, y = 0;
        EXPECT_EQ(std::sscanf(answer.c_str(), "%d,%d", &x, &y), 2) << answer;
        return {x, y};
    }

    // Pops a panel out with its button on the main page; its process id, and its window in
    // window_ (0 when none showed up).
    // whileStarting, when given, is called for the new process at every turn until its window
    // has been drawn, from the moment the process is seen.
    pid_t PopOut(const std::string& panelId, Window& window, const std::function<void(pid_t)>& whileStarting = {}) {
        const std::vector<pid_t> running = PanelsRunning();
        const std::set<pid_t> before(running.begin(), running.end());
        const auto [x, y] = MainPageCentre("#" + panelId + " [data-action=popout]");
        UserClick(x, y);
        pid_t pid = 0;
        const auto end = Clock::now() + milliseconds(10000);
        while (!pid && Clock::now() < end) {
            for (pid_t p : PanelsRunning())
                if (!before.count(p)) pid = p;
            if (!pid) std::this_thread::sleep_for(milliseconds(1));
        }
        // The page's view of the panel and the app's output tell a failed spawn from a child that
        // ended at once.
        EXPECT_NE(pid, 0) << "no panel process started; the panel's classes: "
                          << app_.Query("document.getElementById('" + panelId + "').className")
                          << "; the app's output:\n"
                          << ReadAll(app_.control + "/output.log");
        window = 0;
        if (!pid) return 0;
        auto starting = [&](const std::function<bool()>& done) {
            return [&, done] {
                if (whileStarting) whileStarting(pid);
                return done();
            };
        };
        EXPECT_TRUE(WaitFor(starting([&] { return (window = ClientWindowOf(pid)) != 0; }), milliseconds(15000)))
            << "the panel's window never showed";
        // The page fits the window to its one panel once it has loaded and filled it in: wait
        // until the height has left the first 400 and holds still.
        int stable = 0, last = 0;
        EXPECT_TRUE(WaitFor(starting([&] {
                                const int h = RootRect(window).h;
                                stable = h != 400 && h == last ? stable + 1 : 0;
                                last = h;
                                return stable >= 15;
                            }),
                            milliseconds(15000)))
            << "the panel's page never fitted its window";
        EXPECT_TRUE(WaitFor(starting([&] { return xtest::WindowIsDrawn(dpy_, window); }), milliseconds(15000))) << "the panel was never drawn";
        return pid;
    }
    // What look shows once it has stopped changing: three looks 300 ms apart that agree, within
    // 15 s.
    std::string Steady(const std::function<std::string()>& look) {
        std::string last = look();
        int same = 0;
        WaitFor([&] {
            std::this_thread::sleep_for(milliseconds(300));
            const std::string now = look();
            same = !now.empty() && now == last ? same + 1 : 0;
            last = now;
            return same >= 2;
        }, milliseconds(15000));
        return last;
    }
    // The header's pixels once the page shows the engine's state and a hover has gone.
    std::string SteadyHeaderPixels(Window panel) {
        WaitFor([&] { return HeaderShowsStatus(panel); }, milliseconds(15000));
        return Steady([&] { return HeaderPixels(panel); });
    }
    // True once the right half of the header holds text: the hotkey, the lock or the running
    // tool, which the page writes there from its first status; until then it is blank. The last
    // 24 points are left out, where a page not yet fitted shows its scroll bar. Only what is on
    // the screen is read.
    bool HeaderShowsStatus(Window panel) {
        const Rect r = RootRect(panel);
        const int x = std::max(r.x + r.w / 2, 0), y = r.y + 3;
        const int w = std::min(r.x + r.w - 24, DisplayWidth(dpy_, DefaultScreen(dpy_))) - x;
        if (w <= 0 || y < 0 || y + 20 > DisplayHeight(dpy_, DefaultScreen(dpy_))) return false;
        const std::string right = xtest::ScreenPixels(dpy_, x, y, w, 20);
        const std::string first = right.substr(0, right.find(',') + 1);
        for (size_t at = 0; at < right.size(); at = right.find(',', at) + 1)
            if (right.compare(at, first.size(), first) != 0) return true;
        return false;
    }
    // The panel window's place and size once the page has stopped resizing it.
    Rect SteadyFrame(Window panel) {
        Steady([&] {
            const Rect r = RootRect(panel);
            return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "," + std::to_string(r.h);
        });
        return RootRect(panel);
    }
    // Pops a panel out and moves the pointer off it, so its header shows no hover; its window, 0
    // when none showed up.
    Window PopOutAndLeave(const std::string& panelId) {
        Window panel = 0;
        PopOut(panelId, panel);
        UserMove(5, 5);
        if (panel) SteadyHeaderPixels(panel);
        return panel;
    }
    // Takes a panel by its header and drags it to the right of the main window, out of the way;
    // true when the window followed the pointer there, keeping its offset to it. The button
    // stays down. The panel's loop starts once the page's call has come through: until the
    // window moves, the hand nudges the pointer on, as a user would.
    bool DragPanelAway(Window panel) {
        const Rect frame = RootRect(panel);
        const Rect main = RootRect(main_);
        int x = frame.x + 60, y = frame.y + 12;
        UserMove(x, y);
        std::this_thread::sleep_for(milliseconds(100));
        UserButton(true);
        const bool following = WaitFor([&] {
            UserMove(x += 2, y);
            return RootRect(panel).x != frame.x;
        }, milliseconds(5000));
        if (!following) return false;
        // The window has caught up with the pointer once it holds still.
        const Rect grabbed = SteadyFrame(panel);
        const int offsetX = grabbed.x - x, offsetY = grabbed.y - y;
        const int awayX = main.x + main.w + 250, awayY = 150;
        UserDragTo(x, y, awayX, awayY);
        return WaitFor([&] { const Rect now = RootRect(panel); return now.x - awayX == offsetX && now.y - awayY == offsetY; },
                       milliseconds(10000));
    }
    // Drags a panel off the main window and lets go there, so the main page is free to use.
    void PutAway(Window panel) {
        EXPECT_TRUE(panel && DragPanelAway(panel)) << "the panel did not follow the pointer";
        UserButton(false);
        std::this_thread::sleep_for(milliseconds(200));
    }
    // The main process with two panels popped out, the first put off the main window.
    void StartWithTwoPanels(pid_t& first, pid_t& second) {
        Start(/*withWindowManager=*/true);
        if (HasFatalFailure()) return;
        Window a = 0, b = 0;
        first = PopOut("panel-spammer", a);
        PutAway(a);
        second = PopOut("panel-keyspam", b);
        ASSERT_TRUE(first && second);
    }
    // The pixels of a panel window's header row (title and hint), as one text to compare.
    std::string HeaderPixels(Window panel) {
        const Rect r = RootRect(panel);
        return xtest::ScreenPixels(dpy_, r.x, r.y + 3, r.w, 20);
    }
    // The screen's pixels in a strip centred on x, y (most of a number field), as one text to compare.
    std::string PixelsAround(int x, int y) { return xtest::ScreenPixels(dpy_, x - 40, y - 8, 80, 16); }
    // The user's key, from this process's own connection.
    void UserKey(KeySym sym) { xtest::HoldKey(dpy_, sym, milliseconds(50)); }
    void WriteDataFile(const std::string& name, const std::string& text) {
        std::system(("mkdir -p '" + home_ + "/.local/share/Pelmora'").c_str());
        FILE* f = std::fopen((home_ + "/.local/share/Pelmora/" + name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    std::vector<pid_t> PanelsRunning() { return PanelProcessesOf(app_.pid); }
    // Pops the auto-clicker out from a main window at the right edge of monitor, where a panel
    // at the pointer would pass the edge: it opens wholly on monitor, below the pointer.
    void ExpectPanelOpensWhollyOn(const Rect& monitor) {
        const Rect main = RootRect(main_);
        ASSERT_TRUE(main.x >= monitor.x && main.x + main.w <= monitor.x + monitor.w) << "the main window is on it: " << main.x << "+" << main.w;
        const auto [popX, popY] = MainPageCentre("#panel-spammer [data-action=popout]");
        ASSERT_GT(popX - 150 + 450, monitor.x + monitor.w) << "at the pointer, the panel would pass the edge";
        Window panel = 0;
        PopOut("panel-spammer", panel);
        ASSERT_NE(panel, 0u);
        SteadyHeaderPixels(panel);  // filled in and fitted
        const Rect frame = SteadyFrame(panel);
        EXPECT_GE(frame.x, monitor.x);
        EXPECT_GE(frame.y, monitor.y);
        EXPECT_LE(frame.x + frame.w, monitor.x + monitor.w) << frame.x << "+" << frame.w;
        EXPECT_LE(frame.y + frame.h, monitor.y + monitor.h) << frame.y << "+" << frame.h;
        EXPECT_EQ(frame.y, popY - 20) << "it fits below the pointer";
    }
    bool MainPageShows(const std::string& panelId) {
        return app_.Query("!document.getElementById('" + panelId + "').classList.contains('popped-out')") == "true";
    }
    bool StatusHas(const std::string& text) { return app_.Query("getTrackerStatus()").find(text) != std::string::npos; }

    TestXServer server_;
    std::string home_;
    Display* dpy_ = nullptr;
    App app_;
    Window main_ = 0;
    xtest::PressTarget target_;
};

TEST_F(PanelPopOutTest, APoppedOutPanelsStartButtonClicksAnotherWindow) {
    Start(/*withWindowManager=*/true);
    if (HasFatalFailure()) return;
    // A fast interval, until stopped, at the pointer; the panel starts from these settings.
    app_.Eval("updateSpammer('0,0,0,20,0,0,1,0,0')");
    const auto startOffset = OffsetFromPanelCorner("panel-spammer", "#btn-auto-start");
    const auto [popX, popY] = MainPageCentre("#panel-spammer [data-action=popout]");
    Window panel = 0;
    const pid_t pid = PopOut("panel-spammer", panel);
    ASSERT_NE(panel, 0u);

    // The window opens with the pointer on its header and the main page lets the panel go.
    SteadyHeaderPixels(panel);  // filled in and fitted
    const Rect frame = SteadyFrame(panel);
    EXPECT_EQ(frame.x, popX - 150);
    EXPECT_EQ(frame.y, popY - 20);
    EXPECT_EQ(frame.w, 450);
    char* name = nullptr;
    ASSERT_TRUE(XFetchName(dpy_, panel, &name));
    EXPECT_STREQ(name, "Pelmora - Auto-clicker");
    XFree(name);
    EXPECT_TRUE(WaitFor([&] { return !MainPageShows("panel-spammer"); }, milliseconds(5000)));

    target_.Create(dpy_, 900, 700, 200, 200);
    target_.TakePresses();
    UserClick(frame.x + frame.w - startOffset.first, frame.y + frame.h - startOffset.second);
    UserMove(1000, 800);  // onto the target: the clicks go where the pointer is
    int presses = 0;
    EXPECT_TRUE(WaitFor([&] { return (presses += target_.TakePresses()) >= 5; }, milliseconds(10000)))
        << "the panel's Start never reached the main process";
    EXPECT_TRUE(StatusHas("\"autoClicking\":true"));
    app_.Eval("stopSpammer()");
    EXPECT_TRUE(WaitFor([&] { return StatusHas("\"autoClicking\":false"); }, milliseconds(10000)));
    EXPECT_TRUE(ProcessExists(pid)) << "the panel stays open";
}

// A panel whose page's web process ends (a crash in the renderer) loads its page again and shows
// the engine's state, whoever changed it meanwhile, and the user's clicks work again; one that
// keeps ending docks itself.
TEST_F(PanelPopOutTest, APanelWhoseWebProcessIsKilledComesBackOrDocksWhenItKeepsEnding) {
    Start(/*withWindowManager=*/true);
    if (HasFatalFailure()) return;
    app_.Eval("updateSpammer('0,0,0,20,0,0,1,0,0')");
    const auto startOffset = OffsetFromPanelCorner("panel-spammer", "#btn-auto-start");
    Window panel = 0;
    const pid_t pid = PopOut("panel-spammer", panel);
    ASSERT_NE(panel, 0u);
    target_.Create(dpy_, 900, 700, 200, 200);
    UserMove(1000, 800);
    const std::string idle = SteadyHeaderPixels(panel);
    // The header with the clicker running, told apart from a page still loading.
    app_.Eval("startSpammer()");
    EXPECT_TRUE(WaitFor([&] { return HeaderPixels(panel) != idle; }, milliseconds(20000)));
    const std::string running = SteadyHeaderPixels(panel);
    app_.Eval("stopSpammer()");
    EXPECT_TRUE(WaitFor([&] { return HeaderPixels(panel) == idle; }, milliseconds(20000)));

    std::set<pid_t> killed = apptest::KillWebProcessesUnder(pid);
    ASSERT_FALSE(killed.empty()) << "the panel has no page process";
    // Started while the page is down: the page loaded again shows it running, then stopped.
    app_.Eval("startSpammer()");
    EXPECT_TRUE(WaitFor([&] { return HeaderPixels(panel) == running; }, milliseconds(20000)))
        << "the panel never showed the clicker running; the app's output:\n" << ReadAll(app_.control + "/output.log");
    app_.Eval("stopSpammer()");
    EXPECT_TRUE(WaitFor([&] { return HeaderPixels(panel) == idle; }, milliseconds(20000)));
    // The user's click on the panel's Start reaches the engine again, once the page loaded again
    // has fitted its window.
    const Rect frame = SteadyFrame(panel);
    target_.TakePresses();
    UserClick(frame.x + frame.w - startOffset.first, frame.y + frame.h - startOffset.second);
    UserMove(1000, 800);
    int presses = 0;
    EXPECT_TRUE(WaitFor([&] { return (presses += target_.TakePresses()) >= 5; }, milliseconds(10000)))
        << "the panel's Start never reached the main process";
    app_.Eval("stopSpammer()");
    EXPECT_TRUE(WaitFor([&] { return StatusHas("\"autoClicking\":false"); }, milliseconds(10000)));
    EXPECT_TRUE(ProcessExists(pid));

    // Two more ends within the minute: the panel ends and the main window takes it back.
    for (int end = 0; end < 2; ++end) {
        ASSERT_TRUE(WaitFor([&] { return apptest::HasNewWebProcess(pid, killed); }, milliseconds(20000)));
        for (pid_t p : apptest::KillWebProcessesUnder(pid)) killed.insert(p);
    }
    EXPECT_TRUE(WaitFor([&] { return !ProcessExists(pid); }, milliseconds(15000))) << "the panel did not dock";
    EXPECT_TRUE(WaitFor([&] { return MainPageShows("panel-spammer"); }, milliseconds(5000)));
}

// The main page loaded again after its web process ended shows a panel that is still out as out;
// asking to pop it out again brings its window to the front and starts no second process.
TEST_F(PanelPopOutTest, AMainPageLoadedAgainShowsARunningPanelOutAndPopsOutNoSecondOne) {
    Start(/*withWindowManager=*/true);
    if (HasFatalFailure()) return;
    Window panel = 0;
    const pid_t pid = PopOut("panel-keyspam", panel);
    ASSERT_NE(panel, 0u);
    const std::string isOut = "document.getElementById('panel-keyspam').classList.contains('popped-out')";
    ASSERT_TRUE(app_.QueryUntil(isOut, "true", milliseconds(5000)));
    auto pagesReady = [&] {
        const std::string report = app_.Report();
        int n = 0;
        for (size_t at = report.find("page-ready "); at != std::string::npos; at = report.find("page-ready ", at + 1)) ++n;
        return n;
    };
    ASSERT_EQ(pagesReady(), 1);

    // Only the main window's page process: the panel's (below the main process too) goes on.
    std::set<pid_t> mainPage = apptest::WebProcessesUnder(app_.pid);
    for (pid_t p : apptest::WebProcessesUnder(pid)) mainPage.erase(p);
    ASSERT_FALSE(mainPage.empty()) << "the main window has no page process";
    for (pid_t p : mainPage) kill(p, SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return pagesReady() == 2; }, milliseconds(20000)))
        << "the page did not load again; output:\n" << ReadAll(app_.control + "/output.log");
    EXPECT_TRUE(app_.QueryUntil(isOut, "true", milliseconds(20000))) << "the page shows the running panel docked";
    EXPECT_EQ(PanelsRunning(), std::vector<pid_t>{pid});

    // The user goes back to the main window; the page asks for the panel again, as its button
    // would: the panel's window comes to the front, and it stays the one panel.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = main_;
    e.xclient.message_type = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;
    XSendEvent(dpy_, DefaultRootWindow(dpy_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(dpy_, False);
    ASSERT_TRUE(WaitFor([&] { return xtest::ActiveWindow(dpy_) == main_; }, milliseconds(5000)));
    // The spawn, were there one, has happened by the time the binding answers.
    EXPECT_EQ(app_.Query("popOutPanel('Key spammer|panel-keyspam|5|6').then(r => 'answered:' + (r || ''))"), "answered:");
    EXPECT_EQ(PanelsRunning(), std::vector<pid_t>{pid}) << "a second panel process for the id";
    EXPECT_TRUE(WaitFor([&] { return xtest::ActiveWindow(dpy_) == panel; }, milliseconds(5000)))
        << "the running panel was not brought to the front";
    EXPECT_EQ(app_.Query(isOut), "true");
    EXPECT_TRUE(ProcessExists(pid));
}

// Popped out from a main window at the right edge of the screen, a panel opens wholly on it: a
// 2560-point screen with a window manager, and a 1280x800 one without. (The two-monitor rule is
// tested headless: GTK lists only monitors that hold an output, and Xvfb has one.)
TEST_F(PanelPopOutTest, APanelOpensWhollyOnAWideScreenAtItsRightEdge) {
    Start(/*withWindowManager=*/true, "windowX=2140\nwindowY=100\nwindowWidth=420\nwindowHeight=560\n",
          {2560, 1024});
    if (HasFatalFailure()) return;
    ExpectPanelOpensWhollyOn({0, 0, 2560, 1024});
}

TEST_F(PanelPopOutTest, APanelOpensWhollyOnASmallScreenWithoutAWindowManager) {
    Start(/*withWindowManager=*/false, "windowX=860\nwindowY=240\nwindowWidth=420\nwindowHeight=560\n",
          {1280, 800});
    if (HasFatalFailure()) return;
    ExpectPanelOpensWhollyOn({0, 0, 1280, 800});
}

TEST_F(PanelPopOutTest, SigusrOneMakesAPanelFollowTheThemeAndNeverEndsIt) {
    Start(/*withWindowManager=*/true);
    if (HasFatalFailure()) return;
    // Theme notices all through the panel's start never end it.
    Window panel = 0;
    int sent = 0;
    const pid_t pid = PopOut("panel-spammer", panel, [&](pid_t p) { sent += kill(p, SIGUSR1) == 0; });
    ASSERT_NE(panel, 0u);
    EXPECT_GT(sent, 3);
    // Off the header, so that only the theme changes the corner.
    UserMove(5, 5);
    unsigned long before = 0;
    Steady([&] { return std::to_string(before = xtest::PixelAt(dpy_, panel, 4, 4)); });
    // The main page's theme changes; the panel hears of it by the signal the main process sends
    // after a change of the theme list.
    app_.Eval("setTheme('light')");
    ASSERT_TRUE(WaitFor([&] { return ReadAll(home_ + "/.local/share/Pelmora/theme.txt") == "light"; }, milliseconds(5000)));
    for (int i = 0; i < 3; ++i) kill(pid, SIGUSR1);
    EXPECT_TRUE(WaitFor([&] { return xtest::PixelAt(dpy_, panel, 4, 4) != before; }, milliseconds(10000)))
        << "the panel did not take the theme";
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_TRUE(ProcessExists(pid));
    EXPECT_NE(ClientWindowOf(pid), 0u) << "the panel's window stays";
    // The web engine's collector was moved off SIGUSR1 in a form it takes without complaint, in
    // the panel and in the processes the panel started.
    const std::string output = ReadAll(app_.control + "/output.log");
    for (const char* complaint : {"invalid option", "Overriding existing handler"})
        EXPECT_EQ(output.find(complaint), std::string::npos) << output;
}

// The panel shows the engine's state as the main window does, whoever changed it: the main
// window, the user's hotkey, or the engine itself when its repeat count runs out.
TEST_F(PanelPopOutTest, APanelShowsEachChangeMadeElsewhere) {
    Start(/*withWindowManager=*/true);
    if (HasFatalFailure()) return;
    // Once a second, eight times: the clicker ends by itself after about eight seconds.
    app_.Eval("updateSpammer('0,0,1,0,0,0,0,8,0')");
    Window panel = 0;
    PopOut("panel-spammer", panel);
    ASSERT_NE(panel, 0u);
    target_.Create(dpy_, 900, 700, 200, 200);
    UserMove(1000, 800);  // the clicks go to the target
    const std::string idle = SteadyHeaderPixels(panel);
    ASSERT_FALSE(idle.empty());
    auto shows = [&](bool busy) {
        return WaitFor([&] { return (HeaderPixels(panel) != idle) == busy; }, milliseconds(6000));
    };

    app_.Eval("startSpammer()");
    EXPECT_TRUE(shows(true)) << "a start in the main window never showed in the panel";
    EXPECT_TRUE(WaitFor([&] { return HeaderPixels(panel) == idle; }, milliseconds(20000)))
        << "the clicker's own end never showed in the panel";

    app_.Eval("updateSpammer('1,0,0,0,0,0,1,0,0')");
    ASSERT_TRUE(app_.QueryUntil("getSettings().then(s => s.sh)", "1", milliseconds(5000)));
    UserKey(XK_F6);
    EXPECT_TRUE(shows(true)) << "the hotkey's start never showed in the panel";
    UserKey(XK_F6);
    EXPECT_TRUE(shows(false)) << "the hotkey's stop never showed in the panel";

    // A 5 ms interval set in the main window: the panel shows it, and its fast-interval tip.
    const int height = RootRect(panel).h;
    app_.Eval("updateSpammer('0,0,0,5,0,0,1,0,0')");
    EXPECT_TRUE(WaitFor([&] { return RootRect(panel).h > height; }, milliseconds(6000)))
        << "the panel kept the settings it was popped out with";
}

// The panel follows the main window's application settings: hotkey hints only while global
// hotkeys work, tips only as the main window shows them. Settings and profiles, which need the
// main window's own bindings, are not offered for pop-out.
TEST_F(PanelPopOutTest, APanelFollowsTheMainWindowsSettings) {
    Start(/*withWindowManager=*/true, "hotkeysEnabled=0\nshowWarnings=1\n");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(app_.QueryUntil("document.getElementById('lock-state').textContent", "Global hotkeys off", milliseconds(10000)));
    EXPECT_EQ(app_.Query("document.getElementById('hint-auto').textContent"), "");
    EXPECT_EQ(app_.Query("['panel-spammer', 'panel-keyspam', 'panel-tracker', 'panel-ui', 'panel-profile']"
                         ".map(id => !!document.querySelector('#' + id + ' [data-action=popout]')).join(' ')"),
              "true true true false false");

    // A 5 ms interval: the fast-interval tip shows.
    app_.Eval("updateSpammer('0,0,0,5,0,0,1,0,0')");
    const Window panel = PopOutAndLeave("panel-spammer");
    ASSERT_NE(panel, 0u);
    const std::string hotkeysOff = HeaderPixels(panel);
    const int withTip = RootRect(panel).h;

    app_.Eval("document.getElementById('opt-hotkeys').click()");
    EXPECT_TRUE(WaitFor([&] { return HeaderPixels(panel) != hotkeysOff; }, milliseconds(6000)))
        << "the panel never showed the hotkey once global hotkeys were on";
    EXPECT_TRUE(app_.QueryUntil("document.getElementById('hint-auto').textContent", "F6", milliseconds(5000)));
    app_.Eval("document.getElementById('opt-hotkeys').click()");
    EXPECT_TRUE(WaitFor([&] { return HeaderPixels(panel) == hotkeysOff; }, milliseconds(6000)))
        << "the panel kept the hotkey with global hotkeys off";

    app_.Eval("document.getElementById('opt-warnings').click()");
    EXPECT_TRUE(WaitFor([&] { return RootRect(panel).h < withTip; }, milliseconds(6000)))
        << "the panel kept its tip with tips off";
    app_.Eval("document.getElementById('opt-warnings').click()");
    EXPECT_TRUE(WaitFor([&] { return RootRect(panel).h == withTip; }, milliseconds(6000)));
    app_.Eval("document.querySelector('[data-dismiss=fast-interval]').click()");
    EXPECT_TRUE(WaitFor([&] { return RootRect(panel).h < withTip; }, milliseconds(6000)))
        << "the panel kept a tip dismissed in the main window";
}

// The panel's header shows the hotkey lock as the main window's top bar does: unlocked (the
// lock's state at start), locked and unlocked again by the user's unlock key, and nothing once
// the lock is off.
TEST_F(PanelPopOutTest, APanelsHeaderShowsTheHotkeyLock) {
    Start(/*withWindowManager=*/true);
    if (HasFatalFailure()) return;
    const std::string lockText = "document.getElementById('lock-state').textContent";
    ASSERT_TRUE(app_.QueryUntil(lockText, "Hotkeys unlocked", milliseconds(10000))) << app_.Query(lockText);
    const Window panel = PopOutAndLeave("panel-spammer");
    ASSERT_NE(panel, 0u);
    const std::string unlocked = HeaderPixels(panel);
    ASSERT_FALSE(unlocked.empty());

    UserKey(XK_F10);
    ASSERT_TRUE(app_.QueryUntil(lockText, "Hotkeys locked: press F10", milliseconds(5000))) << app_.Query(lockText);
    EXPECT_TRUE(WaitFor([&] { return HeaderPixels(panel) != unlocked; }, milliseconds(6000)))
        << "the panel's header never showed the lock";
    const std::string locked = SteadyHeaderPixels(panel);
    UserKey(XK_F10);
    ASSERT_TRUE(app_.QueryUntil(lockText, "Hotkeys unlocked", milliseconds(5000))) << app_.Query(lockText);
    EXPECT_TRUE(WaitFor([&] { return HeaderPixels(panel) == unlocked; }, milliseconds(6000)))
        << "the panel's header never showed the unlock";

    app_.Eval("document.getElementById('opt-hotkey-lock').click()");
    ASSERT_TRUE(app_.QueryUntil(lockText, "", milliseconds(5000))) << app_.Query(lockText);
    EXPECT_TRUE(WaitFor([&] { const std::string now = HeaderPixels(panel); return now != unlocked && now != locked; },
                        milliseconds(6000)))
        << "the panel's header kept showing the lock once it was off";
}

// A panel's field that was edited, then left when the user went to another window, follows the
// engine again: a profile switched in the main window shows in it, and a later edit of another
// field of the panel carries the new profile's value, not the old text.
TEST_F(PanelPopOutTest, AFieldLeftWithItsWindowFollowsTheEngineAndSendsNoStaleText) {
    Start(/*withWindowManager=*/true, "showWarnings=1\n");
    if (HasFatalFailure()) return;
    app_.Eval("(() => { document.getElementById('profile-name').value = 'P2';"
              " document.getElementById('btn-profile-add').click(); })()");
    ASSERT_TRUE(app_.QueryUntil("getProfiles().then(p => p.current)", "1", milliseconds(5000)));
    const auto hours = OffsetFromPanelCorner("panel-spammer", "#ac-h", /*fromTopLeft=*/true);
    const auto ms = OffsetFromPanelCorner("panel-spammer", "#ac-ms", /*fromTopLeft=*/true);
    Window panel = 0;
    PopOut("panel-spammer", panel);
    ASSERT_NE(panel, 0u);
    SteadyHeaderPixels(panel);  // filled in and fitted
    PutAway(panel);
    // The 5 ms interval of a new profile shows the fast-interval tip; the panel's height tells
    // which interval the panel's page goes by.
    const int fast = SteadyFrame(panel).h;
    // Clicks into a field and types a digit over its text, once the field shows the caret; how
    // the field looked before.
    auto typeInPanel = [&](std::pair<int, int> at, KeySym digit) {
        const Rect r = RootRect(panel);
        const std::string unfocused = PixelsAround(r.x + at.first, r.y + at.second);
        UserClick(r.x + at.first, r.y + at.second);
        EXPECT_TRUE(WaitFor([&] { return PixelsAround(r.x + at.first, r.y + at.second) != unfocused; }, milliseconds(5000)))
            << "the field never showed the focus";
        XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, XK_Control_L), True, CurrentTime);
        UserKey(XK_a);
        XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, XK_Control_L), False, CurrentTime);
        UserKey(digit);
        return unfocused;
    };
    auto settings = [&](const std::string& want) {
        return app_.QueryUntil("getSettings().then(s => s.sh + ',' + s.sms)", want, milliseconds(8000));
    };

    const std::string zeroHours = typeInPanel(hours, XK_3);
    UserClick(1270, 1015);  // the empty desktop
    EXPECT_TRUE(WaitFor([&] { return RootRect(panel).h < fast; }, milliseconds(8000))) << "3 h still showed the tip";
    // The main window takes the focus, and its profile picker the default profile.
    const auto [mainX, mainY] = MainPageCentre("#panel-profile .panel-header .title");
    UserClick(mainX, mainY);
    EXPECT_TRUE(settings("3,5")) << "the panel's 3 h never reached P2";
    app_.Eval("(() => { const s = document.getElementById('profile-select'); s.value = '0';"
              " s.dispatchEvent(new Event('change')); })()");
    ASSERT_TRUE(settings("0,5"));
    EXPECT_TRUE(WaitFor([&] { return ReadAll(home_ + "/.local/share/Pelmora/panelsettings.txt").find("\"sh\":0,") !=
                                     std::string::npos; }, milliseconds(5000)));
    EXPECT_TRUE(WaitFor([&] { return RootRect(panel).h == fast; }, milliseconds(8000)))
        << "the panel kept going by the 3 h it was left with";
    EXPECT_TRUE(WaitFor([&] {
        const Rect r = RootRect(panel);
        return PixelsAround(r.x + hours.first, r.y + hours.second) == zeroHours;
    }, milliseconds(5000))) << "the hours field kept showing 3";

    typeInPanel(ms, XK_7);
    UserKey(XK_Tab);
    EXPECT_TRUE(settings("0,7")) << "the panel's 7 ms carried the hours it showed before";
    ASSERT_EQ(app_.Terminate(), 0);
    const std::string session = ReadAll(home_ + "/.local/share/Pelmora/session.dat");
    auto profileLine = [&](const std::string& name) {
        const std::string head = "PROFILE:" + name + "\nPROFILESETTINGS:";
        const size_t at = session.find(head);
        if (at == std::string::npos) return std::string("none");
        const size_t from = at + head.size();
        return session.substr(from, session.find('\n', from) - from);
    };
    EXPECT_EQ(profileLine("Default Tracking Profile").rfind("0,0,0,7,", 0), 0u) << session;
    EXPECT_EQ(profileLine("P2").rfind("3,0,0,5,", 0), 0u) << session;
}

// Settings changed while the panel was out (here by a send that the main page did not make) show
// in the main window once the panel is back, and a later edit there carries them.
TEST_F(PanelPopOutTest, ADockedPanelShowsTheSettingsChangedWhileItWasOut) {
    Start(/*withWindowManager=*/true);
    if (HasFatalFailure()) return;
    Window panel = 0;
    const pid_t pid = PopOut("panel-spammer", panel);
    ASSERT_NE(panel, 0u);
    app_.Eval("updateSpammer('3,0,0,100,0,0,1,0,0')");
    ASSERT_TRUE(app_.QueryUntil("getSettings().then(s => s.sh + ',' + s.sms)", "3,100", milliseconds(5000)));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(WaitFor([&] { return MainPageShows("panel-spammer"); }, milliseconds(10000)));
    EXPECT_TRUE(app_.QueryUntil("document.getElementById('ac-h').value", "3", milliseconds(5000)))
        << "the main window kept the hours it showed before the panel went out";
    app_.Eval("(() => { const f = document.getElementById('ac-ms'); f.focus(); f.value = '250';"
              " f.dispatchEvent(new Event('input')); f.dispatchEvent(new Event('change')); })()");
    EXPECT_TRUE(app_.QueryUntil("getSettings().then(s => s.sh + ',' + s.sms)", "3,250", milliseconds(5000)));
}

class PanelDockTest : public PanelPopOutTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PanelDockTest, DraggedByItsHeaderOntoTheMainWindowItDocks) {
    Start(/*withWindowManager=*/GetParam());
    if (HasFatalFailure()) return;
    Window panel = 0;
    const pid_t pid = PopOut("panel-keyspam", panel);
    ASSERT_NE(panel, 0u);
    const Rect main = RootRect(main_);

    // Away from the main window first: the window follows the pointer and is not docked.
    ASSERT_TRUE(DragPanelAway(panel)) << "the window did not follow the pointer";
    EXPECT_TRUE(StatusHas("\"panelHover\":false"));

    // Over the main window the main page shows the drop target; the release docks the panel.
    const int awayX = main.x + main.w + 250, awayY = 150;
    const int dropX = main.x + main.w / 2, dropY = main.y + main.h / 2;
    UserDragTo(awayX, awayY, dropX, dropY);
    EXPECT_TRUE(WaitFor([&] { return StatusHas("\"panelHover\":true"); }, milliseconds(10000)));
    UserButton(false);
    EXPECT_TRUE(WaitFor([&] { return !ProcessExists(pid); }, milliseconds(10000)))
        << "the panel did not end, or the main process did not reap it";
    EXPECT_TRUE(WaitFor([&] { return MainPageShows("panel-keyspam"); }, milliseconds(5000)));
    EXPECT_TRUE(StatusHas("\"panelHover\":false"));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutWindowManager, PanelDockTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Openbox" : "NoWindowManager";
                         });

TEST_F(PanelPopOutTest, SigtermOfTheMainProcessEndsAndReapsEveryPanel) {
    pid_t first = 0, second = 0;
    ASSERT_NO_FATAL_FAILURE(StartWithTwoPanels(first, second));

    const auto signalled = Clock::now();
    kill(app_.pid, SIGTERM);
    int status = 0;
    ASSERT_TRUE(WaitFor([&] { return waitpid(app_.pid, &status, WNOHANG) == app_.pid; }, milliseconds(15000)));
    app_.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Reaped by the main process before it exited: neither exists any more, not even as a
    // zombie handed on to this process.
    for (pid_t pid : {first, second}) EXPECT_FALSE(ProcessExists(pid)) << pid;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - signalled).count();
    RecordProperty("sigterm_to_panels_gone_ms", std::to_string(static_cast<int>(ms)));
}

TEST_F(PanelPopOutTest, SigkillOfTheMainProcessEndsEveryPanel) {
    pid_t first = 0, second = 0;
    ASSERT_NO_FATAL_FAILURE(StartWithTwoPanels(first, second));

    const auto signalled = Clock::now();
    kill(app_.pid, SIGKILL);
    waitpid(app_.pid, nullptr, 0);
    app_.pid = -1;
    // The panels come to this process and end by the death signal they asked for.
    for (pid_t pid : {first, second}) {
        int status = 0;
        ASSERT_TRUE(WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, milliseconds(10000))) << pid;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << pid;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - signalled).count();
    RecordProperty("sigkill_to_panels_gone_ms", std::to_string(static_cast<int>(ms)));
}

}  // namespace
