// The record of our own XTest posts: a bounded queue in post order. Capture matches an event
// from the XTEST device against the oldest live entry of the same kind and detail.
#include "platform/linux/LinuxOwnEvents.h"

#include <chrono>
#include <deque>
#include <mutex>

namespace {

// A post normally comes back within milliseconds; an entry that outlives this was never
// delivered (or was merged by the server) and must not claim a later event of someone else.
constexpr std::chrono::milliseconds kOwnPostLifetime{500};
// More posts than any tool makes in one lifetime; the oldest go first.
constexpr size_t kMaxOwnPosts = 4096;

struct OwnPost {
    LinuxOwnEventKind kind;
    int detail;
    std::chrono::steady_clock::time_point at;
};

std::mutex g_OwnPostsMutex;
std::deque<OwnPost> g_OwnPosts;

void DropExpiredLocked(std::chrono::steady_clock::time_point now) {
    while (!g_OwnPosts.empty() && now - g_OwnPosts.front().at > kOwnPostLifetime) g_OwnPosts.pop_front();
}

}  // namespace

void LinuxNoteOwnPost(LinuxOwnEventKind kind, int detail) {
    auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(g_OwnPostsMutex);
    DropExpiredLocked(now);
    if (g_OwnPosts.size() >= kMaxOwnPosts) g_OwnPosts.pop_front();
    g_OwnPosts.push_back({kind, detail, now});
}

bool LinuxTakeOwnEvent(LinuxOwnEventKind kind, int detail) {
    auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(g_OwnPostsMutex);
    DropExpiredLocked(now);
    for (auto it = g_OwnPosts.begin(); it != g_OwnPosts.end(); ++it) {
        if (it->kind == kind && it->detail == detail) {
            g_OwnPosts.erase(it);
            return true;
        }
    }
    return false;
}
