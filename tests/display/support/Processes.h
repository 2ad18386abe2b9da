// The process tree under /proc, for display tests: who a process's parent is, and the web
// engine's page processes that a window's process started (inside its sandbox too), which a
// test kills as a crash would end them. Header-only.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace apptest {

inline std::string ProcText(pid_t pid, const char* file) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The parent of pid; 0 when it is gone.
inline pid_t ParentOf(pid_t pid) {
    const std::string stat = ProcText(pid, "stat");
    const size_t close = stat.rfind(')');
    char state = 0;
    int ppid = 0;
    if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return 0;
    return static_cast<pid_t>(ppid);
}

// Every process whose parent is parent.
inline std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid > 0 && ParentOf(pid) == parent) found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// The live page processes ("WebKitWebProcess") below root, at any depth.
inline std::set<pid_t> WebProcessesUnder(pid_t root) {
    std::set<pid_t> found;
    std::vector<pid_t> level{root};
    while (!level.empty()) {
        std::vector<pid_t> next;
        for (pid_t parent : level)
            for (pid_t child : ChildrenOf(parent)) {
                const std::string stat = ProcText(child, "stat");
                const size_t close = stat.rfind(')');
                const bool zombie = close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0;
                if (!zombie && ProcText(child, "comm").rfind("WebKitWebProces", 0) == 0) found.insert(child);
                next.push_back(child);
            }
        level = next;
    }
    return found;
}

// Kills every page process below root with SIGKILL; the ones it killed.
inline std::set<pid_t> KillWebProcessesUnder(pid_t root) {
    std::set<pid_t> killed;
    for (pid_t pid : WebProcessesUnder(root))
        if (kill(pid, SIGKILL) == 0) killed.insert(pid);
    return killed;
}

// True once root has a page process that is not one of old.
inline bool HasNewWebProcess(pid_t root, const std::set<pid_t>& old) {
    for (pid_t pid : WebProcessesUnder(root))
        if (!old.count(pid)) return true;
    return false;
}

}  // namespace apptest
