// IPC requests from a client process to dispatch: 10,000 sequential SendIPCMessage calls from a
// forked copy of this process (our executable, so both peer checks pass for real) to the server
// in this process. Each request is "setTheme|bench-<n>", which the real dispatcher stores in
// "theme.txt"; after each send the client reads the file back, so a request that was lost, or
// not handled before its send returned, shows up as a mismatch. A second run of "panelHover|0"
// (a flag store) shows the transport's own cost. The latency is the time inside SendIPCMessage:
// connect, both peer checks, write, the server's read and dispatch, its close.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "panels/MacIpc.h"
#include "persistence/StateFiles.h"

namespace {

constexpr int kRequests = 10000;
constexpr int kWarmUp = 100;

using Clock = std::chrono::steady_clock;

struct Run {
    std::vector<double> us;  // time inside each SendIPCMessage
    double seconds = 0;      // the whole run, checks included
    int notHandled = 0;
};

// kRequests sequential requests; check(i) tells whether request i was seen handled.
Run Measure(const std::string& command, const std::function<std::string(int)>& argument,
            const std::function<bool(int)>& check) {
    for (int i = 0; i < kWarmUp; ++i) SendIPCMessage(command, argument(i));
    Run run;
    run.us.reserve(kRequests);
    const auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
        const auto t0 = Clock::now();
        SendIPCMessage(command, argument(i));
        run.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (!check(i)) ++run.notHandled;
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(run.us.begin(), run.us.end());
    return run;
}

std::string Describe(const char* what, const Run& run, bool checked) {
    const std::string handled = checked ? "not handled " + std::to_string(run.notHandled) : "not read back";
    char line[320];
    std::snprintf(line, sizeof line,
                  "%s\n  %d requests, %s; latency p50 %.1f us, p99 %.1f us, max %.1f us; "
                  "%.0f requests/s\n",
                  what, kRequests, handled.c_str(), run.us[run.us.size() / 2], run.us[run.us.size() * 99 / 100],
                  run.us.back(), kRequests / run.seconds);
    return line;
}

// The client: returns its exit status (0 when every checked request was seen handled).
int RunClient(int resultFd) {
    const std::string themeFile = GetThemeFilePath();
    auto key = [](int i) { return "bench-" + std::to_string(i); };
    const Run checked = Measure("setTheme", key, [&](int i) { return ReadFile(themeFile) == key(i); });
    // The transport alone: the dispatcher only stores a flag. Nothing to read back; a send that
    // ran into the client's 1 s time-out would show as the maximum.
    const Run bare = Measure("panelHover", [](int) { return std::string("0"); }, [](int) { return true; });
    const std::string report =
        Describe("setTheme (stores the key, writes theme.txt; read back by the client after each send):", checked, true) +
        Describe("panelHover (stores a flag; the transport's own cost):", bare, false);
    (void)!write(resultFd, report.data(), report.size());
    return checked.notHandled == 0 && bare.us.back() < 1e6 ? 0 : 1;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/plm-ipcbench-XXXXXX";
    if (!mkdtemp(pattern)) return 2;
    const std::string home = pattern;
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    if (!MacStartIpcServer()) {
        std::fprintf(stderr, "IpcBench: the IPC server did not start\n");
        return 2;
    }
    int fds[2];
    if (pipe(fds) != 0) return 2;
    const pid_t client = fork();
    if (client == 0) {
        close(fds[0]);
        _exit(RunClient(fds[1]));
    }
    close(fds[1]);
    char buffer[512];
    std::string report;
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(got));
    int status = 0;
    waitpid(client, &status, 0);
    MacStopIpcServer();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    std::printf("IPC, client process to dispatch (sequential):\n%s", report.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
