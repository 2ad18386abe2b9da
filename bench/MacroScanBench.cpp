// Speed of the macro safety scan and of the macro file reader on long macros.
// Prints the best of several runs at 100,000 and 1,000,000 key presses and the growth factor.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/AppState.h"
#include "macro/MacroFile.h"
#include "macro/MacroScan.h"

namespace {

constexpr int kCtrl = 17, kAlt = 18, kShift = 16, kWin = 91, kTab = 9, kEnter = 13;

struct Builder {
    std::vector<UnifiedEvent> events;
    double t = 0;
    size_t presses = 0;

    void Down(int vk) {
        events.push_back(UnifiedEvent{kEventKeyboard, t, 0, 0, 0, vk, true, 0});
        ++presses;
    }
    void Up(int vk) { events.push_back(UnifiedEvent{kEventKeyboard, t, 0, 0, 0, vk, false, 0}); }
    void Press(std::initializer_list<int> mods, int vk) {
        for (int m : mods) Down(m);
        Down(vk);
        Up(vk);
        for (auto it = std::rbegin(mods); it != std::rend(mods); ++it) Up(*it);
        t += 0.05;
    }
};

// Typing with the first keys of many patterns and never their ends: copies without a paste,
// select-all without a delete or save, Ctrl+L and Win taps followed by text but no Enter,
// single Alt+Tabs. Every search gets many starts and none completes.
std::vector<UnifiedEvent> MacroWithoutFindings(size_t presses) {
    Builder b;
    b.events.reserve(presses * 2 + 16);
    for (size_t i = 0; b.presses < presses; ++i) {
        switch (i % 100) {
            case 10: b.Press({kCtrl}, 'C'); break;
            case 30: b.Press({kCtrl}, 'A'); break;
            case 50: b.Press({kCtrl}, 'L'); break;
            case 70: b.Press({}, kWin); break;
            case 90:
                // One Alt+Tab each 15 s: never three within 10 s.
                if (i % 300 == 90) b.Press({kAlt}, kTab);
                else b.Press({}, 'Z');
                break;
            default: b.Press({}, 'A' + static_cast<int>(i % 26)); break;
        }
    }
    return b.events;
}

// Plain typing with one occurrence of each of the sixteen patterns spread evenly through it.
std::vector<UnifiedEvent> MacroWithSpreadFindings(size_t presses) {
    const std::vector<std::function<void(Builder&)>> patterns = {
        [](Builder& b) { b.Press({kWin}, 'R'); b.Press({}, 'X'); b.Press({}, kEnter); },
        [](Builder& b) { b.Press({kWin}, 'R'); b.Press({kCtrl, kShift}, kEnter); },
        [](Builder& b) { b.Press({kWin}, 'X'); b.Press({}, 'I'); },
        [](Builder& b) { b.Press({}, kWin); b.Press({}, 'N'); b.Press({}, kEnter); },
        [](Builder& b) { b.Press({kCtrl}, 'C'); b.Press({kCtrl}, 'V'); b.Press({}, kEnter); },
        [](Builder& b) { b.Press({kAlt}, 44); b.Press({kCtrl}, 'V'); },
        [](Builder& b) { b.Press({kCtrl}, 'A'); b.Press({}, 46); },
        [](Builder& b) { b.Press({kShift}, 46); },
        [](Builder& b) { b.Press({kCtrl}, 'A'); b.Press({}, 'Q'); b.Press({kCtrl}, 'S'); },
        [](Builder& b) { b.Press({kCtrl}, 'L'); b.Press({}, 'W'); b.Press({}, kEnter); },
        [](Builder& b) { b.Press({kCtrl}, 'X'); b.Press({kCtrl}, 'V'); },
        [](Builder& b) { for (int k = 0; k < 8; ++k) b.Press({}, 'T'); b.Press({}, kEnter); },
        [](Builder& b) { b.Press({kAlt}, 115); b.Press({kCtrl}, 'W'); },
        [](Builder& b) { b.Press({kCtrl, kShift}, 27); },
        [](Builder& b) { b.Press({kAlt}, kTab); b.Press({kAlt}, kTab); b.Press({kAlt}, kTab); },
        [](Builder& b) { b.Down(kWin); b.Press({}, 'E'); b.Up(kWin); },
    };
    Builder b;
    b.events.reserve(presses * 2 + 64);
    const size_t spacing = presses / (patterns.size() + 1);
    size_t next = 0;
    for (size_t i = 0; b.presses < presses; ++i) {
        if (next < patterns.size() && b.presses >= spacing * (next + 1)) patterns[next++](b);
        // Slow typing (one key a second) so that no burst forms outside the patterns.
        b.Press({}, 'A' + static_cast<int>(i % 26));
        b.t += 0.95;
    }
    return b.events;
}

template <typename F>
double BestSeconds(int runs, F&& f) {
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
        best = std::min(best, d.count());
    }
    return best;
}

struct Figures {
    double clean = 0, spread = 0, parse = 0;
    size_t cleanFindings = 0, spreadFindings = 0, parsed = 0;
    std::string spreadIds;
};

Figures Measure(size_t presses, const std::string& dir) {
    Figures f;
    const std::vector<UnifiedEvent> clean = MacroWithoutFindings(presses);
    const std::vector<UnifiedEvent> spread = MacroWithSpreadFindings(presses);
    f.clean = BestSeconds(5, [&] { f.cleanFindings = ScanMacroEvents(clean).matches.size(); });
    f.spread = BestSeconds(5, [&] { f.spreadFindings = ScanMacroEvents(spread).matches.size(); });
    for (const MacroScanMatch& m : ScanMacroEvents(spread).matches) {
        char at[32];
        std::snprintf(at, sizeof at, "@%.0fs", m.atSec);
        f.spreadIds += " " + m.id + at;
    }

    // A file of `presses` event lines.
    MacroProfile profile{"Bench", "", std::vector<UnifiedEvent>(clean.begin(), clean.begin() + presses)};
    const std::string path = dir + "/bench.plmmacro";
    if (!WriteMacroFile(path, profile)) std::fprintf(stderr, "could not write %s\n", path.c_str());
    f.parse = BestSeconds(3, [&] {
        MacroProfile out;
        ParseMacroFile(path, out);
        f.parsed = out.events.size();
    });
    std::filesystem::remove(path);
    return f;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/macro-scan-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const size_t sizes[] = {100000, 1000000};
    Figures figures[2];
    for (int i = 0; i < 2; ++i) {
        figures[i] = Measure(sizes[i], pattern);
        const Figures& f = figures[i];
        std::printf("%8zu key presses (%zu key events with releases):\n", sizes[i], sizes[i] * 2);
        std::printf("  scan, no finding:        %8.1f ms  (%zu findings)\n", f.clean * 1e3, f.cleanFindings);
        std::printf("  scan, findings spread:   %8.1f ms  (%zu findings)\n", f.spread * 1e3, f.spreadFindings);
        std::printf("   %s\n", f.spreadIds.c_str());
        std::printf("  parse %zu-event file: %8.1f ms  (%zu events read)\n", sizes[i], f.parse * 1e3, f.parsed);
    }
    std::printf("growth 100,000 -> 1,000,000 (10x): scan no finding %.2fx, scan spread %.2fx, parse %.2fx\n",
                figures[1].clean / figures[0].clean, figures[1].spread / figures[0].spread,
                figures[1].parse / figures[0].parse);
    std::filesystem::remove_all(pattern);
    return 0;
}
