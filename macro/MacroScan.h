// Safety scan of an imported macro's key presses for sixteen risky key sequences.
// Keys are the Windows-style codes every macro stores (13 Enter, 16-18 Shift/Ctrl/Alt,
// 91/92 Win = Command, 160-165 left/right Shift/Ctrl/Alt). Runs on the caller's thread, no lock.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/AppState.h"

// One finding: the scenario's texts and the macro time (seconds) at which the pattern begins.
struct MacroScanMatch {
    std::string id;
    std::string severity;  // "DANGER" or "CAUTION"
    std::string message;
    std::string title;
    double atSec = 0;
};

struct MacroScanResult {
    std::string level;  // "danger", "caution" or "none"
    std::vector<MacroScanMatch> matches;  // at most one per scenario; "DANGER" first, then by atSec
};

// Scans the key presses of events (any list, in list order). Never fails.
MacroScanResult ScanMacroEvents(const std::vector<UnifiedEvent>& events);

namespace MacroScan {

// Modifier families held just before a key press.
struct HeldMods {
    bool ctrl = false;   // 17, 162, 163
    bool alt = false;    // 18, 164, 165
    bool shift = false;  // 16, 160, 161
    bool win = false;    // 91, 92
};

enum class ModFamily { Ctrl, Alt, Shift, Win };

// One key press; ev refers into the scanned event list and is valid during the scan.
struct KeyEv {
    const UnifiedEvent& ev;
    HeldMods mods;
};

using Matcher = std::function<bool(const UnifiedEvent&, const HeldMods&)>;

// matched, and the time of the pattern's first key (0 when not matched).
struct SeqResult {
    bool matched = false;
    double atSec = 0;
};

struct Scenario {
    std::string id;
    std::string severity;
    std::string title;
    std::string message;
    std::function<SeqResult(const std::vector<KeyEv>&)> detect;
};

// The key presses of events with the modifiers held before each (a release of either variant
// clears its family). The list refers into events.
std::vector<KeyEv> BuildKeyList(const std::vector<UnifiedEvent>& events);

// Key vk with exactly the listed families held, no other.
Matcher Combo(std::vector<ModFamily> families, int vk);
// True at the first of matchers that is true; false for none or an empty list.
Matcher AnyOf(std::vector<Matcher> matchers);
// A Win key (91, 92) with Ctrl, Alt and Shift clear.
bool WinTap(const UnifiedEvent& ev, const HeldMods& mods);
// A typing key (Space, digits, letters, keypad digits, punctuation) with Ctrl, Alt and Win
// clear; Shift allowed.
bool TypingOnce(const UnifiedEvent& ev, const HeldMods& mods);

// The first key press that begins an in-order occurrence of all steps (other keys may lie
// between). With windowed, a try ends at the first later key more than window seconds after its
// first key (exactly window still counts; negative differences count as inside). Gives up after
// maxStarts failed tries, or at once when a try ran out of keys, since no later try can succeed.
SeqResult MatchSequence(const std::vector<KeyEv>& keys, const std::vector<Matcher>& steps,
                        bool windowed, double window, int maxStarts);
// The earliest run of count accepted key presses whose last minus first time is at most window.
SeqResult MatchRepeat(const std::vector<KeyEv>& keys, const Matcher& matcher, int count,
                      double window);

// The sixteen scenarios in their fixed order; built once, read-only afterwards.
const std::vector<Scenario>& Scenarios();

// Findings order: "DANGER" before any other severity, then ascending atSec (a value that is not
// a number after all numbers), then ascending id. A strict weak order for every input.
bool MatchComparator(const MacroScanMatch& a, const MacroScanMatch& b);

}  // namespace MacroScan
