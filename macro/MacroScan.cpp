#include "macro/MacroScan.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace MacroScan {

namespace {

struct Suppression {
    const char* matched;
    const char* removed;
};

// When the first id matched, the second is dropped from the result.
constexpr Suppression kSuppresses[] = {
    {"copy-paste-send", "copy-paste"},
    {"run-command", "system-keys"},
    {"start-launch", "system-keys"},
};

bool AtSecLess(double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

bool IsTypingKey(int vk) {
    return vk == 32 || (vk >= 48 && vk <= 57) || (vk >= 65 && vk <= 90) ||
           (vk >= 96 && vk <= 105) || (vk >= 186 && vk <= 192) || (vk >= 219 && vk <= 223);
}

}  // namespace

std::vector<KeyEv> BuildKeyList(const std::vector<UnifiedEvent>& events) {
    std::vector<KeyEv> keys;
    keys.reserve(events.size());
    HeldMods held;
    for (const UnifiedEvent& e : events) {
        if (e.type != kEventKeyboard) continue;
        if (e.down) keys.push_back(KeyEv{e, held});
        switch (e.vk) {
            case 17: case 162: case 163: held.ctrl = e.down; break;
            case 18: case 164: case 165: held.alt = e.down; break;
            case 16: case 160: case 161: held.shift = e.down; break;
            case 91: case 92: held.win = e.down; break;
            default: break;
        }
    }
    return keys;
}

Matcher Combo(std::vector<ModFamily> families, int vk) {
    HeldMods want;
    for (ModFamily f : families) {
        switch (f) {
            case ModFamily::Ctrl: want.ctrl = true; break;
            case ModFamily::Alt: want.alt = true; break;
            case ModFamily::Shift: want.shift = true; break;
            case ModFamily::Win: want.win = true; break;
        }
    }
    return [want, vk](const UnifiedEvent& ev, const HeldMods& m) {
        return ev.vk == vk && m.ctrl == want.ctrl && m.alt == want.alt && m.shift == want.shift &&
               m.win == want.win;
    };
}

Matcher AnyOf(std::vector<Matcher> matchers) {
    return [matchers = std::move(matchers)](const UnifiedEvent& ev, const HeldMods& m) {
        for (const Matcher& matcher : matchers) {
            if (matcher(ev, m)) return true;
        }
        return false;
    };
}

bool WinTap(const UnifiedEvent& ev, const HeldMods& mods) {
    return (ev.vk == 91 || ev.vk == 92) && !mods.ctrl && !mods.alt && !mods.shift;
}

bool TypingOnce(const UnifiedEvent& ev, const HeldMods& mods) {
    return IsTypingKey(ev.vk) && !mods.ctrl && !mods.alt && !mods.win;
}

SeqResult MatchSequence(const std::vector<KeyEv>& keys, const std::vector<Matcher>& steps,
                        bool windowed, double window, int maxStarts) {
    const size_t n = keys.size();
    if (steps.empty()) return {};
    int failedStarts = 0;
    for (size_t i = 0; i < n; ++i) {
        if (failedStarts >= maxStarts) return {};
        if (!steps[0](keys[i].ev, keys[i].mods)) continue;
        const double t0 = keys[i].ev.time;
        size_t k = 1;
        size_t j = i + 1;
        bool windowClosed = false;
        while (k < steps.size() && j < n) {
            if (windowed && keys[j].ev.time - t0 > window) {
                windowClosed = true;
                break;
            }
            if (steps[k](keys[j].ev, keys[j].mods)) ++k;
            ++j;
        }
        if (k == steps.size()) return {true, t0};
        // This try saw every key after its start. A later try sees a subset of them, and a
        // greedy in-order search that fails on a list fails on every sublist: stop here
        // rather than rescan the rest of a long macro up to maxStarts times.
        if (!windowClosed) return {};
        ++failedStarts;
    }
    return {};
}

SeqResult MatchRepeat(const std::vector<KeyEv>& keys, const Matcher& matcher, int count,
                      double window) {
    if (count < 1) return {};
    std::vector<double> times;
    for (const KeyEv& k : keys) {
        if (matcher(k.ev, k.mods)) times.push_back(k.ev.time);
    }
    const size_t c = static_cast<size_t>(count);
    if (times.size() < c) return {};
    for (size_t i = 0; i + c <= times.size(); ++i) {
        if (times[i + c - 1] - times[i] <= window) return {true, times[i]};
    }
    return {};
}

bool MatchComparator(const MacroScanMatch& a, const MacroScanMatch& b) {
    const bool aDanger = a.severity == "DANGER";
    const bool bDanger = b.severity == "DANGER";
    if (aDanger != bDanger) return aDanger;
    if (AtSecLess(a.atSec, b.atSec)) return true;
    if (AtSecLess(b.atSec, a.atSec)) return false;
    return a.id < b.id;
}

}  // namespace MacroScan

MacroScanResult ScanMacroEvents(const std::vector<UnifiedEvent>& events) {
    using namespace MacroScan;
    const std::vector<KeyEv> keys = BuildKeyList(events);

    std::map<std::string, MacroScanMatch> found;
    for (const Scenario& s : Scenarios()) {
        const SeqResult r = s.detect(keys);
        if (r.matched) found[s.id] = MacroScanMatch{s.id, s.severity, s.message, s.title, r.atSec};
    }
    for (const Suppression& row : kSuppresses) {
        if (found.count(row.matched)) found.erase(row.removed);
    }

    MacroScanResult result;
    result.matches.reserve(found.size());
    for (auto& entry : found) result.matches.push_back(std::move(entry.second));
    std::stable_sort(result.matches.begin(), result.matches.end(), MatchComparator);

    const bool anyDanger = std::any_of(result.matches.begin(), result.matches.end(),
                                       [](const MacroScanMatch& m) { return m.severity == "DANGER"; });
    result.level = anyDanger ? "danger" : result.matches.empty() ? "none" : "caution";
    return result;
}
