// The IPC transport on real sockets with the real peer check (SO_PEERCRED, /proc/PID/exe).
// Clients of our executable are forked copies of this test process; python3 plays another
// executable of the same user. Needs no display.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/AppState.h"
#include "panels/MacIpc.h"

namespace {

using Clock = std::chrono::steady_clock;

// A temporary home for the process, set before the first MacDataDir call and removed at exit
// (forked clients leave with _exit and keep it).
struct TempHome {
    TempHome() {
        char pattern[] = "/tmp/plm-ipc-XXXXXX";
        if (mkdtemp(pattern)) dir = pattern;
        setenv("HOME", dir.c_str(), 1);
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    }
    ~TempHome() {
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
    std::string dir;
};

const std::string& ProcessHome() {
    static const TempHome home;
    return home.dir;
}

std::string SocketPath() {
    sockaddr_un address;
    return FillAddress(address) ? address.sun_path : "";
}

// A forked copy of this process (our executable) that runs body and exits.
pid_t ForkClient(const std::function<void()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    return pid;
}

int WaitExit(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Starts python3 -c script with args; its stdout is read line by line with ReadLine.
struct Python {
    pid_t pid = -1;
    FILE* out = nullptr;
    Python(const std::string& script, const std::vector<std::string>& args) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            std::vector<const char*> argv = {"python3", "-c", script.c_str()};
            for (const std::string& a : args) argv.push_back(a.c_str());
            argv.push_back(nullptr);
            execvp("python3", const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        close(fds[1]);
        out = fdopen(fds[0], "r");
    }
    std::string ReadLine() {
        char line[256] = {0};
        if (!out || !fgets(line, sizeof line, out)) return "<eof>";
        std::string s = line;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    int Wait() {
        if (out) fclose(out);
        out = nullptr;
        return WaitExit(pid);
    }
};

// A raw connection from this process's executable; -1 on failure.
int RawConnect(std::chrono::seconds sendTimeout) {
    sockaddr_un address;
    if (!FillAddress(address)) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{static_cast<time_t>(sendTimeout.count()), 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class IpcSocket : public ::testing::Test {
protected:
    void SetUp() override {
        ProcessHome();
        triggerAutoClickStart.store(false);
        triggerAutoClickStop.store(false);
        triggerKeySpamStart.store(false);
        ASSERT_TRUE(MacStartIpcServer());
        // Computes our own executable path now, before any fork, so a forked client never
        // inherits its one-time initialisation half done.
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ASSERT_TRUE(PeerIsUs(pair[0]));
        close(pair[0]);
        close(pair[1]);
    }
    void TearDown() override { MacStopIpcServer(); }

    // A forked client's request, handled once SendIPCMessage has returned in the client.
    static void SendFromClient(const std::string& command) {
        EXPECT_EQ(WaitExit(ForkClient([command] { SendIPCMessage(command, ""); })), 0);
    }
};

TEST_F(IpcSocket, AClientOfAnotherExecutableIsClosedUnreadAndChangesNothing) {
    Python client(R"(
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.settimeout(5)
try:
    s.sendall(b"startSpammer|")
    s.shutdown(socket.SHUT_WR)
    print("closed" if s.recv(64) == b"" else "answered")
except (BrokenPipeError, ConnectionResetError):  # closed before or after the bytes arrived
    print("closed")
)",
                  {SocketPath()});
    EXPECT_EQ(client.ReadLine(), "closed");
    EXPECT_EQ(client.Wait(), 0);
    EXPECT_FALSE(triggerAutoClickStart.load());

    SendFromClient("stopSpammer");  // our own executable is still heard
    EXPECT_TRUE(triggerAutoClickStop.load());
    EXPECT_FALSE(triggerAutoClickStart.load());
}

TEST_F(IpcSocket, OurClientSendsNothingToAServerOfAnotherExecutable) {
    MacStopIpcServer();
    Python server(R"(
import os, socket, sys
path = sys.argv[1]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(path)
s.listen(8)
print("ready", flush=True)
s.settimeout(10)
c, _ = s.accept()
c.settimeout(5)
got = b""
while True:
    chunk = c.recv(512)
    if not chunk:
        break
    got += chunk
print(len(got), flush=True)
os.unlink(path)
)",
                  {SocketPath()});
    ASSERT_EQ(server.ReadLine(), "ready");
    const auto start = Clock::now();
    SendFromClient("startSpammer");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));  // it gave up at once
    EXPECT_EQ(server.ReadLine(), "0");
    EXPECT_EQ(server.Wait(), 0);
}

TEST_F(IpcSocket, ASlowClientHoldsTheServerOnlyForTheTimeoutAndIsNeverHandled) {
    // Both would hold the server far longer than its 1 s per connection: the silent one for the
    // 30 s it lives, the trickling one (each byte inside a per-read time-out) until its request
    // passed 511 bytes, over a minute.
    for (const bool trickle : {false, true}) {
        SCOPED_TRACE(trickle ? "a byte every 150 ms" : "silent after a whole request without its end");
        triggerAutoClickStart.store(false);
        triggerAutoClickStop.store(false);
        int ready[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        const pid_t slow = ForkClient([&] {
            int fd = RawConnect(std::chrono::seconds(5));
            const std::string request = "startSpammer|";
            if (!trickle && fd >= 0) send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            char c = fd >= 0 ? '1' : '0';
            (void)!write(ready[1], &c, 1);
            for (int i = 0; i < 200; ++i) {
                if (trickle) send(fd, i < static_cast<int>(request.size()) ? &request[i] : "x", 1, MSG_NOSIGNAL);
                usleep(150000);
            }
        });
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        ASSERT_EQ(c, '1');

        const auto start = Clock::now();
        const pid_t behind = ForkClient([] { SendIPCMessage("stopSpammer", ""); });
        EXPECT_TRUE(WaitUntil([] { return triggerAutoClickStop.load(); }, std::chrono::seconds(20)));
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(6));
        EXPECT_EQ(WaitExit(behind), 0);
        kill(slow, SIGKILL);
        WaitExit(slow);
        EXPECT_FALSE(triggerAutoClickStart.load());
    }
}

TEST_F(IpcSocket, AFloodOfAThousandConnectionsIsSurvivedAndTheServerStillAnswers) {
    constexpr int kFlooders = 4, kEach = 250;
    int counts[2];
    ASSERT_EQ(pipe2(counts, O_CLOEXEC), 0);
    std::vector<pid_t> flooders;
    for (int f = 0; f < kFlooders; ++f) {
        flooders.push_back(ForkClient([&, f] {
            const std::string oversized = "startSpammer|" + std::string(600, 'x');
            int connected = 0;
            for (int i = 0; i < kEach; ++i) {
                int fd = RawConnect(std::chrono::seconds(20));
                if (fd < 0) continue;
                ++connected;
                // Nothing, a request without separator, or one past the limit: all dropped.
                if ((i + f) % 3 == 1) send(fd, "startSpammer", 12, MSG_NOSIGNAL);
                if ((i + f) % 3 == 2) send(fd, oversized.data(), oversized.size(), MSG_NOSIGNAL);
                close(fd);
            }
            (void)!write(counts[1], &connected, sizeof connected);
        }));
    }
    close(counts[1]);
    int total = 0, n = 0;
    while (read(counts[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n)) total += n;
    close(counts[0]);
    for (pid_t pid : flooders) EXPECT_EQ(WaitExit(pid), 0);
    EXPECT_EQ(total, kFlooders * kEach);

    EXPECT_TRUE(MacIpcAvailable());
    SendFromClient("startKeySpam");
    EXPECT_TRUE(WaitUntil([] { return triggerKeySpamStart.load(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(triggerAutoClickStart.load());
}

}  // namespace
