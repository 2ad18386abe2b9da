// Tells an open timeline editor whether the engine is busy (playing, recording or key
// spamming).
#pragma once

// With waitForAck, may wait up to 500 ms for the editor to acknowledge the busy state;
// returns at once when no timeline editor runs.
void NotifyTimelineAutomationState(bool waitForAck);
// Body of the "PLM timeline state" thread: tells the editor every 15 ms; ends with the app.
void TimelineAutomationWatcherThread();
