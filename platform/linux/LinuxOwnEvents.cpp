// The record of our own XTest posts: a bounded ring in post order, fixed in size so a post
// never allocates. Capture matches an event from the XTEST device against the oldest live
// entry of the same kind and detail.
#include "platform/linux/LinuxOwnEvents.h"

#include <array>
#include <chrono>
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
    bool taken;  // matched by capture; dropped once it reaches the front
};

std::mutex g_OwnPostsMutex;
std::array<OwnPost, kMaxOwnPosts> g_OwnPosts;
size_t g_Oldest = 0;  // index of the oldest entry
size_t g_Count = 0;

OwnPost& At(size_t i) { return g_OwnPosts[(g_Oldest + i) % kMaxOwnPosts]; }

void DropFront() {
    g_Oldest = (g_Oldest + 1) % kMaxOwnPosts;
    --g_Count;
}

void DropSpentLocked(std::chrono::steady_clock::time_point now) {
    while (g_Count > 0 && (At(0).taken || now - At(0).at > kOwnPostLifetime)) DropFront();
}

}  // namespace

void LinuxNoteOwnPost(LinuxOwnEventKind kind, int detail) {
    auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(g_OwnPostsMutex);
    DropSpentLocked(now);
    if (g_Count == kMaxOwnPosts) DropFront();
    At(g_Count) = {kind, detail, now, false};
    ++g_Count;
}

bool LinuxTakeOwnEvent(LinuxOwnEventKind kind, int detail) {
    auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(g_OwnPostsMutex);
    DropSpentLocked(now);
    for (size_t i = 0; i < g_Count; ++i) {
        OwnPost& post = At(i);
        if (!post.taken && post.kind == kind && post.detail == detail && now - post.at <= kOwnPostLifetime) {
            post.taken = true;
            DropSpentLocked(now);
            return true;
        }
    }
    return false;
}
