// Latency of the busy-state handshake: from a change of the engine's busy state in the main
// process (the call playback and the key spammer make) to the editor's page seeing it, and to
// the page's acknowledgement arriving back over IPC. Main process and editor share this one
// process here: the real IPC server, the real editor window and ui/timeline.html under Xvfb.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Before the X headers, whose None macro would clash with WebviewHint::None.
#include "app/Webview.h"
#include "BenchXServer.h"
#include "engine/AppState.h"
#include "engine/TimelineBusy.h"
#include "panels/MacIpc.h"
#include "timeline/TimelineEditor.h"

namespace {

constexpr int kSamples = 200;

std::atomic<int> g_Seen{0};
std::atomic<int64_t> g_SeenNs{0};

bool AwaitSeen(int count, int64_t timeoutMs) {
    const int64_t end = bench::MonotonicNs() + timeoutMs * 1'000'000;
    while (g_Seen.load() < count) {
        if (bench::MonotonicNs() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

void Measure(Webview* w) {
    // The page loads its macro over IPC; then its state callback is wrapped to report to us.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    WebviewDispatch(w, [w] {
        WebviewEval(w, "(function () { const f = window.onTimelineAutomation; window.onTimelineAutomation ="
                       " function (b, s) { window.benchSeen(s); return f(b, s); }; })();");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<double> seenMs, ackMs;
    bool busy = false;
    int lost = 0;
    for (int i = 0; i < kSamples; ++i) {
        busy = !busy;
        isPlaying.store(busy);
        const int before = g_Seen.load();
        const int64_t t0 = bench::MonotonicNs();
        NotifyTimelineAutomationState(true);
        const int64_t acked = bench::MonotonicNs();
        if (!AwaitSeen(before + 1, 2000)) {
            ++lost;
            continue;
        }
        seenMs.push_back(static_cast<double>(g_SeenNs.load() - t0) / 1e6);
        ackMs.push_back(static_cast<double>(acked - t0) / 1e6);
        std::this_thread::sleep_for(std::chrono::milliseconds(7 + i % 13));  // off the poll's beat
    }
    isPlaying.store(false);
    std::printf("busy-state change -> editor page: %zu samples, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", seenMs.size(),
                bench::Percentile(seenMs, 50), bench::Percentile(seenMs, 99), bench::Percentile(seenMs, 100));
    std::printf("busy-state change -> acknowledgement back (the wait of playback and key spam): p50 %.2f ms, p99 %.2f ms\n",
                bench::Percentile(ackMs, 50), bench::Percentile(ackMs, 99));
    if (lost) std::printf("%d changes never reached the page\n", lost);
    WebviewTerminate(w);
}

}  // namespace

int main(int argc, char** argv) {
    pid_t xvfb = -1;
    std::string home;
    if (!bench::StartAsTimelineEditor(argc, argv, "/tmp/plm-busy-bench-XXXXXX", PLM_SOURCE_DIR, xvfb, home)) return 1;
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles = {MacroProfile{kDefaultProfileName, "", {{kEventKeyboard, 0.5, 0, 0, 0, 65, true, 0}}}};
        currentProfileIdx.store(0);
    }
    g_AppRunning.store(true);
    if (!MacStartIpcServer()) std::fputs("the IPC server did not start: no acknowledgements\n", stderr);
    Webview* w = StartTimelineEditor(static_cast<int>(getpid()));
    if (!w) {
        std::fputs("the editor did not start\n", stderr);
        return 1;
    }
    WebviewBind(w, "benchSeen", [](const std::string&) {
        g_SeenNs.store(bench::MonotonicNs());
        g_Seen.fetch_add(1);
        return std::string();
    });
    std::thread measure(Measure, w);
    WebviewRun(w);
    measure.join();
    FinishTimelineEditor(w);
    g_AppRunning.store(false);
    MacStopIpcServer();
    bench::EndAsTimelineEditor(xvfb, home);
}
