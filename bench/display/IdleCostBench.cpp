// Idle cost: CPU time of Pelmora's whole process tree (the main process and the web view's
// processes) with the main window shown and nothing running, under a private Xvfb.
// Usage: IdleCostBench [idle seconds, default 60] [settle seconds, default 5] [session events]
// With session events, the session starts with a second profile, selected, of that many events
// (the autosave then has a large session to keep), and the bytes the main process writes while
// idle are reported.
// Prints each process's share of one core over the idle period, the main process's threads
// that ran, the total, and Xvfb's share (the repaints it draws are not Pelmora's processes,
// but they are caused by them).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "bench/display/BenchProcs.h"
#include "bench/display/BenchXServer.h"

namespace {

// A field of /proc/<pid>/io: "wchar:" (bytes handed to write calls) or "write_bytes:" (bytes
// sent to storage); -1 when unreadable.
long long IoField(pid_t pid, const std::string& name) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = 0;
    while (f >> key >> value)
        if (key == name) return value;
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int idleSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int settleSeconds = argc > 2 ? std::max(0, std::atoi(argv[2])) : 5;
    const long sessionEvents = argc > 3 ? std::max(0L, std::atol(argv[3])) : -1;
    pid_t xvfb = -1;
    std::string home;
    if (!bench::StartXvfbAndHome("IdleCostBench", "/tmp/plm-idle-XXXXXX", xvfb, home)) return 1;
    // The test bundle's script reader polls for its control fifo until the fifo exists; with
    // the fifo there it blocks in open, as the shipped bundle (which has no such reader) idles.
    mkdir((home + "/control").c_str(), 0700);
    mkfifo((home + "/control/eval.fifo").c_str(), 0600);
    if (sessionEvents >= 0) bench::WriteLargeSession(home, sessionEvents, 1);
    pid_t app = bench::StartApp(home, std::getenv("DISPLAY"));
    if (app < 0 || bench::WaitForPageReady(home, 30000) < 0) {
        std::fputs("IdleCostBench: the main page never became ready\n", stderr);
        if (app > 0) bench::StopApp(app, 15000);
        bench::StopXvfb(xvfb);
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(settleSeconds));

    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::map<int, bench::ProcTimes> before = bench::Tree(app);
    std::map<int, bench::ProcTimes> threadsBefore = bench::ReadStats("/proc/" + std::to_string(app) + "/task");
    long long xvfbBefore = bench::ProcessTicks(xvfb);
    const long long wcharBefore = IoField(app, "wchar:");
    const long long writtenBefore = IoField(app, "write_bytes:");
    const int64_t t0 = bench::MonotonicNs();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    std::map<int, bench::ProcTimes> after = bench::Tree(app);
    std::map<int, bench::ProcTimes> threadsAfter = bench::ReadStats("/proc/" + std::to_string(app) + "/task");
    long long xvfbAfter = bench::ProcessTicks(xvfb);
    const long long wcharAfter = IoField(app, "wchar:");
    const long long writtenAfter = IoField(app, "write_bytes:");
    const double wallS = (bench::MonotonicNs() - t0) / 1e9;

    if (sessionEvents >= 0) std::printf("Session: a second profile, selected, of %ld events\n", sessionEvents);
    std::printf("Idle for %.1f s with the main window shown (after %d s to settle), share of one core:\n", wallS,
                settleSeconds);
    long long total = 0;
    for (const auto& [pid, t] : after) {
        long long ticks = bench::TreeTicks(before, after, pid);
        total += ticks;
        std::printf("  %-24s pid %7d  %6.2f %%\n", t.comm.c_str(), pid, 100.0 * ticks / tick / wallS);
    }
    std::printf("  threads of the main process that ran:\n");
    for (const auto& [tid, t] : threadsAfter) {
        auto b = threadsBefore.find(tid);
        long long ticks = t.own - (b != threadsBefore.end() ? b->second.own : 0);
        if (ticks > 0) std::printf("    %-22s tid %7d  %6.2f %%\n", t.comm.c_str(), tid, 100.0 * ticks / tick / wallS);
    }
    const double totalPercent = 100.0 * total / tick / wallS;
    std::printf("  %-36s %6.2f %%\n", "all Pelmora processes", totalPercent);
    std::printf("  %-36s %6.2f %%\n", "Xvfb (not counted above)", 100.0 * (xvfbAfter - xvfbBefore) / tick / wallS);
    if (wcharBefore >= 0 && wcharAfter >= 0)
        std::printf("  main process wrote %.1f MB by write calls, %.1f MB to storage\n", (wcharAfter - wcharBefore) / 1e6,
                    (writtenAfter - writtenBefore) / 1e6);
    std::printf("target: below 0.5 %% -> %s\n", totalPercent < 0.5 ? "met" : "NOT met");

    bench::StopApp(app, 15000);
    bench::StopXvfbAndRemoveHome(xvfb, home);
    return 0;
}
