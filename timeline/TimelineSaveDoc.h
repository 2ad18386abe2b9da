// The edited macro as the timeline editor hands it back (the save document), the event array
// text both processes speak, and the checks a list of events must pass before it is stored.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/AppState.h"

// Most events a macro may hold in the editor; the largest save document in bytes.
constexpr size_t kTimelineMaxEvents = 1000000;
constexpr size_t kTimelineMaxDocBytes = 134217728;

struct TimelineSaveDoc {
    std::string nonce;      // names this save request (1 to 64 hex digits)
    std::string loadNonce;  // the load the edit started from
    std::vector<UnifiedEvent> events;
};

// Parses {"nonce":..,"loadNonce":..,"events":[[type,time,x,y,flags,vk,down,wheel],...]}
// (each member once, any order, white space between tokens) and validates its events. The
// empty text on success, and only then is doc replaced; otherwise the first problem as one
// sentence for the user (the callers put "Not saved: " before it).
std::string ParseTimelineSaveDoc(const std::string& text, TimelineSaveDoc& doc);
// The list checks: count, type, time (finite, 0 to 1,000,000 s, never decreasing), position,
// key code and scroll range. Empty when the list is acceptable.
std::string ValidateTimelineEvents(const std::vector<UnifiedEvent>& events);
// "Event <index + 1>: <text>".
std::string EventError(size_t index, const std::string& text);
// "[[type,time,x,y,flags,vk,down,wheel],...]": times with 15 significant digits, a time that
// is not finite as 0.
std::string TimelineEventsToJson(const std::vector<UnifiedEvent>& events);
// Same length and every field equal; two times are equal when numerically equal or both NaN,
// so a NaN never makes two different lists equal and a list always equals itself.
bool SameTimelineEvents(const std::vector<UnifiedEvent>& a, const std::vector<UnifiedEvent>& b);
