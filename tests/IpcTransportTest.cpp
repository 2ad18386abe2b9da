// The IPC transport: the socket path rule, the wire format, the peer rule over the scripted peer
// seam, and the server's rules for what it hands on, over a real socket in a temporary home.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "app/CurrentTheme.h"
#include "engine/AppState.h"
#include "panels/MacIpc.h"
#include "platform/fake/FakeInputTap.h"
#include "platform/fake/FakeIpcPeer.h"
#include "platform/mac/MacPlatform.h"
#include "support/PersistenceSupport.h"

namespace {

constexpr const char* kOurExe = "/opt/Pelmora.app/Contents/MacOS/pelmora";

TEST(IpcSocketPath, IpcSockInTheDataFolderUntilItReaches104BytesThenATmpNameOfTheSameFolder) {
    const std::string at103 = "/home/" + std::string(103 - 6 - 9, 'u');  // + "/ipc.sock" = 103 bytes
    const std::string at104 = at103 + "v";
    ASSERT_EQ((at103 + "/ipc.sock").size(), 103u);
    EXPECT_EQ(IpcSocketPathFor(at103, 1000), at103 + "/ipc.sock");

    const std::string tmp = IpcSocketPathFor(at104, 1000);
    EXPECT_EQ(tmp.rfind("/tmp/plm-1000-", 0), 0u) << tmp;
    EXPECT_EQ(tmp.substr(tmp.size() - 5), ".sock");
    const std::string hash = tmp.substr(14, tmp.size() - 14 - 5);
    EXPECT_FALSE(hash.empty());
    EXPECT_EQ(hash.find_first_not_of("0123456789"), std::string::npos) << hash;
    // Every process of the installation must arrive at the same name; another folder, another user
    // get their own.
    EXPECT_EQ(IpcSocketPathFor(at104, 1000), tmp);
    EXPECT_NE(IpcSocketPathFor(at104 + "w", 1000), tmp);
    EXPECT_EQ(IpcSocketPathFor(at104, 1001).rfind("/tmp/plm-1001-", 0), 0u);
    // The fallback has a bounded length (a decimal uid and a 64-bit hash), so a path always exists.
    EXPECT_LT(IpcSocketPathFor(std::string(4000, 'd'), 4294967295u).size(), 104u);
}

TEST(IpcSocketPath, FillAddressHoldsTheDataFolderPathZeroPadded) {
    persisttest::ProcessHome();
    sockaddr_un address;
    std::memset(&address, 0x5A, sizeof address);
    ASSERT_TRUE(FillAddress(address));
    EXPECT_EQ(address.sun_family, AF_UNIX);
    const std::string expected = IpcSocketPathFor(MacDataDir(), static_cast<unsigned>(getuid()));
    EXPECT_EQ(std::string(address.sun_path), expected);
    for (size_t i = expected.size(); i < sizeof address.sun_path; ++i) EXPECT_EQ(address.sun_path[i], 0) << i;
}

TEST(IpcWire, RequestsUpTo511BytesAreBuiltAndSplitAtTheFirstSeparator) {
    EXPECT_EQ(BuildIpcRequest("setTheme", "a|b").value_or("<none>"), "setTheme|a|b");
    EXPECT_EQ(BuildIpcRequest("startSpammer", "").value_or("<none>"), "startSpammer|");
    EXPECT_EQ(BuildIpcRequest("c", std::string(509, 'x')).value_or("").size(), 511u);
    EXPECT_FALSE(BuildIpcRequest("c", std::string(510, 'x')).has_value());

    struct Case {
        std::string request;
        bool handled;
        std::string command, argument;
    };
    const Case cases[] = {
        {"updateEventTime|0,2.5", true, "updateEventTime", "0,2.5"},
        {"setTheme|a|b|", true, "setTheme", "a|b|"},
        {"startSpammer|", true, "startSpammer", ""},
        {"|orphan", true, "", "orphan"},
        {"startSpammer", false, "", ""},
        {"", false, "", ""},
        {"c|" + std::string(509, 'x'), true, "c", std::string(509, 'x')},
        {"c|" + std::string(510, 'x'), false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 40) + " (" + std::to_string(c.request.size()) + " bytes)");
        std::string command = "<untouched>", argument = "<untouched>";
        EXPECT_EQ(SplitIpcRequest(c.request, command, argument), c.handled);
        if (!c.handled) continue;
        EXPECT_EQ(command, c.command);
        EXPECT_EQ(argument, c.argument);
    }
}

TEST(IpcPeer, OnlyAPeerOfOurUserRunningOurExecutableIsAccepted) {
    FakeTapSetExecutablePath(static_cast<int>(getpid()), kOurExe);
    FakeTapSetExecutablePath(4242, kOurExe);
    FakeTapSetExecutablePath(4343, "/usr/bin/python3");
    FakeTapSetExecutablePath(4444, std::string(kOurExe) + "x");
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const unsigned me = static_cast<unsigned>(geteuid());
    struct Case {
        const char* what;
        bool known;
        unsigned uid;
        int pid;
        bool accepted;
    };
    const Case cases[] = {
        {"our user, our executable", true, me, 4242, true},
        {"credentials unknown", false, me, 4242, false},
        {"another user", true, me + 1, 4242, false},
        {"no process id", true, me, 0, false},
        {"another executable", true, me, 4343, false},
        {"a longer path", true, me, 4444, false},
        {"a process whose path cannot be read", true, me, 4545, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.known)
            FakeSetSocketPeer(c.uid, c.pid);
        else
            FakeClearSocketPeer();
        EXPECT_EQ(PeerIsUs(pair[0]), c.accepted);
    }
    close(pair[0]);
    close(pair[1]);
}

TEST(IpcPeer, WithoutOurOwnExecutablePathEveryPeerIsRefused) {
    FakeTapSetExecutablePath(4242, "");
    FakeSetSocketPeer(static_cast<unsigned>(geteuid()), 4242);
    EXPECT_FALSE(PeerIsUs(-1));
}

// A real server in a temporary home; the scripted peer is this process, so raw clients pass.
class IpcServer : public ::testing::Test {
protected:
    void SetUp() override {
        persisttest::ProcessHome();
        FakeTapSetExecutablePath(static_cast<int>(getpid()), kOurExe);
        FakeSetSocketPeer(static_cast<unsigned>(geteuid()), static_cast<int>(getpid()));
        SetCurrentTheme("before");
        ASSERT_TRUE(MacStartIpcServer());
    }
    void TearDown() override { MacStopIpcServer(); }

    // Connects, writes bytes, ends the request when told, and waits for the server to close.
    static void RawRequest(const std::string& bytes, bool endIt) {
        sockaddr_un address;
        ASSERT_TRUE(FillAddress(address));
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // A refused peer may be closed before this write arrives: its result is not the point.
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (endIt) shutdown(fd, SHUT_WR);
        char b;
        EXPECT_LE(recv(fd, &b, 1, 0), 0);  // the server sends nothing, then closes
        close(fd);
    }
};

TEST_F(IpcServer, StartsOnceWithAPrivateSocketFileAndRemovesItWhenStopped) {
    sockaddr_un address;
    ASSERT_TRUE(FillAddress(address));
    struct stat st {};
    ASSERT_EQ(stat(address.sun_path, &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(MacIpcAvailable());
    EXPECT_TRUE(MacStartIpcServer());
    MacStopIpcServer();
    EXPECT_FALSE(MacIpcAvailable());
    EXPECT_FALSE(PlatformFileExists(address.sun_path));
    MacStopIpcServer();
    ASSERT_TRUE(MacStartIpcServer());  // TearDown stops it again
}

TEST_F(IpcServer, HandsOnOnlyRequestsThatEndCleanlyWithinTheLimit) {
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles.assign(1, MacroProfile{"P", "", std::vector<UnifiedEvent>(4, UnifiedEvent{})});
        currentProfileIdx.store(0);
    }
    const auto eventCount = [] {
        std::lock_guard<std::mutex> lock(profileMutex);
        return profiles[0].events.size();
    };
    // "deleteEvent|0" and padding that the number reader ignores: 511 and 512 bytes in all.
    const std::string delete511 = "deleteEvent|0" + std::string(498, 'x');
    struct Case {
        const char* what;
        std::string bytes;
        bool endIt;
        size_t eventsAfter;
    };
    const Case cases[] = {
        {"511 bytes", delete511, true, 3},
        {"512 bytes", delete511 + "x", true, 3},  // never cut to 511
        {"no end of stream", "deleteEvent|0", false, 3},
        {"no separator", "deleteEvent0", true, 3},
        {"separator inside the argument", "deleteEvent|0|1", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawRequest(c.bytes, c.endIt);
        EXPECT_EQ(eventCount(), c.eventsAfter);
    }
    RawRequest("setTheme|", true);  // an empty argument is handled
    EXPECT_EQ(CopyCurrentTheme(), "");
}

TEST_F(IpcServer, SendIpcMessageReturnsOnceTheRequestWasHandled) {
    SendIPCMessage("setTheme", "sent (1)");
    EXPECT_EQ(CopyCurrentTheme(), "sent (1)");
    SendIPCMessage("setTheme", std::string(502, 's') + "x");  // 512 bytes: never sent
    EXPECT_EQ(CopyCurrentTheme(), "sent (1)");
}

TEST_F(IpcServer, ARefusedPeerIsClosedAndNothingIsHandled) {
    FakeClearSocketPeer();
    RawRequest("setTheme|refused", true);
    EXPECT_EQ(CopyCurrentTheme(), "before");
}


// A request that must not be lost: a server that starts late still gets it, and each way of
// failing is told apart.
TEST_F(IpcServer, AWaitingSendReachesALateServerAndTellsWhyARequestWasNotHandedOver) {
    MacStopIpcServer();
    std::thread late([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        MacStartIpcServer();
    });
    EXPECT_EQ(SendIPCMessageWaitingForServer("setTheme", "late", std::chrono::seconds(10)), IpcDelivery::kDelivered);
    late.join();
    EXPECT_EQ(CopyCurrentTheme(), "late");

    EXPECT_EQ(SendIPCMessageWaitingForServer("setTheme", std::string(502, 's') + "x", std::chrono::seconds(1)),
              IpcDelivery::kTooLong);
    FakeClearSocketPeer();
    EXPECT_EQ(SendIPCMessageWaitingForServer("setTheme", "refused", std::chrono::seconds(1)),
              IpcDelivery::kNotAnswered);
    EXPECT_EQ(CopyCurrentTheme(), "late");

    MacStopIpcServer();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendIPCMessageWaitingForServer("setTheme", "nobody", std::chrono::milliseconds(300)),
              IpcDelivery::kNoServer);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(10));
    ASSERT_TRUE(MacStartIpcServer());  // TearDown stops it again
}

}  // namespace
