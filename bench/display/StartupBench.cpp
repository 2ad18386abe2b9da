// Start-up to a ready main page: from the fork of Pelmora.app's executable to its first
// "getAppSettings" (reported through the test control folder), under a private Xvfb.
// Prints the first start with an empty home, then warm starts; and the SIGTERM shut-down time.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/display/BenchXServer.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    double readyMs = -1;     // fork to the first "getAppSettings", measured here
    double ownMs = -1;       // the same as the process measured it from its kernel start time
    double shutdownMs = -1;  // SIGTERM to exit
};

Run StartOnce(const std::string& home, const std::string& display) {
    Run run;
    const auto t0 = Clock::now();
    pid_t pid = bench::StartApp(home, display);
    if (pid < 0) return run;
    run.ownMs = bench::WaitForPageReady(home, 30000);
    if (run.ownMs >= 0) run.readyMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    run.shutdownMs = bench::StopApp(pid, 15000);
    return run;
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[static_cast<size_t>(p * (v.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
    const int warmRuns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    pid_t xvfb = -1;
    std::string home;
    if (!bench::StartXvfbAndHome("StartupBench", "/tmp/plm-startup-XXXXXX", xvfb, home)) return 1;
    const std::string display = std::getenv("DISPLAY");

    Run first = StartOnce(home, display);
    std::printf("first start (empty home): ready %.1f ms (process's own count %.0f ms), SIGTERM to exit %.1f ms\n",
                first.readyMs, first.ownMs, first.shutdownMs);
    std::vector<double> ready, own, down;
    for (int i = 0; i < warmRuns; ++i) {
        Run r = StartOnce(home, display);
        if (r.readyMs < 0) {
            std::printf("run %d: the page never became ready\n", i + 1);
            continue;
        }
        ready.push_back(r.readyMs);
        own.push_back(r.ownMs);
        down.push_back(r.shutdownMs);
    }
    std::printf("warm starts: %zu runs; ready median %.1f ms, min %.1f, max %.1f (process's own count median %.0f ms)\n",
                ready.size(), Percentile(ready, 0.5), Percentile(ready, 0.0), Percentile(ready, 1.0),
                Percentile(own, 0.5));
    std::printf("SIGTERM to exit: median %.1f ms, max %.1f ms\n", Percentile(down, 0.5), Percentile(down, 1.0));
    std::printf("target: ready under 1500 ms -> %s\n",
                !ready.empty() && Percentile(ready, 1.0) < 1500 && first.readyMs > 0 && first.readyMs < 1500 ? "met"
                                                                                                           : "NOT met");
    bench::StopXvfbAndRemoveHome(xvfb, home);
    return 0;
}
