// A popped-out panel following the engine's state, under a private Xvfb (no window manager): from
// a change made elsewhere (a call of the main page, or the user's F6 hotkey sent by this X client)
// to the panel's header showing it on screen, seen by this process polling the panel's pixels;
// then the CPU time the panel's idle process tree (the panel and its web-engine processes) uses.
// The main page's call is stamped by the page's own clock, the hotkey by this process's.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/display/BenchProcs.h"
#include "bench/display/BenchXServer.h"
#include "tests/display/support/AppProcess.h"
#include "tests/display/support/TestWindows.h"

namespace {

using std::chrono::milliseconds;

double WallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// The panel's header row (title and hint) as one text to compare.
std::string HeaderPixels(Display* d, Window panel) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, panel, &attrs)) return "";
    XImage* image = XGetImage(d, panel, 0, 3, static_cast<unsigned>(attrs.width), 20, AllPlanes, ZPixmap);
    if (!image) return "";
    std::string pixels(image->data, static_cast<size_t>(image->bytes_per_line) * 20);
    XDestroyImage(image);
    return pixels;
}

// The first window of another process than the main one that gets mapped.
Window AwaitPanelWindow(Display* d, long mainPid, long& panelPid) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        if (!XPending(d)) {
            std::this_thread::sleep_for(milliseconds(1));
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != MapNotify) continue;
        const long pid = xtest::WindowPid(d, e.xmap.window);
        if (pid <= 0 || pid == mainPid) continue;
        panelPid = pid;
        return e.xmap.window;
    }
    return 0;
}

// Milliseconds from since (wall clock) until the header differs from (or, with equal, matches)
// reference; -1 after 10 s.
double AwaitHeader(Display* d, Window panel, const std::string& reference, bool equal) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if ((HeaderPixels(d, panel) == reference) == equal) return WallMs();
        std::this_thread::sleep_for(milliseconds(2));
    }
    return -1;
}

void Tap(Display* d, KeySym sym) {
    const KeyCode code = XKeysymToKeycode(d, sym);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XFlush(d);
}

void Print(const char* what, const std::vector<double>& ms) {
    if (ms.empty()) {
        std::printf("%s: no run showed\n", what);
        return;
    }
    std::printf("%s: %zu changes; median %.1f ms, p90 %.1f, max %.1f\n", what, ms.size(), bench::Percentile(ms, 50),
                bench::Percentile(ms, 90), bench::Percentile(ms, 100));
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int idleSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    pid_t xvfb = -1;
    std::string home;
    if (!bench::StartXvfbAndHome("PanelStatusBench", "/tmp/plm-panelstatus-XXXXXX", xvfb, home)) return 1;
    apptest::AppProcess app = apptest::LaunchApp(PLM_APP_EXE, home, {});
    Display* d = XOpenDisplay(nullptr);
    XSetErrorHandler(IgnoreXError);
    int status = 1;
    Window panel = 0;
    long panelPid = 0;
    if (d && apptest::WaitFor([&] { return app.Has("page-ready "); }, milliseconds(30000))) {
        XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
        XSync(d, False);
        // One click an hour, until stopped: a start clicks once, where nothing is.
        app.Eval("updateSpammer('1,0,0,0,0,0,1,0,0')");
        std::this_thread::sleep_for(milliseconds(300));
        app.Eval("popOutPanel('Auto-clicker|panel-spammer|400|300')");
        panel = AwaitPanelWindow(d, app.pid, panelPid);
    }
    if (panel) {
        apptest::WaitFor([&] { return xtest::WindowIsDrawn(d, panel); }, milliseconds(20000));
        XTestFakeMotionEvent(d, -1, 1270, 1015, CurrentTime);
        XSync(d, False);
        std::this_thread::sleep_for(milliseconds(3000));
        const std::string idle = HeaderPixels(d, panel);
        std::vector<double> byPage, byHotkey;
        for (int i = 0; i < runs; ++i) {
            for (bool start : {true, false}) {
                // The main page's call.
                const std::string marker = "chg" + std::to_string(i) + (start ? "a " : "b ");
                app.Eval("plmTestReport('" + marker + "' + Date.now()); " + (start ? "startSpammer()" : "stopSpammer()"));
                const double seen = AwaitHeader(d, panel, idle, !start);
                std::string report;
                apptest::WaitFor([&] { return (report = app.Report()).find(marker) != std::string::npos; },
                                 milliseconds(5000));
                const size_t at = report.find(marker);
                if (seen > 0 && at != std::string::npos) byPage.push_back(seen - std::atof(report.c_str() + at + marker.size()));
                std::this_thread::sleep_for(milliseconds(700));
            }
            for (bool start : {true, false}) {
                // The user's hotkey.
                const double sent = WallMs();
                Tap(d, XK_F6);
                const double seen = AwaitHeader(d, panel, idle, !start);
                if (seen > 0) byHotkey.push_back(seen - sent);
                std::this_thread::sleep_for(milliseconds(700));
            }
        }
        Print("main page's call to the panel showing it", byPage);
        Print("F6 hotkey to the panel showing it       ", byHotkey);

        // The idle panel: nothing changes for idleSeconds.
        std::this_thread::sleep_for(milliseconds(3000));
        const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
        const std::map<int, bench::ProcTimes> before = bench::Tree(static_cast<int>(panelPid));
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        const std::map<int, bench::ProcTimes> after = bench::Tree(static_cast<int>(panelPid));
        long long ticks = 0;
        for (const auto& entry : after) ticks += bench::TreeTicks(before, after, entry.first);
        std::printf("idle panel process tree (%zu processes): %.2f %% of one core over %d s\n", after.size(),
                    100.0 * static_cast<double>(ticks) / tick / idleSeconds, idleSeconds);
        status = byPage.empty() || byHotkey.empty() ? 1 : 0;
    } else {
        std::fputs("PanelStatusBench: no panel window was mapped\n", stderr);
    }
    app.Terminate();
    if (d) XCloseDisplay(d);
    bench::StopXvfbAndRemoveHome(xvfb, home);
    return status;
}
