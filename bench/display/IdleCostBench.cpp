// Idle cost: CPU time of Pelmora's whole process tree (the main process and the web view's
// processes) with the main window shown and nothing running, under a private Xvfb.
// Usage: IdleCostBench [idle seconds, default 60] [settle seconds, default 5]
// Prints each process's share of one core over the idle period, the main process's threads
// that ran, the total, and Xvfb's share (the repaints it draws are not Pelmora's processes,
// but they are caused by them).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "bench/display/BenchXServer.h"

namespace {

struct ProcTimes {
    int ppid = 0;
    std::string comm;
    long long own = 0;       // utime + stime of the process, clock ticks
    long long children = 0;  // cutime + cstime: children it has reaped
};

// Parses one /proc/.../stat line; false when it cannot be read.
bool ReadStat(const std::string& path, ProcTimes& t) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    char buf[2048];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // The command name is in parentheses and may hold spaces; the fields after it are plain.
    char* open = std::strchr(buf, '(');
    char* close = std::strrchr(buf, ')');
    if (!open || !close) return false;
    t.comm.assign(open + 1, close);
    char state = 0;
    long long utime = 0, stime = 0, cutime = 0, cstime = 0;
    if (std::sscanf(close + 2, "%c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld %lld %lld", &state, &t.ppid,
                    &utime, &stime, &cutime, &cstime) != 6) {
        return false;
    }
    t.own = utime + stime;
    t.children = cutime + cstime;
    return true;
}

// Every numbered entry of a /proc folder (processes, or the threads of one process).
std::map<int, ProcTimes> ReadStats(const std::string& folder) {
    std::map<int, ProcTimes> procs;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return procs;
    while (dirent* entry = readdir(dir)) {
        int pid = std::atoi(entry->d_name);
        ProcTimes t;
        if (pid > 0 && ReadStat(folder + "/" + entry->d_name + "/stat", t)) procs[pid] = t;
    }
    closedir(dir);
    return procs;
}

std::map<int, ProcTimes> ReadAllProcs() { return ReadStats("/proc"); }

// root and all its descendants.
std::map<int, ProcTimes> Tree(int root) {
    std::map<int, ProcTimes> all = ReadAllProcs(), tree;
    if (!all.count(root)) return tree;
    tree[root] = all[root];
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, t] : all) {
            if (!tree.count(pid) && tree.count(t.ppid)) {
                tree[pid] = t;
                grew = true;
            }
        }
    }
    return tree;
}

// Ticks the tree used between two snapshots: what each live process used, plus what
// processes reaped meanwhile had used after the first snapshot.
long long TreeTicks(const std::map<int, ProcTimes>& before, const std::map<int, ProcTimes>& after, int pid) {
    const ProcTimes& a = after.at(pid);
    auto b = before.find(pid);
    long long own = a.own - (b != before.end() ? b->second.own : 0);
    long long reaped = b != before.end() ? a.children - b->second.children : 0;
    for (const auto& [gone, t] : before)
        if (!after.count(gone) && t.ppid == pid) reaped -= t.own;
    return own + reaped;
}

long long ProcessTicks(int pid) {
    auto all = ReadAllProcs();
    return all.count(pid) ? all[pid].own : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int idleSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int settleSeconds = argc > 2 ? std::max(0, std::atoi(argv[2])) : 5;
    pid_t xvfb = bench::StartXvfb();
    if (xvfb < 0) {
        std::fputs("IdleCostBench: could not start Xvfb\n", stderr);
        return 1;
    }
    char tmpl[] = "/tmp/plm-idle-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string home = tmpl;
    // The test bundle's script reader polls for its control fifo until the fifo exists; with
    // the fifo there it blocks in open, as the shipped bundle (which has no such reader) idles.
    mkdir((home + "/control").c_str(), 0700);
    mkfifo((home + "/control/eval.fifo").c_str(), 0600);
    pid_t app = bench::StartApp(home, std::getenv("DISPLAY"));
    if (app < 0 || bench::WaitForPageReady(home, 30000) < 0) {
        std::fputs("IdleCostBench: the main page never became ready\n", stderr);
        if (app > 0) bench::StopApp(app, 15000);
        bench::StopXvfb(xvfb);
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(settleSeconds));

    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::map<int, ProcTimes> before = Tree(app);
    std::map<int, ProcTimes> threadsBefore = ReadStats("/proc/" + std::to_string(app) + "/task");
    long long xvfbBefore = ProcessTicks(xvfb);
    const int64_t t0 = bench::MonotonicNs();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    std::map<int, ProcTimes> after = Tree(app);
    std::map<int, ProcTimes> threadsAfter = ReadStats("/proc/" + std::to_string(app) + "/task");
    long long xvfbAfter = ProcessTicks(xvfb);
    const double wallS = (bench::MonotonicNs() - t0) / 1e9;

    std::printf("Idle for %.1f s with the main window shown (after %d s to settle), share of one core:\n", wallS,
                settleSeconds);
    long long total = 0;
    for (const auto& [pid, t] : after) {
        long long ticks = TreeTicks(before, after, pid);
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
    std::printf("target: below 0.5 %% -> %s\n", totalPercent < 0.5 ? "met" : "NOT met");

    bench::StopApp(app, 15000);
    bench::StopXvfb(xvfb);
    std::system(("rm -rf '" + home + "'").c_str());
    return 0;
}
