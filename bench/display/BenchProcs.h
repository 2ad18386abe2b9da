// CPU time and memory of processes and process trees from /proc, for the display benchmarks.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

namespace bench {

struct ProcTimes {
    int ppid = 0;
    std::string comm;
    long long own = 0;       // utime + stime of the process, clock ticks
    long long children = 0;  // cutime + cstime: children it has reaped
};

// Parses one /proc/.../stat line; false when it cannot be read.
inline bool ReadStat(const std::string& path, ProcTimes& t) {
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
inline std::map<int, ProcTimes> ReadStats(const std::string& folder) {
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

inline std::map<int, ProcTimes> ReadAllProcs() { return ReadStats("/proc"); }

// VmRSS of pid in MiB; -1 when it cannot be read.
inline double RssMiB(int pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f) return -1;
    char line[256];
    double kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atof(line + 6);
    std::fclose(f);
    return kb < 0 ? -1 : kb / 1024;
}

// root and all its descendants.
inline std::map<int, ProcTimes> Tree(int root) {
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

// The first process of root's tree whose command name starts with comm (as /proc shows it, at
// most 15 characters); -1 when there is none.
inline int DescendantNamed(int root, const std::string& comm) {
    for (const auto& [pid, t] : Tree(root))
        if (pid != root && t.comm.compare(0, comm.size(), comm) == 0) return pid;
    return -1;
}

// Ticks the tree used between two snapshots: what each live process used, plus what
// processes reaped meanwhile had used after the first snapshot.
inline long long TreeTicks(const std::map<int, ProcTimes>& before, const std::map<int, ProcTimes>& after, int pid) {
    const ProcTimes& a = after.at(pid);
    auto b = before.find(pid);
    long long own = a.own - (b != before.end() ? b->second.own : 0);
    long long reaped = b != before.end() ? a.children - b->second.children : 0;
    for (const auto& [gone, t] : before)
        if (!after.count(gone) && t.ppid == pid) reaped -= t.own;
    return own + reaped;
}

inline long long ProcessTicks(int pid) {
    auto all = ReadAllProcs();
    return all.count(pid) ? all[pid].own : 0;
}

// Waits until root's process tree has used less than percent of one core over a whole second,
// for at most timeoutS seconds; false when it never got that quiet.
inline bool WaitUntilTreeQuiet(int root, double percent, int timeoutS) {
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (int i = 0; i < timeoutS; ++i) {
        std::map<int, ProcTimes> before = Tree(root);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::map<int, ProcTimes> after = Tree(root);
        if (!after.count(root)) return false;
        long long ticks = 0;
        for (const auto& entry : after) ticks += TreeTicks(before, after, entry.first);
        if (100.0 * static_cast<double>(ticks) / tick < percent) return true;
    }
    return false;
}

}  // namespace bench
