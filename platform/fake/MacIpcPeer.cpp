// Scripted socket peer for headless tests.
#include <mutex>

#include "platform/fake/FakeIpcPeer.h"

namespace {

std::mutex g_FakePeerMutex;
bool g_FakePeerKnown = false;
unsigned g_FakePeerUid = 0;
int g_FakePeerPid = 0;

}  // namespace

bool MacSocketPeer(int, unsigned& uid, int& pid) {
    std::lock_guard<std::mutex> lock(g_FakePeerMutex);
    if (!g_FakePeerKnown) return false;
    uid = g_FakePeerUid;
    pid = g_FakePeerPid;
    return true;
}

void FakeSetSocketPeer(unsigned uid, int pid) {
    std::lock_guard<std::mutex> lock(g_FakePeerMutex);
    g_FakePeerKnown = true;
    g_FakePeerUid = uid;
    g_FakePeerPid = pid;
}

void FakeClearSocketPeer() {
    std::lock_guard<std::mutex> lock(g_FakePeerMutex);
    g_FakePeerKnown = false;
}
