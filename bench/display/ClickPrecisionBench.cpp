// Click precision at a 1 ms interval: Pelmora's auto-clicker for 5 s, then xdotool for the
// same number of clicks, both seen by one independent X client through XInput 2 raw events.
// The clicker's period is the interval plus the time a click takes to post, so two floors are
// timed beside them, 1 ms apart as the clicker posts: one MacMouseClick, and a one-byte write
// that wakes a thread asleep in poll (the least a post that wakes the X server can cost here).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/display/BenchXServer.h"
#include "engine/AppState.h"
#include "engine/Threads.h"
#include "platform/mac/MacInput.h"

namespace {

struct Figures {
    size_t clicks;
    double ratePerSecond, p50Us, p99Us, meanPeriodUs;
};

// Presses of button 1 between from and to.
std::vector<int64_t> Presses(const std::vector<bench::RawEvent>& events, int64_t from, int64_t to) {
    std::vector<int64_t> out;
    for (const bench::RawEvent& e : events)
        if (e.type == XI_RawButtonPress && e.detail == 1 && e.ns >= from && e.ns <= to) out.push_back(e.ns);
    return out;
}

Figures Measure(const std::vector<int64_t>& presses, double periodUs) {
    Figures f{presses.size(), 0, NAN, NAN, NAN};
    if (presses.size() < 2) return f;
    std::vector<double> errors;
    for (size_t i = 1; i < presses.size(); ++i) errors.push_back(std::fabs((presses[i] - presses[i - 1]) / 1e3 - periodUs));
    double spanS = (presses.back() - presses.front()) / 1e9;
    f.ratePerSecond = (presses.size() - 1) / spanS;
    f.meanPeriodUs = spanS * 1e6 / (presses.size() - 1);
    f.p50Us = bench::Percentile(errors, 50);
    f.p99Us = bench::Percentile(errors, 99);
    return f;
}

void Print(const char* who, const Figures& f) {
    std::printf("%-22s clicks %6zu  rate %8.1f /s  mean period %8.1f us  period error p50 %8.1f us  p99 %8.1f us\n",
                who, f.clicks, f.ratePerSecond, f.meanPeriodUs, f.p50Us, f.p99Us);
}

// Spins until ns.
void SpinUntil(int64_t ns) {
    while (bench::MonotonicNs() < ns) {
    }
}

// p10, p50 and p90 of what call takes, called 2,000 times 1 ms apart.
void PrintCallTimes(const char* who, const std::function<void()>& call) {
    std::vector<double> us;
    for (int i = 0; i < 2000; ++i) {
        SpinUntil(bench::MonotonicNs() + 1'000'000);
        const int64_t t0 = bench::MonotonicNs();
        call();
        us.push_back((bench::MonotonicNs() - t0) / 1e3);
    }
    std::printf("%-40s p10 %6.1f us  p50 %6.1f us  p90 %6.1f us\n", who, bench::Percentile(us, 10),
                bench::Percentile(us, 50), bench::Percentile(us, 90));
}

void PrintWakeFloor() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    std::thread reader([fd = fds[1]] {
        char buffer[64];
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, -1) == 1 && read(fd, buffer, sizeof buffer) > 0) {
        }
    });
    PrintCallTimes("write waking a thread asleep in poll", [fd = fds[0]] {
        if (write(fd, "x", 1) != 1) std::abort();
    });
    close(fds[0]);
    reader.join();
    close(fds[1]);
}

}  // namespace

int main() {
    char home[] = "/tmp/plm-bench-XXXXXX";
    if (!mkdtemp(home)) return 1;
    setenv("HOME", home, 1);
    setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
    bench::RawListener listener;
    pid_t xvfb = bench::StartXvfbWithListener(listener);
    if (xvfb < 0) return 1;

    MacInputInit();
    MacMoveMouseTo(200, 200);
    // The first XTest click makes the server switch the pointer's source device; do it
    // before the measurement.
    MacMouseButton(1, true, 1);
    MacMouseButton(1, false, 1);
    autoClickIntervalHours.store(0);
    autoClickIntervalMins.store(0);
    autoClickIntervalSecs.store(0);
    autoClickIntervalMs.store(1);
    autoClickerButtonIdx.store(0);
    autoClickClickType.store(0);
    autoClickRepeatMode.store(1);
    autoClickLocationMode.store(0);
    StartThreads();

    int64_t pelmoraFrom = bench::MonotonicNs();
    triggerAutoClickStart.exchange(true);
    WakeSignalProcessor();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    triggerAutoClickStop.exchange(true);
    WakeSignalProcessor();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int64_t pelmoraTo = bench::MonotonicNs();
    std::vector<int64_t> pelmora = Presses(listener.Events(), pelmoraFrom, pelmoraTo);

    int64_t xdotoolFrom = bench::MonotonicNs();
    std::string command = "xdotool click --repeat " + std::to_string(pelmora.size()) + " --delay 1 1";
    int status = std::system(command.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int64_t xdotoolTo = bench::MonotonicNs();
    std::vector<int64_t> xdotool = Presses(listener.Events(), xdotoolFrom, xdotoolTo);

    std::printf("Clicks at a 1 ms interval, period error = |press-to-press time - 1 ms|\n");
    Print("pelmora auto-clicker", Measure(pelmora, 1000));
    if (status != 0) std::printf("xdotool failed (status %d)\n", status);
    Print("xdotool --delay 1", Measure(xdotool, 1000));
    std::printf("Time to post, called 1 ms apart:\n");
    PrintCallTimes("MacMouseClick (press, release, flush)", [] { MacMouseClick(0, 1); });
    PrintWakeFloor();

    g_AppRunning.store(false);
    WakeAllEngineThreads();
    JoinThreads();
    listener.Stop();
    bench::StopXvfb(xvfb);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
