// The IPC transport on real sockets with the real peer check (SO_PEERCRED, /proc/PID/exe).
// Clients of our executable are this test executable started again in a client's part (main);
// python3 plays another executable of the same user. Needs no display.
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

constexpr const char* kClientFlag = "--plm-ipc-client";

// Our executable started again as a client: it plays role (see RunClient) and exits. passFd, when
// given, is its descriptor 3. The process has threads (the web engine's among them): the child
// only sets up its descriptors and starts the executable.
pid_t StartClient(const std::vector<std::string>& role, int passFd = -1) {
    static const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {self, kClientFlag};
    args.insert(args.end(), role.begin(), role.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (passFd >= 0 && dup2(passFd, 3) < 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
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
        std::vector<const char*> argv = {"python3", "-c", script.c_str()};
        for (const std::string& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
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
        // The peer check knows a peer in this process as ours.
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ASSERT_TRUE(PeerIsUs(pair[0]));
        close(pair[0]);
        close(pair[1]);
    }
    void TearDown() override { MacStopIpcServer(); }

    // A client's request, handled once SendIPCMessage has returned in the client.
    static void SendFromClient(const std::string& command) {
        EXPECT_EQ(WaitExit(StartClient({"send", command})), 0);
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
        const pid_t slow = StartClient({"slow", trickle ? "trickle" : "silent"}, ready[1]);
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        ASSERT_EQ(c, '1');

        const auto start = Clock::now();
        const pid_t behind = StartClient({"send", "stopSpammer"});
        // Held for the slow one's 1 s (the client's start aside), not for its 30 s or a minute.
        EXPECT_TRUE(WaitUntil([] { return triggerAutoClickStop.load(); }, std::chrono::seconds(30)));
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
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
    for (int f = 0; f < kFlooders; ++f)
        flooders.push_back(StartClient({"flood", std::to_string(f), std::to_string(kEach)}, counts[1]));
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

namespace {

// A client's part, in our executable started again by StartClient; the exit status.
//   send COMMAND          sends the request
//   slow silent|trickle   connects, writes '1' to descriptor 3 ('0' when it could not) and for 30 s
//                         either stays silent after a whole request without its end, or trickles
//                         a byte every 150 ms
//   flood F N             makes N connections, sending nothing, a request without separator or
//                         one past the limit by turns (F shifts the turn), and writes how many
//                         connected to descriptor 3
int RunClient(const std::vector<std::string>& role) {
    if (role.size() == 2 && role[0] == "send") {
        SendIPCMessage(role[1], "");
        return 0;
    }
    if (role.size() == 2 && role[0] == "slow") {
        const bool trickle = role[1] == "trickle";
        int fd = RawConnect(std::chrono::seconds(5));
        const std::string request = "startSpammer|";
        if (!trickle && fd >= 0) send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char c = fd >= 0 ? '1' : '0';
        (void)!write(3, &c, 1);
        close(3);
        for (int i = 0; i < 200; ++i) {
            if (trickle) send(fd, i < static_cast<int>(request.size()) ? &request[i] : "x", 1, MSG_NOSIGNAL);
            usleep(150000);
        }
        return 0;
    }
    if (role.size() == 3 && role[0] == "flood") {
        const int f = std::stoi(role[1]), each = std::stoi(role[2]);
        const std::string oversized = "startSpammer|" + std::string(600, 'x');
        int connected = 0;
        for (int i = 0; i < each; ++i) {
            int fd = RawConnect(std::chrono::seconds(20));
            if (fd < 0) continue;
            ++connected;
            if ((i + f) % 3 == 1) send(fd, "startSpammer", 12, MSG_NOSIGNAL);
            if ((i + f) % 3 == 2) send(fd, oversized.data(), oversized.size(), MSG_NOSIGNAL);
            close(fd);
        }
        (void)!write(3, &connected, sizeof connected);
        return 0;
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == kClientFlag) return RunClient({argv + 2, argv + argc});
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
