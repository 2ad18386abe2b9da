// Pop-out panel launch: from the main page's "popOutPanel" call to the panel's window being
// mapped, and to its page being drawn, under a private Xvfb (no window manager). The call's time
// is the page's own clock at the call; the map is seen by an X client of this process. Each
// panel is ended again before the next launch.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/display/BenchXServer.h"

namespace {

using std::chrono::milliseconds;

double WallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

long WindowPid(Display* d, Window w) {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success && data && count == 1)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return pid;
}

bool Painted(Display* d, Window w) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, w, &attrs) || attrs.map_state != IsViewable) return false;
    XImage* image = XGetImage(d, w, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
    if (!image) return false;
    const unsigned long first = XGetPixel(image, 0, 0);
    bool varied = false;
    for (int y = 0; y < attrs.height && !varied; y += 3)
        for (int x = 0; x < attrs.width && !varied; x += 3) varied = XGetPixel(image, x, y) != first;
    XDestroyImage(image);
    return varied;
}

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

struct Launch {
    double mappedMs = -1;
    double paintedMs = -1;
};

class App {
public:
    bool Start(const std::string& home) {
        control_ = home + "/control";
        mkdir(control_.c_str(), 0700);
        mkfifo((control_ + "/eval.fifo").c_str(), 0600);
        pid_ = fork();
        if (pid_ == 0) {
            setenv("HOME", home.c_str(), 1);
            unsetenv("XDG_DATA_HOME");
            setenv("PLM_TEST_CONTROL", control_.c_str(), 1);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execl(PLM_APP_EXE, PLM_APP_EXE, static_cast<char*>(nullptr));
            _exit(127);
        }
        return WaitForReport("page-ready ", std::chrono::seconds(30)) != std::string::npos;
    }
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t Pid() const { return pid_; }
    void Eval(const std::string& script) const {
        int fd = open((control_ + "/eval.fifo").c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        const std::string line = script + "\n";
        ssize_t ignored = write(fd, line.data(), line.size());
        (void)ignored;
        close(fd);
    }
    // The report's text after the first marker at or after offset from; npos when it never came.
    size_t WaitForReport(const std::string& marker, std::chrono::seconds timeout, size_t from = 0) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            const size_t at = ReadText(control_ + "/report.log").find(marker, from);
            if (at != std::string::npos) return at + marker.size();
            std::this_thread::sleep_for(milliseconds(2));
        }
        return std::string::npos;
    }
    std::string Report() const { return ReadText(control_ + "/report.log"); }

private:
    std::string control_;
    pid_t pid_ = -1;
};

// One launch: the page stamps the call and makes it; this client waits for the map of a window
// of another process than the main one, then for its first drawing; then ends that panel.
Launch LaunchOnce(App& app, Display* d, int n) {
    Launch result;
    while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
    }
    const std::string marker = "call" + std::to_string(n) + " ";
    app.Eval("plmTestReport('" + marker + "' + Date.now()); popOutPanel('Auto-clicker|panel-spammer|400|300')");
    Window panel = 0;
    long panelPid = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    double mappedAt = -1;
    while (!panel && std::chrono::steady_clock::now() < end) {
        if (!XPending(d)) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != MapNotify) continue;
        const double at = WallMs();
        const long pid = WindowPid(d, e.xmap.window);
        if (pid > 0 && pid != app.Pid()) {
            panel = e.xmap.window;
            panelPid = pid;
            mappedAt = at;
        }
    }
    if (!panel) return result;
    double paintedAt = -1;
    while (paintedAt < 0 && std::chrono::steady_clock::now() < end) {
        if (Painted(d, panel)) paintedAt = WallMs();
        else std::this_thread::sleep_for(milliseconds(2));
    }
    const size_t at = app.WaitForReport(marker, std::chrono::seconds(5));
    if (at != std::string::npos) {
        const double calledAt = std::atof(app.Report().c_str() + at);
        result.mappedMs = mappedAt - calledAt;
        if (paintedAt > 0) result.paintedMs = paintedAt - calledAt;
    }
    // The main process reaps it at its next status poll.
    kill(static_cast<pid_t>(panelPid), SIGTERM);
    for (int i = 0; i < 500 && kill(static_cast<pid_t>(panelPid), 0) == 0; ++i) std::this_thread::sleep_for(milliseconds(10));
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const pid_t xvfb = bench::StartXvfb();
    if (xvfb < 0) {
        std::fputs("PopOutBench: could not start Xvfb\n", stderr);
        return 1;
    }
    char tmpl[] = "/tmp/plm-popout-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string home = tmpl;
    App app;
    Display* d = XOpenDisplay(nullptr);
    XSetErrorHandler(IgnoreXError);
    int status = 1;
    if (d && app.Start(home)) {
        XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
        XSync(d, False);
        std::vector<double> mapped, painted;
        for (int i = 0; i < runs; ++i) {
            const Launch l = LaunchOnce(app, d, i);
            if (l.mappedMs < 0) {
                std::printf("run %d: no panel window was mapped (is there an IPC transport?)\n", i + 1);
                continue;
            }
            mapped.push_back(l.mappedMs);
            if (l.paintedMs >= 0) painted.push_back(l.paintedMs);
        }
        std::printf("popOutPanel call to panel window mapped: %zu runs; median %.1f ms, p90 %.1f, min %.1f, max %.1f\n",
                    mapped.size(), bench::Percentile(mapped, 50), bench::Percentile(mapped, 90),
                    bench::Percentile(mapped, 0), bench::Percentile(mapped, 100));
        std::printf("popOutPanel call to panel page drawn:  %zu runs; median %.1f ms, p90 %.1f, min %.1f, max %.1f\n",
                    painted.size(), bench::Percentile(painted, 50), bench::Percentile(painted, 90),
                    bench::Percentile(painted, 0), bench::Percentile(painted, 100));
        status = mapped.empty() ? 1 : 0;
    } else {
        std::fputs("PopOutBench: the main page never became ready\n", stderr);
    }
    app.Stop();
    if (d) XCloseDisplay(d);
    bench::StopXvfb(xvfb);
    std::system(("rm -rf '" + home + "'").c_str());
    return status;
}
