// Recording during autosaves: Pelmora's test bundle starts under a private Xvfb with a session
// whose second profile holds many events (1,000,000 by default), so every autosave has a large
// session to save. Another X client presses F8 (record), then types A, a press or a release
// every 10 ms on absolute deadlines for long enough to span several autosaves, and presses F8
// again; the app is then ended, and its shut-down save holds the recording.
// The spacing error of a recorded event is its recorded time minus the time it was typed
// (each from the first event), less the median of that difference. The time it was typed is
// taken twice: when the typing client sent it, and the X server's own time stamp of the event
// (milliseconds), as an independent client of the server sees it; the first includes the
// typing client's and the server's delays on a loaded machine.
// Usage: RecordSpacingBench [events in the session, default 1000000] [typing seconds, default 12]
#include <X11/extensions/XTest.h>
#include <sys/prctl.h>

#include <cmath>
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

constexpr int kXkA = 38, kXkF8 = 74;
constexpr int64_t kGapNs = 10'000'000;

// Types A on absolute deadlines; the time each event was sent.
std::vector<int64_t> Type(Display* d, int count) {
    std::vector<int64_t> sent;
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    const int64_t start = bench::MonotonicNs();
    for (int i = 0; i < count; ++i) {
        const int64_t ns = start + i * kGapNs;
        timespec at{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
        XTestFakeKeyEvent(d, kXkA, i % 2 == 0 ? True : False, CurrentTime);
        XFlush(d);
        sent.push_back(bench::MonotonicNs());
    }
    return sent;
}

// The times of the A key events (vk 65) of the first profile in the saved session.
std::vector<double> RecordedTimes(const std::string& home) {
    std::ifstream f(home + "/.local/share/Pelmora/session.dat");
    std::vector<double> times;
    std::string line;
    int profile = 0;
    while (std::getline(f, line)) {
        if (line.rfind("PROFILE:", 0) == 0) ++profile;
        if (profile != 1 || line.rfind("3,", 0) != 0) continue;
        int type = 0, vk = 0, down = 0, wheel = 0;
        double t = 0;
        long long x = 0, y = 0;
        unsigned long long flags = 0;
        if (std::sscanf(line.c_str(), "%d,%lf,%lld,%lld,%llu,%d,%d,%d", &type, &t, &x, &y, &flags, &vk, &down,
                        &wheel) == 8 &&
            vk == 65)
            times.push_back(t);
    }
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    const long events = argc > 1 ? std::max(0L, std::atol(argv[1])) : 1000000;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 12;
    const int count = seconds * 100;
    bench::RawListener listener;
    pid_t xvfb = bench::StartXvfbWithListener(listener);
    if (xvfb < 0) return 1;
    char tmpl[] = "/tmp/plm-recspacing-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string home = tmpl;
    bench::WriteLargeSession(home, events, 0);
    Display* user = XOpenDisplay(nullptr);
    bench::TapKey(user, 50);  // the first XTest key switches the keyboard's source device; not measured
    pid_t app = bench::StartApp(home, std::getenv("DISPLAY"));
    int status = 0;
    std::vector<int64_t> sent;
    std::vector<uint32_t> stamped;
    if (app > 0 && bench::WaitForPageReady(home, 60000) >= 0) {
        if (!bench::WaitUntilTreeQuiet(app, 5.0, 60)) std::fputs("Pelmora never became idle\n", stderr);
        const Window target = bench::FocusTargetWindow(user);
        bench::TapKey(user, kXkF8);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const int64_t typingFrom = bench::MonotonicNs();
        sent = Type(user, count);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (const bench::RawEvent& e : listener.Events())
            if ((e.type == XI_RawKeyPress || e.type == XI_RawKeyRelease) && e.detail == kXkA && e.ns >= typingFrom)
                stamped.push_back(e.serverMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        bench::TapKey(user, kXkF8);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        XDestroyWindow(user, target);
        XSync(user, False);
    } else {
        std::fputs("RecordSpacingBench: the main page never became ready\n", stderr);
        status = 1;
    }
    if (app > 0) bench::StopApp(app, 60000);
    if (status == 0) {
        const std::vector<double> recorded = RecordedTimes(home);
        std::printf("%ld events in the session; %d key events typed %lld ms apart over %d s (autosave every 5 s)\n",
                    events, count, static_cast<long long>(kGapNs / 1000000), seconds);
        if (recorded.size() != sent.size() || stamped.size() != sent.size()) {
            std::printf("  recorded %zu, server saw %zu of %zu events: cannot pair them\n", recorded.size(),
                        stamped.size(), sent.size());
            status = 1;
        } else {
            std::vector<double> typed, server;
            for (size_t i = 0; i < sent.size(); ++i) {
                typed.push_back((sent[i] - sent[0]) / 1e3);
                server.push_back(static_cast<int32_t>(stamped[i] - stamped[0]) * 1e3);
            }
            double p99 = 0;
            for (const auto& [who, reference] : {std::make_pair("against the typing client's send times", &typed),
                                                 std::make_pair("against the X server's time stamps", &server)}) {
                std::vector<double> offsets;
                for (size_t i = 0; i < sent.size(); ++i)
                    offsets.push_back((recorded[i] - recorded[0]) * 1e6 - (*reference)[i]);
                const double median = bench::Percentile(offsets, 50);
                std::vector<double> errors;
                for (double o : offsets) errors.push_back(std::fabs(o - median));
                if (reference == &typed) p99 = bench::Percentile(errors, 99);
                std::printf("  %-40s spacing error p50 %8.1f us  p99 %8.1f us  max %8.1f us\n", who,
                            bench::Percentile(errors, 50), bench::Percentile(errors, 99), bench::Percentile(errors, 100));
            }
            std::printf("target: p99 at most 2 ms against the send times -> %s\n", p99 <= 2000 ? "met" : "NOT met");
        }
    }
    XCloseDisplay(user);
    listener.Stop();
    bench::StopXvfb(xvfb);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return status;
}
