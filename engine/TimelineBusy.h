// Tells an open timeline editor whether the engine is busy (playing, recording or key
// spamming): each change becomes a new TimelineStateLine in "timeline-state.txt", which the
// editor polls and acknowledges over IPC ("timelineAck").
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// The highest state sequence number the editor acknowledged; only ever raised (by
// MacHandleTimelineAck, which then locks and unlocks g_TimelineAckMutex and notifies all
// waiters of g_TimelineAckCv).
extern std::atomic<int64_t> g_TimelineAckedSeq;
extern std::mutex g_TimelineAckMutex;
extern std::condition_variable g_TimelineAckCv;
// How long a waiting caller waits for the acknowledgement of a line: 500 ms. Tests lengthen it,
// so that a wait and none differ by far more than a busy machine's delays.
extern std::chrono::milliseconds g_TimelineAckWait;

// Writes a new line when an editor runs and the busy state or the editor changed. With
// waitForAck (playback and key-spammer threads), a line not yet acknowledged is sent again
// and waited for up to 500 ms, once per line: an editor that never answers delays each change
// by at most that much. Returns at once when no timeline editor runs. Any thread.
void NotifyTimelineAutomationState(bool waitForAck);
// Body of the "PLM timeline state" thread: tells the editor every 15 ms while one runs or one
// it started may still appear. Otherwise it sleeps until "timeline.pid" changes (whoever started
// the editor), TimelineEditorSpawned or WakeTimelineStateWatcher; ends with the app (clear
// g_AppRunning, then wake it).
void TimelineAutomationWatcherThread();
// A timeline editor process was started (pid): the watcher follows it from now on. Any thread.
void TimelineEditorSpawned(int pid);
// Makes an idle watcher look at g_AppRunning and the editors again. Any thread.
void WakeTimelineStateWatcher();
