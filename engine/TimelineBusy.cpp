#include "engine/TimelineBusy.h"

#include <chrono>
#include <string>
#include <thread>

#include "engine/AppState.h"
#include "platform/mac/MacInput.h"
#include "platform/mac/MacPlatform.h"
#include "timeline/TimelineFiles.h"

std::atomic<int64_t> g_TimelineAckedSeq{0};
std::mutex g_TimelineAckMutex;
std::condition_variable g_TimelineAckCv;
std::chrono::milliseconds g_TimelineAckWait{500};

namespace {

constexpr auto kWatchPeriod = std::chrono::milliseconds(15);

// Guards the four values below and the writing of the file. Taken after g_TimelineAckMutex
// when both are held, never before it.
std::mutex g_TimelineStateMutex;
int64_t g_TimelineStateSeq = 0;     // the last line's sequence number
int32_t g_TimelineToldPid = 0;      // the editor the last line was written for; 0 none
int32_t g_TimelineToldBusy = -1;    // the last line's busy value; -1 nothing told
int64_t g_TimelineGaveUpSeq = 0;    // a line whose acknowledgement was waited for in vain

bool Acknowledged(int64_t seq) { return g_TimelineAckedSeq.load() >= seq || !g_AppRunning.load(); }

// The watcher's idle wait while no editor can be running.
WakeEvent g_TimelineStateWake;
// The editor this process started last; 0 once it is known to have ended.
std::atomic<int> g_TimelineSpawnedPid{0};

// An editor was found by the last call, or one was started and may not have published its pid
// yet: the watcher keeps its period. Otherwise it waits for "timeline.pid" to change (an editor
// started by any process of this data folder, a pop-out panel's included) or for a spawn.
bool EditorMayRun() {
    {
        std::lock_guard<std::mutex> lock(g_TimelineStateMutex);
        if (g_TimelineToldPid != 0) return true;
    }
    int spawned = g_TimelineSpawnedPid.load();
    if (spawned == 0) return false;
    if (MacProcessIsThisApp(spawned)) return true;
    g_TimelineSpawnedPid.compare_exchange_strong(spawned, 0);
    return false;
}

}  // namespace

void NotifyTimelineAutomationState(bool waitForAck) {
    const int pid = OpenTimelineEditorPid();
    const int busy = isPlaying.load() || isRecording.load() || isKeySpamming.load() ? 1 : 0;
    int64_t seq = 0;
    {
        std::lock_guard<std::mutex> lock(g_TimelineStateMutex);
        if (pid == 0) {
            // The next editor always gets a fresh line.
            g_TimelineToldPid = 0;
            g_TimelineToldBusy = -1;
            return;
        }
        if (pid == g_TimelineToldPid && busy == g_TimelineToldBusy) {
            if (!waitForAck || g_TimelineAckedSeq.load() >= g_TimelineStateSeq ||
                g_TimelineGaveUpSeq == g_TimelineStateSeq)
                return;
            // Unacknowledged and not yet waited for: the same state again under a new number.
        }
        seq = ++g_TimelineStateSeq;
        // A line for an editor the watcher has not seen yet: it takes up its period now, so the
        // end of this busy state reaches the editor too.
        if (g_TimelineToldPid == 0) WakeTimelineStateWatcher();
        g_TimelineToldPid = pid;
        g_TimelineToldBusy = busy;
        WriteTimelineFileAtomic(TimelineDataFilePath("timeline-state.txt"), FormatTimelineStateLine(seq, busy != 0));
    }
    if (!waitForAck) return;
    std::unique_lock<std::mutex> ack(g_TimelineAckMutex);
    if (g_TimelineAckCv.wait_for(ack, g_TimelineAckWait, [seq] { return Acknowledged(seq); })) return;
    std::lock_guard<std::mutex> lock(g_TimelineStateMutex);
    g_TimelineGaveUpSeq = seq;
}

void TimelineAutomationWatcherThread() {
    PlatformNameCurrentThread("PLM timeline state");
    // Once per process: the watch lives as long as it does.
    static const bool watched = [] {
        const std::string pidFile = TimelineDataFilePath("timeline.pid");
        const size_t slash = pidFile.find_last_of('/');
        return MacWatchFolderFiles(slash == std::string::npos ? "." : pidFile.substr(0, slash), {"timeline.pid"},
                                   [](const std::string&) { WakeTimelineStateWatcher(); });
    }();
    (void)watched;
    while (g_AppRunning.load()) {
        NotifyTimelineAutomationState(false);
        if (EditorMayRun()) std::this_thread::sleep_for(kWatchPeriod);
        else WaitOnWakeEvent(g_TimelineStateWake);
    }
}

void TimelineEditorSpawned(int pid) {
    g_TimelineSpawnedPid.store(pid);
    WakeTimelineStateWatcher();
}

void WakeTimelineStateWatcher() { WakeEventNotify(g_TimelineStateWake); }
