// IPC requests from a client process to dispatch: 10,000 sequential SendIPCMessage calls from a
// forked copy of this process (our executable, so both peer checks pass for real) to the server
// in this process. Each request is "setTheme|bench-<n>", which the real dispatcher stores in
// "theme.txt"; after each send the client reads the file back, so a request that was lost, or
// not handled before its send returned, shows up as a mismatch. The latency is the time inside
// SendIPCMessage: connect, both peer checks, write, the server's read and dispatch, its close.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "panels/MacIpc.h"
#include "persistence/StateFiles.h"

namespace {

constexpr int kRequests = 10000;
constexpr int kWarmUp = 100;

using Clock = std::chrono::steady_clock;

// The client: returns its exit status (0 when every request was seen handled).
int RunClient(int resultFd) {
    const std::string themeFile = GetThemeFilePath();
    for (int i = 0; i < kWarmUp; ++i) SendIPCMessage("setTheme", "warm-" + std::to_string(i));
    std::vector<double> us;
    us.reserve(kRequests);
    int lost = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
        const std::string key = "bench-" + std::to_string(i);
        const auto t0 = Clock::now();
        SendIPCMessage("setTheme", key);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (ReadFile(themeFile) != key) ++lost;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(us.begin(), us.end());
    char line[256];
    const int n = std::snprintf(line, sizeof line,
                                "requests %d, not handled %d\nlatency p50 %.1f us, p99 %.1f us, max %.1f us\n"
                                "%.0f requests/s (including the client's read-back of theme.txt)\n",
                                kRequests, lost, us[us.size() / 2], us[us.size() * 99 / 100], us.back(),
                                kRequests / seconds);
    (void)!write(resultFd, line, static_cast<size_t>(n));
    return lost == 0 ? 0 : 1;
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
