// Save and load of a session of 1,000,000 events across 10 profiles: time, event lines per
// second, and the peak memory each adds (VmHWM after resetting it, minus VmRSS before). Then the
// loads per second of a small session (three profiles, a few hundred bytes).
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/AppState.h"
#include "persistence/SessionFile.h"
#include "persistence/StateFiles.h"

namespace {

constexpr int kProfiles = 10;
constexpr size_t kEventsPerProfile = 100000;
constexpr int kRuns = 5;

using Clock = std::chrono::steady_clock;

long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    }
    return -1;
}

// Starts a new peak measurement; false where the kernel does not allow it.
bool ResetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

// A recorded-looking macro: pointer glides, clicks, keys and wheel turns over about 1000 s.
std::vector<UnifiedEvent> MakeEvents(int seed) {
    std::vector<UnifiedEvent> events;
    events.reserve(kEventsPerProfile);
    for (size_t i = 0; i < kEventsPerProfile; ++i) {
        const double t = double(i) * 0.0101 + seed;
        switch (i % 10) {
        case 7: events.push_back({kEventMouseClick, t, int64_t(i % 1920), int64_t(i % 1080), kMouseLeftDown, 0, false, 0}); break;
        case 8: events.push_back({kEventKeyboard, t, 0, 0, 0, int32_t(65 + i % 26), (i / 10) % 2 == 0, 0}); break;
        case 9: events.push_back({kEventScroll, t, 0, 0, 0, 0, false, -120}); break;
        default: events.push_back({kEventAbsMove, t, int64_t((i * 7) % 2560), int64_t((i * 3) % 1440), 0, 0, false, 0});
        }
    }
    return events;
}

void DropProfiles() {
    std::vector<MacroProfile> old;
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        old.swap(profiles);
    }
    old.clear();
    old.shrink_to_fit();
    malloc_trim(0);
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// User plus system CPU seconds of this process: less disturbed by other load than wall time.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main() {
    char dir[] = "/tmp/plm-session-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    g_SessionStateFilePath = std::string(dir) + "/session.dat";

    {
        std::lock_guard<std::mutex> lock(profileMutex);
        for (int p = 0; p < kProfiles; ++p) {
            profiles.push_back(MacroProfile{"Profile " + std::to_string(p), "0,0,0,5,0,0,1,10,0,0,0,0,0,0,5,1,10,32,32,0", MakeEvents(p)});
        }
    }
    const size_t events = size_t(kProfiles) * kEventsPerProfile;
    std::printf("session: %d profiles, %zu events, %zu bytes per event in memory\n", kProfiles, events, sizeof(UnifiedEvent));

    std::vector<double> saveTimes, lockWaits;
    long savePeakKb = 0;
    for (int run = 0; run < kRuns; ++run) {
        const long before = StatusKb("VmRSS:");
        const bool peak = ResetPeak();
        // A change since the last save, so each one builds and writes the whole session. A
        // thread that takes profileMutex every 100 us, as a recording does for each event,
        // measures how long the save makes it wait.
        MarkSessionChanged();
        std::atomic<bool> saving{true}, probing{false};
        double longestWait = 0;
        std::thread probe([&] {
            while (saving) {
                probing = true;
                const auto t0 = Clock::now();
                { std::lock_guard<std::mutex> lock(profileMutex); }
                longestWait = std::max(longestWait, Seconds(t0));
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        while (!probing) std::this_thread::yield();
        const auto start = Clock::now();
        bool saved = false;
        while (!saved && Seconds(start) < 10) saved = SaveSessionState();
        saveTimes.push_back(Seconds(start));
        saving = false;
        probe.join();
        if (!saved) {
            std::printf("save failed\n");
            return 1;
        }
        lockWaits.push_back(longestWait);
        if (peak) savePeakKb = std::max(savePeakKb, StatusKb("VmHWM:") - before);
    }
    const auto fileBytes = std::filesystem::file_size(g_SessionStateFilePath);
    std::sort(saveTimes.begin(), saveTimes.end());
    std::printf("save: median %.3f s (best %.3f s), %.2f M events/s; file %.1f MB (%.1f bytes per event); "
                "peak added %.1f MB (%.1f bytes per event)\n",
                saveTimes[kRuns / 2], saveTimes[0], events / saveTimes[kRuns / 2] / 1e6, fileBytes / 1e6,
                double(fileBytes) / events, savePeakKb / 1024.0, savePeakKb * 1024.0 / events);
    std::sort(lockWaits.begin(), lockWaits.end());
    std::printf("save: longest wait for profileMutex of a thread taking it every 100 us: median %.1f ms (max %.1f ms)\n",
                lockWaits[kRuns / 2] * 1e3, lockWaits.back() * 1e3);
    const auto idleStart = Clock::now();
    for (int run = 0; run < 100; ++run) SaveSessionState();
    std::printf("save of the unchanged session: %.1f us each\n", Seconds(idleStart) / 100 * 1e6);

    std::vector<double> loadTimes, loadCpu;
    long loadPeakKb = 0;
    long loadKeptKb = 0;
    for (int run = 0; run < kRuns; ++run) {
        DropProfiles();
        const long before = StatusKb("VmRSS:");
        const bool peak = ResetPeak();
        const double cpu = CpuSeconds();
        const auto start = Clock::now();
        if (!LoadSessionState()) {
            std::printf("load failed\n");
            return 1;
        }
        loadTimes.push_back(Seconds(start));
        loadCpu.push_back(CpuSeconds() - cpu);
        if (peak) loadPeakKb = std::max(loadPeakKb, StatusKb("VmHWM:") - before);
        loadKeptKb = std::max(loadKeptKb, StatusKb("VmRSS:") - before);
    }
    size_t loaded = 0;
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        for (const MacroProfile& p : profiles) loaded += p.events.size();
    }
    std::sort(loadTimes.begin(), loadTimes.end());
    std::sort(loadCpu.begin(), loadCpu.end());
    const size_t lines = events + 2 + 2 * kProfiles;
    std::printf("load: median %.3f s (best %.3f s, median CPU %.3f s), %.2f M lines/s (best %.2f); %zu events read; "
                "peak added %.1f MB (%.1f bytes per event), kept %.1f MB\n",
                loadTimes[kRuns / 2], loadTimes[0], loadCpu[kRuns / 2], lines / loadTimes[kRuns / 2] / 1e6,
                lines / loadTimes[0] / 1e6, loaded, loadPeakKb / 1024.0, loadPeakKb * 1024.0 / events,
                loadKeptKb / 1024.0);

    // A small session: the reader's cost per file, not per line.
    DropProfiles();
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        for (int p = 0; p < 3; ++p) {
            const std::vector<UnifiedEvent> all = MakeEvents(p);
            const std::vector<UnifiedEvent> few(all.begin(), all.begin() + 5);
            profiles.push_back(MacroProfile{"Small " + std::to_string(p), "0,0,0,5,0,0,1,10,0,0,0,0,0,0,5,1,10,32,32,0", few});
        }
    }
    if (!SaveSessionState()) return 1;
    constexpr int kSmallLoads = 2000;
    const double smallCpu = CpuSeconds();
    const auto smallStart = Clock::now();
    for (int i = 0; i < kSmallLoads; ++i)
        if (!LoadSessionState()) return 1;
    std::printf("small load: %ju bytes, %.0f loads/s (%.1f us CPU each)\n",
                static_cast<uintmax_t>(std::filesystem::file_size(g_SessionStateFilePath)),
                kSmallLoads / Seconds(smallStart), (CpuSeconds() - smallCpu) / kSmallLoads * 1e6);

    std::filesystem::remove_all(dir);
    return loaded == events ? 0 : 1;
}
