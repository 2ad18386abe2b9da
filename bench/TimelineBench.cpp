// A profile of 100,000 and of 1,000,000 events sent to the timeline editor and saved back: the
// export (snapshot, load document, atomic write), the save document's parse and validation
// (MB/s, events/s), the whole apply, and the peak memory each round adds per event.
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench/TimelineMacro.h"
#include "engine/AppState.h"
#include "engine/EngineJson.h"
#include "persistence/StateFiles.h"
#include "timeline/Timeline.h"
#include "timeline/TimelineFiles.h"
#include "timeline/TimelineSaveDoc.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 3;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    return -1;
}

void ResetPeak() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Figures {
    double exportS = 1e9, parseS = 1e9, applyS = 1e9, listS = 1e9;
    size_t docBytes = 0;
    double peakBytesPerEvent = 0;
};

Figures Measure(size_t n) {
    Figures f;
    const std::vector<UnifiedEvent> macro = bench::TimelineMacro(n);
    const std::string loadPath = TimelineDataFilePath("timeline-load.txt");
    const std::string savePath = TimelineDataFilePath("timeline-save.json");
    for (int run = 0; run < kRuns; ++run) {
        {
            std::lock_guard<std::mutex> lock(profileMutex);
            profiles = {MacroProfile{kDefaultProfileName, "", macro}};
            currentProfileIdx.store(0);
        }
        ResetPeak();
        const long before = StatusKb("VmRSS:");
        auto start = Clock::now();
        HandleTimelineExport("a1");
        f.exportS = std::min(f.exportS, Seconds(start));

        // The page sends back the same events it was given.
        const std::string doc = "{\"nonce\":\"b2\",\"loadNonce\":\"a1\",\"events\":" + TimelineEventsToJson(macro) + "}";
        f.docBytes = doc.size();
        TimelineSaveDoc parsed;
        start = Clock::now();
        const std::string problem = ParseTimelineSaveDoc(doc, parsed);
        f.parseS = std::min(f.parseS, Seconds(start));
        if (!problem.empty()) std::fprintf(stderr, "parse failed: %s\n", problem.c_str());

        WriteTimelineFileAtomic(savePath, doc);
        start = Clock::now();
        HandleTimelineApply("b2");
        f.applyS = std::min(f.applyS, Seconds(start));
        const std::string result = ReadFile(TimelineDataFilePath("timeline-result.txt"));
        if (result.find("\nok\n") == std::string::npos) std::fprintf(stderr, "apply failed: %s\n", result.c_str());
        const long peak = StatusKb("VmHWM:");
        // The part of the apply that rewrites the main window's event list file.
        start = Clock::now();
        SaveMacroEventsToFile(BuildMacroEventsJson());
        f.listS = std::min(f.listS, Seconds(start));
        f.peakBytesPerEvent = static_cast<double>(peak - before) * 1024.0 / static_cast<double>(n);
        std::remove(loadPath.c_str());
    }
    return f;
}

}  // namespace

int main() {
    char home[] = "/tmp/plm-timeline-bench-XXXXXX";
    if (!mkdtemp(home)) return 1;
    setenv("HOME", home, 1);
    unsetenv("XDG_DATA_HOME");
    std::printf("timeline round trip (best of %d; export includes the snapshot and the fsync'd write)\n", kRuns);
    std::printf("%10s %10s %10s %12s %12s %10s %14s %12s\n", "events", "export s", "parse s", "parse MB/s", "parse ev/s",
                "apply s", "of it list s", "peak B/ev");
    for (size_t n : {size_t{100000}, size_t{1000000}}) {
        const Figures f = Measure(n);
        std::printf("%10zu %10.3f %10.3f %12.1f %12.0f %10.3f %14.3f %12.0f\n", n, f.exportS, f.parseS,
                    static_cast<double>(f.docBytes) / 1e6 / f.parseS, static_cast<double>(n) / f.parseS, f.applyS,
                    f.listS, f.peakBytesPerEvent);
    }
    std::system(("rm -rf '" + std::string(home) + "'").c_str());
    return 0;
}
