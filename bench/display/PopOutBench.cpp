// Pop-out panel launch: from the main page's "popOutPanel" call to the panel's window being
// mapped, and to its page being drawn, under a private Xvfb (no window manager). The call's time
// is the page's own clock at the call; the map is seen by an X client of this process. Each
// panel is ended again before the next launch.
#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/display/BenchXServer.h"
#include "tests/display/support/AppProcess.h"
#include "tests/display/support/TestWindows.h"

namespace {

using std::chrono::milliseconds;

double WallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

struct Launch {
    double mappedMs = -1;
    double drawnMs = -1;
};

// One launch: the page stamps the call and makes it; this client waits for the map of a window
// of another process than the main one, then for its first drawing; then ends that panel.
Launch LaunchOnce(const apptest::AppProcess& app, Display* d, int n) {
    Launch result;
    while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
    }
    const std::string marker = "call" + std::to_string(n) + " ";
    app.Eval("plmTestReport('" + marker + "' + Date.now()); popOutPanel('Auto-clicker|panel-spammer|400|300')");
    Window panel = 0;
    long panelPid = 0;
    double mappedAt = -1, drawnAt = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!panel && std::chrono::steady_clock::now() < end) {
        if (!XPending(d)) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != MapNotify) continue;
        const double at = WallMs();
        const long pid = xtest::WindowPid(d, e.xmap.window);
        if (pid <= 0 || pid == app.pid) continue;
        panel = e.xmap.window;
        panelPid = pid;
        mappedAt = at;
    }
    if (!panel) return result;
    while (drawnAt < 0 && std::chrono::steady_clock::now() < end) {
        if (xtest::WindowIsDrawn(d, panel)) drawnAt = WallMs();
        else std::this_thread::sleep_for(milliseconds(2));
    }
    std::string report;
    apptest::WaitFor([&] { return (report = app.Report()).find(marker) != std::string::npos; }, milliseconds(5000));
    const size_t at = report.find(marker);
    if (at != std::string::npos) {
        const double calledAt = std::atof(report.c_str() + at + marker.size());
        result.mappedMs = mappedAt - calledAt;
        if (drawnAt > 0) result.drawnMs = drawnAt - calledAt;
    }
    // The main process reaps it at its next status poll.
    kill(static_cast<pid_t>(panelPid), SIGTERM);
    apptest::WaitFor([&] { return kill(static_cast<pid_t>(panelPid), 0) != 0; }, milliseconds(5000));
    return result;
}

void Print(const char* what, const std::vector<double>& ms) {
    std::printf("popOutPanel call to %s: %zu runs; median %.1f ms, p90 %.1f, min %.1f, max %.1f\n", what, ms.size(),
                bench::Percentile(ms, 50), bench::Percentile(ms, 90), bench::Percentile(ms, 0),
                bench::Percentile(ms, 100));
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    pid_t xvfb = -1;
    std::string home;
    if (!bench::StartXvfbAndHome("PopOutBench", "/tmp/plm-popout-XXXXXX", xvfb, home)) return 1;
    apptest::AppProcess app = apptest::LaunchApp(PLM_APP_EXE, home, {});
    Display* d = XOpenDisplay(nullptr);
    XSetErrorHandler(IgnoreXError);
    int status = 1;
    if (d && apptest::WaitFor([&] { return app.Has("page-ready "); }, milliseconds(30000))) {
        XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
        XSync(d, False);
        std::vector<double> mapped, drawn;
        for (int i = 0; i < runs; ++i) {
            const Launch l = LaunchOnce(app, d, i);
            if (l.mappedMs < 0) {
                std::printf("run %d: no panel window was mapped\n", i + 1);
                continue;
            }
            mapped.push_back(l.mappedMs);
            if (l.drawnMs >= 0) drawn.push_back(l.drawnMs);
        }
        Print("panel window mapped", mapped);
        Print("panel page drawn   ", drawn);
        status = mapped.empty() ? 1 : 0;
    } else {
        std::fputs("PopOutBench: the main page never became ready\n", stderr);
    }
    app.Terminate();
    if (d) XCloseDisplay(d);
    bench::StopXvfbAndRemoveHome(xvfb, home);
    return status;
}
