// Shared pieces of the display benchmarks: a private Xvfb, an independent X client that
// time-stamps the XInput 2 raw events it receives, a window pinger, and percentiles.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace bench {

inline int64_t MonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Starts Xvfb on a free display and points DISPLAY at it; the pid, or -1.
inline pid_t StartXvfb() {
    for (int n = 400 + getpid() % 300; n < 1000; ++n) {
        std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        struct stat st;
        if (stat(lock.c_str(), &st) == 0) continue;
        std::string display = ":" + std::to_string(n);
        pid_t pid = fork();
        if (pid == 0) {
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execlp("Xvfb", "Xvfb", display.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 250; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) break;
            if (Display* d = XOpenDisplay(display.c_str())) {
                XCloseDisplay(d);
                setenv("DISPLAY", display.c_str(), 1);
                return pid;
            }
            usleep(20000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return -1;
}

inline void StopXvfb(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

struct RawEvent {
    int type;    // XI_RawButtonPress, XI_RawKeyPress, ...
    int detail;  // button or keycode
    int64_t ns;  // CLOCK_MONOTONIC when this client read it
    uint32_t serverMs = 0;  // the X server's time stamp of the event
};

// Ends a client's reading thread, then its connection.
inline void StopClient(std::atomic<bool>& running, std::thread& thread, Display*& display) {
    running = false;
    if (thread.joinable()) thread.join();
    if (display) XCloseDisplay(display);
    display = nullptr;
}

// An X client of its own that listens to raw button and key events on the root window and
// stamps each one as it reads it.
class RawListener {
public:
    bool Start() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return false;
        int opcode = 0, event = 0, error = 0, major = 2, minor = 2;
        if (!XQueryExtension(display_, "XInputExtension", &opcode, &event, &error)) return false;
        if (XIQueryVersion(display_, &major, &minor) != Success) return false;
        opcode_ = opcode;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawButtonRelease);
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
        XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
        XSync(display_, False);
        running_ = true;
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    void Stop() { StopClient(running_, thread_, display_); }

    std::vector<RawEvent> Events() {
        std::lock_guard<std::mutex> lock(m_);
        return events_;
    }

private:
    void Run() {
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        while (running_) {
            if (XPending(display_) == 0 && poll(&fd, 1, 20) <= 0) continue;
            while (XPending(display_) > 0) {
                XEvent e;
                XNextEvent(display_, &e);
                int64_t now = MonotonicNs();
                if (e.xcookie.type != GenericEvent || e.xcookie.extension != opcode_) continue;
                if (!XGetEventData(display_, &e.xcookie)) continue;
                auto* raw = static_cast<XIRawEvent*>(e.xcookie.data);
                std::lock_guard<std::mutex> lock(m_);
                events_.push_back({e.xcookie.evtype, raw->detail, now, static_cast<uint32_t>(raw->time)});
                XFreeEventData(display_, &e.xcookie);
            }
        }
    }

    Display* display_ = nullptr;
    int opcode_ = 0;
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::mutex m_;
    std::vector<RawEvent> events_;
};

// An X client of its own that sends _NET_WM_PING to one top-level window, again gapMs after
// each answer, and keeps every round trip in ms. GTK answers the ping while it handles X events
// on its UI thread, so a long round trip is a UI thread that was busy.
class WindowPinger {
public:
    // Finds the viewable top-level window of process pid that takes _NET_WM_PING, waiting up to
    // timeoutMs for it, and starts pinging; false when there is none.
    bool Start(pid_t pid, int timeoutMs, int gapMs = 5) {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return false;
        protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
        ping_ = XInternAtom(display_, "_NET_WM_PING", False);
        const int64_t end = MonotonicNs() + static_cast<int64_t>(timeoutMs) * 1'000'000;
        while ((window_ = FindWindow(pid)) == 0 && MonotonicNs() < end) usleep(20000);
        if (window_ == 0) return false;
        // GTK sends the answer to the root window for the substructure's listeners.
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
        gapMs_ = gapMs;
        running_ = true;
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    void Stop() { StopClient(running_, thread_, display_); }

    // The round trips since the last call, oldest first; an unanswered ping counts from its
    // sending until Stop or the next answer.
    std::vector<double> Take() {
        std::lock_guard<std::mutex> lock(m_);
        std::vector<double> out;
        out.swap(roundTrips_);
        return out;
    }

private:
    Window FindWindow(pid_t pid) {
        const Atom pidAtom = XInternAtom(display_, "_NET_WM_PID", False);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return 0;
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable) continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, left = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display_, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &left, &data) != Success)
                continue;
            const bool ours = data && items == 1 && static_cast<pid_t>(*reinterpret_cast<long*>(data)) == pid;
            if (data) XFree(data);
            Atom* protocols = nullptr;
            int n = 0;
            if (!ours || !XGetWMProtocols(display_, children[i], &protocols, &n)) continue;
            for (int k = 0; k < n; ++k)
                if (protocols[k] == ping_) found = children[i];
            XFree(protocols);
        }
        if (children) XFree(children);
        return found;
    }

    void Run() {
        long serial = 0;
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        while (running_) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = window_;
            e.xclient.message_type = protocols_;
            e.xclient.format = 32;
            e.xclient.data.l[0] = static_cast<long>(ping_);
            e.xclient.data.l[1] = ++serial;
            e.xclient.data.l[2] = static_cast<long>(window_);
            const int64_t sent = MonotonicNs();
            XSendEvent(display_, window_, False, NoEventMask, &e);
            XFlush(display_);
            bool answered = false;
            while (running_ && !answered) {
                if (XPending(display_) == 0 && poll(&fd, 1, 20) <= 0) continue;
                while (XPending(display_) > 0) {
                    XEvent r;
                    XNextEvent(display_, &r);
                    if (r.type == ClientMessage && r.xclient.message_type == protocols_ &&
                        static_cast<Atom>(r.xclient.data.l[0]) == ping_ && r.xclient.data.l[1] == serial)
                        answered = true;
                }
            }
            std::lock_guard<std::mutex> lock(m_);
            roundTrips_.push_back((MonotonicNs() - sent) / 1e6);
            if (answered) usleep(static_cast<useconds_t>(gapMs_) * 1000);
        }
    }

    Display* display_ = nullptr;
    Window window_ = 0;
    Atom protocols_ = 0, ping_ = 0;
    int gapMs_ = 5;
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::mutex m_;
    std::vector<double> roundTrips_;
};

// StartXvfb, then listener on that display; the Xvfb pid, or -1 (Xvfb stopped again) after
// saying on stderr what failed.
inline pid_t StartXvfbWithListener(RawListener& listener) {
    pid_t xvfb = StartXvfb();
    if (xvfb < 0) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return -1;
    }
    if (!listener.Start()) {
        std::fprintf(stderr, "XInput 2.2 is missing on this display\n");
        StopXvfb(xvfb);
        return -1;
    }
    return xvfb;
}

// StartXvfb, then a fresh temporary home from homeTemplate (a mkdtemp template); false when
// either fails, after saying "<bench>: could not start Xvfb" on stderr when Xvfb did not start.
inline bool StartXvfbAndHome(const char* bench, std::string homeTemplate, pid_t& xvfb, std::string& home) {
    xvfb = StartXvfb();
    if (xvfb < 0) {
        std::fprintf(stderr, "%s: could not start Xvfb\n", bench);
        return false;
    }
    if (!mkdtemp(homeTemplate.data())) return false;
    home = homeTemplate;
    return true;
}

inline void StopXvfbAndRemoveHome(pid_t xvfb, const std::string& home) {
    StopXvfb(xvfb);
    std::system(("rm -rf '" + home + "'").c_str());
}

// For a benchmark that is main process and timeline editor at once. The editor checks that
// timeline.pid names a timeline editor by its run-mode argument, so this runs the executable
// again as "--timeline bench" unless it is that run already; then starts Xvfb, makes a
// temporary home from homeTemplate (HOME, with XDG_DATA_HOME unset) and enters pageRoot, whose
// ./ui the editor loads its page from. False after saying on stderr what failed.
inline bool StartAsTimelineEditor(int argc, char** argv, std::string homeTemplate, const char* pageRoot, pid_t& xvfb,
                                  std::string& home) {
    if (argc < 2 || std::strcmp(argv[1], "--timeline") != 0) {
        execl("/proc/self/exe", argv[0], "--timeline", "bench", static_cast<char*>(nullptr));
        return false;
    }
    xvfb = StartXvfb();
    if (xvfb < 0) {
        std::fputs("Xvfb did not start\n", stderr);
        return false;
    }
    if (!mkdtemp(homeTemplate.data()) || chdir(pageRoot) != 0) {
        std::fputs("no temporary home or source folder\n", stderr);
        return false;
    }
    home = homeTemplate;
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    return true;
}

// Stops Xvfb, removes home and ends the process with 0 without running exit handlers: GTK's
// would talk to the X server that is gone by then.
[[noreturn]] inline void EndAsTimelineEditor(pid_t xvfb, const std::string& home) {
    StopXvfbAndRemoveHome(xvfb, home);
    std::fflush(nullptr);
    _exit(0);
}

// A session.dat in home whose second profile, "Large", holds events mouse moves 1 ms apart;
// current is the index of the selected profile.
inline void WriteLargeSession(const std::string& home, long events, int current) {
    const std::string data = home + "/.local/share/Pelmora";
    std::filesystem::create_directories(data);
    std::ofstream f(data + "/session.dat");
    f << "SETTINGS:0,0,0,5,0,0,1,10,0,0,0,1,1,1,1,0,1,0,500,119,118,0,117,0,0,0,5,1,10,120,32,32,0,0,0,121\n"
      << "CURRENT:" << current << "\nPROFILE:Default Tracking Profile\nPROFILE:Large\n";
    char line[96];
    for (long i = 0; i < events; ++i) {
        std::snprintf(line, sizeof line, "0,%g,%ld,%ld,0,0,0,0\n", i * 0.001, i % 1920, i % 1080);
        f << line;
    }
}

// A press and a release of keycode, sent by the user's client d.
inline void TapKey(Display* d, int keycode) {
    XTestFakeKeyEvent(d, keycode, True, CurrentTime);
    XTestFakeKeyEvent(d, keycode, False, CurrentTime);
    XFlush(d);
}

// A mapped window of the user's client with the input focus, so that typed keys go to it
// rather than to Pelmora's window.
inline Window FocusTargetWindow(Display* d) {
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
    XMapRaised(d, w);
    XSync(d, False);
    for (int i = 0; i < 100; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    return w;
}

// Starts the test bundle's executable (PLM_APP_EXE, or the one PLM_BENCH_APP names, to measure
// another build) with HOME at home and the test control folder home/control (created; its
// report.log removed), output discarded; the pid, or -1.
inline pid_t StartApp(const std::string& home, const std::string& display) {
    const char* other = std::getenv("PLM_BENCH_APP");
    const std::string exe = other && *other ? other : PLM_APP_EXE;
    const std::string control = home + "/control";
    mkdir(control.c_str(), 0700);
    unlink((control + "/report.log").c_str());
    pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", home.c_str(), 1);
        setenv("DISPLAY", display.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        unsetenv("WAYLAND_DISPLAY");
        setenv("PLM_TEST_CONTROL", control.c_str(), 1);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Waits up to timeoutMs for the line "page-ready <ms>" in home/control/report.log; the <ms>
// the process reported (milliseconds since its start), or -1.
inline double WaitForPageReady(const std::string& home, int timeoutMs) {
    const std::string report = home + "/control/report.log";
    const int64_t end = MonotonicNs() + static_cast<int64_t>(timeoutMs) * 1'000'000;
    while (MonotonicNs() < end) {
        if (FILE* f = std::fopen(report.c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, f)) {
                if (std::strncmp(line, "page-ready ", 11) == 0) {
                    std::fclose(f);
                    return std::atof(line + 11);
                }
            }
            std::fclose(f);
        }
        usleep(500);
    }
    return -1;
}

// SIGTERM, then SIGKILL after timeoutMs; milliseconds from SIGTERM to exit, or -1 when it had
// to be killed.
inline double StopApp(pid_t pid, int timeoutMs) {
    const int64_t t0 = MonotonicNs();
    kill(pid, SIGTERM);
    while (MonotonicNs() - t0 < static_cast<int64_t>(timeoutMs) * 1'000'000) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return (MonotonicNs() - t0) / 1e6;
        usleep(500);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// The p-th percentile (0 to 100) of values, nearest rank.
inline double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * values.size()));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

}  // namespace bench
