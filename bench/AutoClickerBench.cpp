// Auto-clicker timing against the input recorder: for each requested interval, how late each
// click comes after its interval (measured from the end of the previous click, where the
// interval starts) and the click rate achieved.
// Usage: AutoClickerBench [clicks per interval, default 2000]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "engine/AppState.h"
#include "engine/Tools.h"
#include "platform/fake/FakeInput.h"

namespace {

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * (v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

void Run(int intervalMs, int clicks) {
    FakeInputReset();
    autoClickIntervalMs = intervalMs;
    autoClickRepeatMode = 0;
    autoClickRepeatTimes = clicks;
    isAutoClicking = true;
    WakeAutoClickThread();
    while (isAutoClicking.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::vector<FakeInputEvent> log = FakeInputEvents();
    std::vector<double> latenessUs, periodMs;
    for (size_t i = 2; i + 1 < log.size(); i += 2) {
        // log[i-1] ends the previous click, log[i] starts this one.
        latenessUs.push_back((log[i].timeNs - log[i - 1].timeNs) / 1e3 - intervalMs * 1e3);
        periodMs.push_back((log[i].timeNs - log[i - 2].timeNs) / 1e6);
    }
    double spanS = (log[log.size() - 2].timeNs - log[0].timeNs) / 1e9;
    double rate = (log.size() / 2 - 1) / spanS;
    std::printf("%8d ms %7zu %12.1f %12.1f %12.1f %14.4f %12.2f %12.2f\n", intervalMs, log.size() / 2,
                Percentile(latenessUs, 0.5), Percentile(latenessUs, 0.99), Percentile(latenessUs, 1.0),
                Percentile(periodMs, 0.5), rate, 1000.0 / intervalMs);
}

}  // namespace

int main(int argc, char** argv) {
    int clicks = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (clicks < 3) clicks = 3;
    std::thread clicker(AutoClickerThread);
    std::printf("%11s %7s %12s %12s %12s %14s %12s %12s\n", "interval", "clicks", "median us", "p99 us", "max us",
                "median per ms", "rate Hz", "asked Hz");
    for (int ms : {1, 5, 20}) Run(ms, clicks);
    g_AppRunning = false;
    WakeAutoClickThread();
    clicker.join();
    return 0;
}
