// The six engine worker threads.
#pragma once

#include <thread>
#include <vector>

// The engine threads in start order; filled by StartThreads, emptied by JoinThreads.
// UI thread only.
extern std::vector<std::thread> g_Threads;

// Starts AutoClickerThread, KeySpammerThread, SignalProcessorThread, SessionAutosaveThread,
// PlaybackThread and TimelineAutomationWatcherThread, in that order. Throws std::system_error
// when a thread cannot be created (the threads started before it keep running).
void StartThreads();
// Sets the wake-up of g_SignalWake, g_AutoClickWake, g_KeySpamWake and g_PlaybackWake, in
// that order, then wakes the autosave and timeline-state threads, so that every idle thread
// looks at g_AppRunning again.
void WakeAllEngineThreads();
// Joins every joinable thread of g_Threads in start order and empties it. Clear g_AppRunning
// and wake the threads first.
void JoinThreads();
