#include "engine/Threads.h"

#include "engine/AppState.h"
#include "engine/Playback.h"
#include "engine/Profiles.h"
#include "engine/Signals.h"
#include "engine/TimelineBusy.h"
#include "engine/Tools.h"

std::vector<std::thread> g_Threads;

void StartThreads() {
    g_Threads.emplace_back(AutoClickerThread);
    g_Threads.emplace_back(KeySpammerThread);
    g_Threads.emplace_back(SignalProcessorThread);
    g_Threads.emplace_back(SessionAutosaveThread);
    g_Threads.emplace_back(PlaybackThread);
    g_Threads.emplace_back(TimelineAutomationWatcherThread);
}

void WakeAllEngineThreads() {
    WakeEventNotify(g_SignalWake);
    WakeEventNotify(g_AutoClickWake);
    WakeEventNotify(g_KeySpamWake);
    WakeEventNotify(g_PlaybackWake);
    WakeSessionAutosave();
    WakeTimelineStateWatcher();
}

void JoinThreads() {
    for (std::thread& t : g_Threads)
        if (t.joinable()) t.join();
    g_Threads.clear();
}
