// A save document as the timeline editor hands it to the main process. A refused document must
// leave the caller's document as it was and say why in one sentence; an accepted one must hold
// valid nonces and events that pass the list checks, and the event writer's text of them must
// read back as the same events, times rounded to 15 significant digits.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "timeline/TimelineFiles.h"
#include "timeline/TimelineSaveDoc.h"

namespace {

TimelineSaveDoc Sentinel() {
    TimelineSaveDoc doc;
    doc.nonce = "sentinel";
    doc.loadNonce = "untouched";
    UnifiedEvent e{};
    e.type = 3;
    e.time = 7.5;
    e.vk = 65;
    doc.events.push_back(e);
    return doc;
}

// A document of doc's nonces and the event list text, parsed into out; it must be accepted.
void Reread(const TimelineSaveDoc& doc, const std::string& events, TimelineSaveDoc& out) {
    const std::string text =
        "{\"nonce\":\"" + doc.nonce + "\",\"loadNonce\":\"" + doc.loadNonce + "\",\"events\":" + events + "}";
    const std::string problem = ParseTimelineSaveDoc(text, out);
    FUZZ_CHECK(problem.empty(), problem, text);
    FUZZ_CHECK(out.nonce == doc.nonce && out.loadNonce == doc.loadNonce, text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    TimelineSaveDoc doc = Sentinel();
    const std::string problem = ParseTimelineSaveDoc(text, doc);
    if (!problem.empty()) {
        const TimelineSaveDoc untouched = Sentinel();
        FUZZ_CHECK(doc.nonce == untouched.nonce && doc.loadNonce == untouched.loadNonce, text);
        FUZZ_CHECK(SameTimelineEvents(doc.events, untouched.events), text);
        FUZZ_CHECK(problem.back() == '.' && problem.find('\n') == std::string::npos, problem);
        return 0;
    }
    FUZZ_CHECK(IsTimelineNonce(doc.nonce), doc.nonce);
    FUZZ_CHECK(IsTimelineNonce(doc.loadNonce), doc.loadNonce);
    FUZZ_CHECK(ValidateTimelineEvents(doc.events).empty(), ValidateTimelineEvents(doc.events));
    FUZZ_CHECK(SameTimelineEvents(doc.events, doc.events), text);

    // The writer keeps 15 significant digits of a time: the rounded list writes and reads back
    // exactly.
    const std::string events = TimelineEventsToJson(doc.events);
    FUZZ_CHECK(FuzzIsJson(events), events);
    TimelineSaveDoc reread;
    Reread(doc, events, reread);
    FUZZ_CHECK(reread.events.size() == doc.events.size(), events);
    for (size_t i = 0; i < doc.events.size(); ++i) {
        UnifiedEvent rounded = doc.events[i];
        const double error = std::fabs(reread.events[i].time - rounded.time);
        FUZZ_CHECK(error <= 1e-14 * std::max(1.0, std::fabs(rounded.time)), events);
        rounded.time = reread.events[i].time;
        FUZZ_CHECK(SameTimelineEvents({rounded}, {reread.events[i]}), events);
    }
    // The text may still differ: "-0" reads back as 0.
    const std::string written = TimelineEventsToJson(reread.events);
    TimelineSaveDoc again;
    Reread(reread, written, again);
    FUZZ_CHECK(SameTimelineEvents(again.events, reread.events), written);
    return 0;
}
