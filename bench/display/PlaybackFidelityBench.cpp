// Playback fidelity: a generated macro of 2,000 key events with known times is replayed at an
// X server, and an independent X client stamps each raw key event it receives. The error of
// an event is its observed time minus its scheduled time, less the median of that difference
// (the constant delivery latency, which no schedule can remove).
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "bench/display/BenchXServer.h"
#include "engine/AppState.h"
#include "engine/Playback.h"
#include "platform/mac/MacInput.h"

namespace {

constexpr int kEvents = 2000;

// Presses and releases of A and S, 0.2 to 6 ms apart, with a tie now and then.
std::vector<UnifiedEvent> GenerateMacro() {
    std::mt19937 random(20261219);
    std::uniform_real_distribution<double> gap(0.0002, 0.006);
    std::uniform_int_distribution<int> tie(0, 19);
    std::vector<UnifiedEvent> events;
    double time = 0;
    for (int i = 0; i < kEvents; ++i) {
        if (i > 0 && tie(random) != 0) time += gap(random);
        int vk = (i / 2) % 2 == 0 ? 65 : 83;
        events.push_back({kEventKeyboard, time, 0, 0, 0, vk, i % 2 == 0, 0});
    }
    return events;
}

}  // namespace

int main() {
    bench::RawListener listener;
    pid_t xvfb = bench::StartXvfbWithListener(listener);
    if (xvfb < 0) return 1;
    MacInputInit();
    // The first XTest key event makes the server switch the keyboard's source device; do it
    // before the measurement.
    MacKeyVk(16, true);
    MacKeyVk(16, false);

    std::vector<UnifiedEvent> macro = GenerateMacro();
    profiles = {MacroProfile{kDefaultProfileName, "", macro}};
    currentProfileIdx.store(0);
    fPlaybackSpeed.store(1.0f);
    bLoopSequence.store(false);
    g_AppRunning.store(true);
    std::thread playback(PlaybackThread);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    isPlaying.store(true);
    WakePlaybackThread();

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((isPlaying.load() || listener.Events().size() < static_cast<size_t>(kEvents)) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    g_AppRunning.store(false);
    WakePlaybackThread();
    playback.join();
    listener.Stop();
    bench::StopXvfb(xvfb);

    std::vector<bench::RawEvent> seen;
    for (const bench::RawEvent& e : listener.Events())
        if ((e.type == XI_RawKeyPress || e.type == XI_RawKeyRelease) && e.detail != 50) seen.push_back(e);
    std::printf("Playback of %d key events over %.2f s\n", kEvents, macro.back().time);
    if (seen.size() != macro.size()) {
        std::printf("observed %zu of %zu events: cannot pair them\n", seen.size(), macro.size());
        return 1;
    }
    std::vector<double> offsets;
    for (size_t i = 0; i < seen.size(); ++i) {
        double observedUs = (seen[i].ns - seen[0].ns) / 1e3;
        double scheduledUs = (macro[i].time - macro[0].time) * 1e6;
        offsets.push_back(observedUs - scheduledUs);
    }
    double latency = bench::Percentile(offsets, 50);
    std::vector<double> errors, signedErrors;
    for (double offset : offsets) {
        errors.push_back(std::fabs(offset - latency));
        signedErrors.push_back(offset - latency);
    }
    std::printf("median delay after the first event %.1f us\n", latency);
    std::printf("scheduled-to-observed error: p50 %.1f us  p99 %.1f us  max %.1f us  (signed p1 %.1f us, p99 %.1f us)\n",
                bench::Percentile(errors, 50), bench::Percentile(errors, 99), bench::Percentile(errors, 100),
                bench::Percentile(signedErrors, 1), bench::Percentile(signedErrors, 99));
    return 0;
}
