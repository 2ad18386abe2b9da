#include "panels/MacIpc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "panels/IpcDispatch.h"
#include "platform/mac/MacInputTap.h"
#include "platform/mac/MacIpcPeer.h"
#include "platform/mac/MacPlatform.h"
#include "timeline/Timeline.h"

namespace {

// The path field of the specified address: a path must be shorter, to keep its zero byte.
constexpr size_t kPathFieldBytes = 104;
constexpr int kListenBacklog = 8;
constexpr int kPollStepMs = 200;
// A connection has this long, from its accept, to deliver a whole request and end it; the
// slow client holds the server no longer than that.
constexpr std::chrono::milliseconds kRequestTimeout{1000};
// A client waits this long for the server to be done with its request: longer than one slow
// connection can hold the server, so a request queued behind one is still handled while its
// sender lives (the peer check reads the sender's executable, which an ended sender no longer has).
constexpr std::chrono::milliseconds kClientWaitTimeout{3000};

// How often a client that waits for a starting server tries to connect again.
constexpr std::chrono::milliseconds kServerRetryStep{20};

std::atomic<bool> g_IpcRunning{false};
std::atomic<bool> g_IpcAvailable{false};
int g_ListenFd = -1;
// Never destroyed: an exit that skips the shut-down must not meet a joinable thread's destructor.
std::thread& g_IpcThread = *new std::thread;

// FNV-1a: fixed, so every process of one installation names the same /tmp socket.
uint64_t Fnv1a64(const std::string& text) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

void SetSocketTimeout(int fd, int option, std::chrono::milliseconds t) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(t.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
    setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Reads one request to its end of stream. false when it is cut short (time-out, read error) or
// grows past the limit: such a request is dropped, never handled in part.
bool ReadRequest(int fd, std::string& request) {
    const auto deadline = std::chrono::steady_clock::now() + kRequestTimeout;
    char buffer[512];
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return false;
        }
        request.append(buffer, static_cast<size_t>(n));
        if (request.size() > kIpcMaxRequestBytes) return false;
    }
}

void HandleConnection(int fd) {
    SetSocketTimeout(fd, SO_RCVTIMEO, kRequestTimeout);
    if (!PeerIsUs(fd)) return;
    std::string request, command, argument;
    if (!ReadRequest(fd, request) || !SplitIpcRequest(request, command, argument)) return;
    DispatchIpcRequest(command, argument);
}

bool SendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Sends the request over a connected socket and waits for the server's close; true when the
// server took it (read it to its end and closed the connection).
bool DeliverOnConnection(int fd, const std::string& request) {
    if (!PeerIsUs(fd) || !SendAll(fd, request)) return false;
    shutdown(fd, SHUT_WR);
    // The server sends nothing: its close (or the time-out) ends the exchange.
    SetSocketTimeout(fd, SO_RCVTIMEO, kClientWaitTimeout);
    char byte[64];
    for (;;) {
        ssize_t n = recv(fd, byte, sizeof byte, 0);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        return n == 0;
    }
}

// A stream socket whose connect and send are bounded (a full backlog, a full buffer); -1 on failure.
int NewClientSocket() {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) SetSocketTimeout(fd, SO_SNDTIMEO, kRequestTimeout);
    return fd;
}

}  // namespace

std::string IpcSocketPathFor(const std::string& dataDir, unsigned uid) {
    std::string path = dataDir + "/ipc.sock";
    if (path.size() < kPathFieldBytes) return path;
    path = "/tmp/plm-" + std::to_string(uid) + "-" + std::to_string(Fnv1a64(dataDir)) + ".sock";
    if (path.size() < kPathFieldBytes) return path;
    return "";
}

bool FillAddress(sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string path = IpcSocketPathFor(MacDataDir(), static_cast<unsigned>(getuid()));
    static_assert(sizeof address.sun_path >= kPathFieldBytes);
    if (path.empty()) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::optional<std::string> BuildIpcRequest(const std::string& command, const std::string& argument) {
    if (command.size() + 1 + argument.size() > kIpcMaxRequestBytes) return std::nullopt;
    return command + "|" + argument;
}

bool SplitIpcRequest(const std::string& request, std::string& command, std::string& argument) {
    if (request.size() > kIpcMaxRequestBytes) return false;
    const size_t bar = request.find('|');
    if (bar == std::string::npos) return false;
    command = request.substr(0, bar);
    argument = request.substr(bar + 1);
    return true;
}

void DispatchIpcRequest(const std::string& command, const std::string& argument) {
    try {
        if (command == "timelineAck")
            MacHandleTimelineAck(argument);
        else
            HandleIpcCommand(command, argument);
    } catch (...) {
        // A failed request ends there; the server goes on with the next one.
    }
}

bool PeerIsUs(int fd) {
    unsigned uid = 0;
    int pid = 0;
    if (!MacSocketPeer(fd, uid, pid)) return false;
    if (uid != static_cast<unsigned>(geteuid()) || pid < 1) return false;
    static const std::string self = ExecutablePathOf(static_cast<int>(getpid()));
    if (self.empty()) return false;
    return ExecutablePathOf(pid) == self;
}

void ServerLoop() {
    while (g_IpcRunning.load()) {
        pollfd p{g_ListenFd, POLLIN, 0};
        if (poll(&p, 1, kPollStepMs) <= 0) continue;
        int fd = accept4(g_ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        HandleConnection(fd);
        close(fd);
    }
}

bool MacStartIpcServer() {
    if (g_IpcRunning.load()) return true;
    sockaddr_un address;
    if (!FillAddress(address)) return false;
    unlink(address.sun_path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const mode_t previous = umask(077);
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    umask(previous);
    if (!bound || chmod(address.sun_path, 0600) != 0 || listen(fd, kListenBacklog) != 0) {
        close(fd);
        return false;
    }
    g_ListenFd = fd;
    g_IpcRunning.exchange(true);
    g_IpcAvailable.exchange(true);
    g_IpcThread = std::thread(ServerLoop);
    return true;
}

void MacStopIpcServer() {
    if (!g_IpcRunning.exchange(false)) return;
    if (g_IpcThread.joinable()) g_IpcThread.join();
    sockaddr_un address;
    if (FillAddress(address)) unlink(address.sun_path);
    close(g_ListenFd);
    g_ListenFd = -1;
    g_IpcAvailable.exchange(false);
}

bool MacIpcAvailable() { return g_IpcAvailable.load(); }

void SendIPCMessage(const std::string& command, const std::string& argument) {
    const std::optional<std::string> request = BuildIpcRequest(command, argument);
    if (!request) return;
    sockaddr_un address;
    if (!FillAddress(address)) return;
    int fd = NewClientSocket();
    if (fd < 0) return;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        DeliverOnConnection(fd, *request);
    close(fd);
}

IpcDelivery SendIPCMessageWaitingForServer(const std::string& command, const std::string& argument,
                                           std::chrono::milliseconds serverWait) {
    const std::optional<std::string> request = BuildIpcRequest(command, argument);
    if (!request) return IpcDelivery::kTooLong;
    sockaddr_un address;
    if (!FillAddress(address)) return IpcDelivery::kNoServer;
    const auto deadline = std::chrono::steady_clock::now() + serverWait;
    for (;;) {
        int fd = NewClientSocket();
        if (fd < 0) return IpcDelivery::kNoServer;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            const bool delivered = DeliverOnConnection(fd, *request);
            close(fd);
            return delivered ? IpcDelivery::kDelivered : IpcDelivery::kNotAnswered;
        }
        const int error = errno;
        close(fd);
        // A starting server has no socket file yet, or an old one that nobody listens on.
        const bool starting = error == ENOENT || error == ECONNREFUSED || error == EAGAIN || error == EINTR;
        if (!starting || std::chrono::steady_clock::now() >= deadline) return IpcDelivery::kNoServer;
        std::this_thread::sleep_for(kServerRetryStep);
    }
}
