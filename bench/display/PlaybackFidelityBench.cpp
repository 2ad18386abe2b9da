// Playback fidelity, played back as a user would: Pelmora's test bundle starts under a private
// Xvfb with a macro of 1,000 key events 5 ms apart (presses and releases of A) in its session;
// once it has finished starting, another X client focuses a window of its own (the application
// the macro types into) and presses F7, and an independent X client stamps every raw key event
// it receives. In the same run a reference poster of our own posts the same schedule (with S) on
// absolute deadlines: it sleeps to each event's time and posts at once.
// The error of an event is its observed time minus its scheduled time, less the median of that
// difference (the constant delivery latency, which no schedule can remove).
// Usage: PlaybackFidelityBench [runs, default 1]
#include <X11/extensions/XTest.h>
#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/display/BenchProcs.h"
#include "bench/display/BenchXServer.h"

namespace {

constexpr int kEvents = 1000;
constexpr double kGapS = 0.005;
constexpr int kXkA = 38, kXkS = 39, kXkF7 = 73;

void WriteSession(const std::string& home) {
    const std::string data = home + "/.local/share/Pelmora";
    std::filesystem::create_directories(data);
    std::ofstream f(data + "/session.dat");
    f << "SETTINGS:0,0,0,5,0,0,1,10,0,0,0,1,1,1,1,0,1,0,500,119,118,0,117,0,0,0,5,1,10,120,32,32,0,0,0,121\n"
      << "CURRENT:0\nPROFILE:Default Tracking Profile\n";
    char line[64];
    for (int i = 0; i < kEvents; ++i) {
        std::snprintf(line, sizeof line, "3,%g,0,0,0,65,%d,0\n", i * kGapS, i % 2 == 0 ? 1 : 0);
        f << line;
    }
}

// The same schedule on absolute deadlines, with the latency settings the app's engine threads
// have (1 ns of timer slack).
void PostReference(Display* d) {
    std::thread([d] {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (int i = 0; i < kEvents; ++i) {
            int64_t ns = static_cast<int64_t>(start.tv_sec) * 1'000'000'000 + start.tv_nsec +
                         static_cast<int64_t>(i * kGapS * 1e9);
            timespec at{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
            }
            XTestFakeKeyEvent(d, kXkS, i % 2 == 0 ? True : False, CurrentTime);
            XFlush(d);
        }
    }).join();
}

// Raw events of keycode stamped from `from` on.
std::vector<int64_t> KeyTimes(const std::vector<bench::RawEvent>& events, int keycode, int64_t from) {
    std::vector<int64_t> out;
    for (const bench::RawEvent& e : events) {
        bool key = e.type == XI_RawKeyPress || e.type == XI_RawKeyRelease;
        if (key && e.detail == keycode && e.ns >= from) out.push_back(e.ns);
    }
    return out;
}

struct Figures {
    bool paired = false;
    double p50 = NAN, p99 = NAN, max = NAN;
};

Figures Measure(const std::vector<int64_t>& seen) {
    Figures f;
    if (seen.size() != static_cast<size_t>(kEvents)) return f;
    std::vector<double> offsets;
    for (size_t i = 0; i < seen.size(); ++i) offsets.push_back((seen[i] - seen[0]) / 1e3 - i * kGapS * 1e6);
    double latency = bench::Percentile(offsets, 50);
    std::vector<double> errors;
    for (double offset : offsets) errors.push_back(std::fabs(offset - latency));
    f.paired = true;
    f.p50 = bench::Percentile(errors, 50);
    f.p99 = bench::Percentile(errors, 99);
    f.max = bench::Percentile(errors, 100);
    return f;
}

void Print(const char* who, const std::vector<int64_t>& seen) {
    Figures f = Measure(seen);
    if (!f.paired) {
        std::printf("  %-34s observed %zu of %d events: cannot pair them\n", who, seen.size(), kEvents);
        return;
    }
    std::printf("  %-34s error p50 %7.1f us  p99 %7.1f us  max %7.1f us\n", who, f.p50, f.p99, f.max);
}

// One run: start the app, F7, wait for the macro's events, then the reference. False when the
// run could not be made.
bool RunOnce(bench::RawListener& listener, Display* user) {
    const int64_t from = bench::MonotonicNs();
    char tmpl[] = "/tmp/plm-playback-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    const std::string home = tmpl;
    WriteSession(home);
    pid_t app = bench::StartApp(home, std::getenv("DISPLAY"));
    bool ok = app > 0 && bench::WaitForPageReady(home, 30000) >= 0;
    std::vector<int64_t> playback, reference;
    if (ok) {
        // The web view goes on laying out and compositing for seconds after the page is ready;
        // a user presses the play key once the application has started.
        if (!bench::WaitUntilTreeQuiet(app, 5.0, 30)) std::fputs("Pelmora never became idle\n", stderr);
        const Window target = bench::FocusTargetWindow(user);
        bench::TapKey(user, kXkF7);
        const int64_t deadline = bench::MonotonicNs() + 30'000'000'000;
        while (KeyTimes(listener.Events(), kXkA, from).size() < static_cast<size_t>(kEvents) &&
               bench::MonotonicNs() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        playback = KeyTimes(listener.Events(), kXkA, from);
        PostReference(user);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        reference = KeyTimes(listener.Events(), kXkS, from);
        XDestroyWindow(user, target);
        XSync(user, False);
    } else {
        std::fputs("the main page never became ready\n", stderr);
    }
    if (app > 0) bench::StopApp(app, 15000);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    if (!ok) return false;
    Print("pelmora playback (F7)", playback);
    Print("absolute-deadline reference poster", reference);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    bench::RawListener listener;
    pid_t xvfb = bench::StartXvfbWithListener(listener);
    if (xvfb < 0) return 1;
    Display* user = XOpenDisplay(nullptr);
    // The first XTest key event makes the server switch the keyboard's source device; do it
    // before the measurement (Shift, which nothing here counts).
    bench::TapKey(user, 50);
    std::printf("%d key events %.0f ms apart; error = |observed - scheduled - median delay|\n", kEvents, kGapS * 1e3);
    int status = 0;
    for (int i = 0; i < runs && status == 0; ++i) {
        std::printf("run %d:\n", i + 1);
        if (!RunOnce(listener, user)) status = 1;
    }
    XCloseDisplay(user);
    listener.Stop();
    bench::StopXvfb(xvfb);
    return status;
}
