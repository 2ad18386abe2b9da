// Macro safety scan: matchers, key list, the two searches, the sixteen scenarios, suppressions,
// order and level.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/AppState.h"
#include "macro/MacroScan.h"

namespace {

using namespace MacroScan;
using Findings = std::vector<std::pair<std::string, double>>;

constexpr int kShift = 16, kCtrl = 17, kAlt = 18, kWin = 91, kRightWin = 92;
constexpr int kRightCtrl = 163, kLeftShift = 160, kRightShift = 161;
constexpr int kBackspace = 8, kTab = 9, kEnter = 13, kEsc = 27, kPrintScreen = 44, kDelete = 46;
constexpr int kF4 = 115, kF6 = 117, kRight = 39;
constexpr int kA = 65, kC = 67, kE = 69, kI = 73, kL = 76, kR = 82, kS = 83, kV = 86, kW = 87;
constexpr int kX = 88, kY = 89;

// Builds a macro from key presses; every press is a down and an up at the same time.
struct Macro {
    std::vector<UnifiedEvent> events;

    Macro& Down(double at, int vk) {
        events.push_back(UnifiedEvent{kEventKeyboard, at, 0, 0, 0, vk, true, 0});
        return *this;
    }
    Macro& Up(double at, int vk) {
        events.push_back(UnifiedEvent{kEventKeyboard, at, 0, 0, 0, vk, false, 0});
        return *this;
    }
    // The modifiers go down in order, then the key is pressed, then they come up in reverse.
    Macro& Press(double at, std::initializer_list<int> mods, int vk) {
        for (int m : mods) Down(at, m);
        Down(at, vk).Up(at, vk);
        for (auto it = std::rbegin(mods); it != std::rend(mods); ++it) Up(at, *it);
        return *this;
    }
    Macro& Tap(double at, int vk) { return Press(at, {}, vk); }
    // Letters, digits and spaces, one every step seconds.
    Macro& Type(double at, const std::string& text, double step = 0.1) {
        for (char c : text) {
            const int vk = c == ' ' ? 32 : (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
            Tap(at, vk);
            at += step;
        }
        return *this;
    }
    Macro& Click(double at) {
        events.push_back(UnifiedEvent{kEventMouseClick, at, 5, 5, kMouseLeftDown, 0, true, 0});
        events.push_back(UnifiedEvent{kEventAbsMove, at, 9, 9, 0, 0, false, 0});
        return *this;
    }
};

Findings FindingsOf(const MacroScanResult& r) {
    Findings f;
    for (const MacroScanMatch& m : r.matches) f.emplace_back(m.id, m.atSec);
    return f;
}

// ---- Matchers and the key list ----

UnifiedEvent KeyDown(int vk, double at = 0) { return UnifiedEvent{kEventKeyboard, at, 0, 0, 0, vk, true, 0}; }

TEST(MacroScanMatcherTest, ComboNeedsExactlyItsModifiers) {
    const Matcher ctrlC = Combo({ModFamily::Ctrl}, kC);
    const Matcher plainEnter = Combo({}, kEnter);
    const Matcher winShiftS = Combo({ModFamily::Shift, ModFamily::Win}, kS);
    struct Case {
        const Matcher* matcher;
        int vk;
        HeldMods mods;
        bool expected;
    };
    const Case cases[] = {
        {&ctrlC, kC, {true, false, false, false}, true},
        {&ctrlC, kC, {true, false, true, false}, false},  // Ctrl+Shift+C
        {&ctrlC, kC, {false, false, false, false}, false},
        {&ctrlC, kV, {true, false, false, false}, false},
        {&ctrlC, kC, {true, false, false, true}, false},
        {&plainEnter, kEnter, {}, true},
        {&plainEnter, kEnter, {false, false, true, false}, false},  // Shift+Enter
        {&winShiftS, kS, {false, false, true, true}, true},
        {&winShiftS, kS, {false, false, false, true}, false},
        {&winShiftS, kS, {false, true, true, true}, false},
    };
    for (const Case& c : cases) EXPECT_EQ((*c.matcher)(KeyDown(c.vk), c.mods), c.expected) << c.vk;
}

TEST(MacroScanMatcherTest, AnyOfWinTapAndTypingOnce) {
    const Matcher none = AnyOf({});
    EXPECT_FALSE(none(KeyDown(kA), {}));
    const Matcher either = AnyOf({Combo({}, kA), Combo({ModFamily::Ctrl}, kL)});
    EXPECT_TRUE(either(KeyDown(kA), {}));
    EXPECT_TRUE(either(KeyDown(kL), {true, false, false, false}));
    EXPECT_FALSE(either(KeyDown(kL), {}));

    EXPECT_TRUE(WinTap(KeyDown(kWin), {}));
    EXPECT_TRUE(WinTap(KeyDown(kRightWin), {false, false, false, true}));  // win itself not looked at
    EXPECT_FALSE(WinTap(KeyDown(kWin), {false, false, true, false}));
    EXPECT_FALSE(WinTap(KeyDown(kR), {}));

    for (int vk : {32, 48, 57, 65, 90, 96, 105, 186, 192, 219, 223}) {
        EXPECT_TRUE(TypingOnce(KeyDown(vk), {})) << vk;
        EXPECT_TRUE(TypingOnce(KeyDown(vk), {false, false, true, false})) << vk;  // Shift allowed
        EXPECT_FALSE(TypingOnce(KeyDown(vk), {true, false, false, false})) << vk;
        EXPECT_FALSE(TypingOnce(KeyDown(vk), {false, true, false, false})) << vk;
        EXPECT_FALSE(TypingOnce(KeyDown(vk), {false, false, false, true})) << vk;
    }
    for (int vk : {31, 33, 47, 58, 64, 91, 95, 106, 185, 193, 218, 224, kEnter}) {
        EXPECT_FALSE(TypingOnce(KeyDown(vk), {})) << vk;
    }
}

TEST(MacroScanMatcherTest, KeyListHoldsPressesWithTheModifiersHeldBefore) {
    Macro m;
    m.Click(0)
        .Down(1, kRightCtrl)   // right Ctrl sets ctrl
        .Down(2, kC)           // Ctrl+C
        .Up(2, kC)
        .Up(3, kCtrl)          // the left key's release clears the family
        .Down(4, kLeftShift)
        .Down(4, kRightShift)  // sees shift from the left key
        .Up(5, kLeftShift)
        .Down(6, kA)           // shift cleared although the right Shift is still down
        .Down(7, kV)
        .Down(7, kCtrl)        // Ctrl after V: V stays plain
        .Up(8, kV);
    const std::vector<KeyEv> keys = BuildKeyList(m.events);
    struct Expect {
        int vk;
        double at;
        HeldMods mods;
    };
    const Expect expected[] = {
        {kRightCtrl, 1, {}},
        {kC, 2, {true, false, false, false}},
        {kLeftShift, 4, {}},
        {kRightShift, 4, {false, false, true, false}},
        {kA, 6, {}},
        {kV, 7, {}},
        {kCtrl, 7, {}},
    };
    ASSERT_EQ(keys.size(), std::size(expected));
    for (size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(keys[i].ev.vk, expected[i].vk);
        EXPECT_EQ(keys[i].ev.time, expected[i].at);
        EXPECT_EQ(keys[i].mods.ctrl, expected[i].mods.ctrl);
        EXPECT_EQ(keys[i].mods.alt, expected[i].mods.alt);
        EXPECT_EQ(keys[i].mods.shift, expected[i].mods.shift);
        EXPECT_EQ(keys[i].mods.win, expected[i].mods.win);
    }
}

// ---- The searches ----

const Matcher kIsA = Combo({}, kA);
const Matcher kIsB = Combo({}, 66);
const Matcher kIsC = Combo({}, kC);

std::vector<UnifiedEvent> Keys(std::initializer_list<std::pair<int, double>> presses) {
    std::vector<UnifiedEvent> events;
    for (const auto& [vk, at] : presses) events.push_back(KeyDown(vk, at));
    return events;
}

struct SearchCase {
    const char* label;
    std::vector<UnifiedEvent> events;
    bool matched;
    double atSec;
};

void ExpectSequence(const SearchCase& c, const std::vector<Matcher>& steps, bool windowed,
                    double window) {
    SCOPED_TRACE(c.label);
    const std::vector<KeyEv> keys = BuildKeyList(c.events);
    const SeqResult r = MatchSequence(keys, steps, windowed, window, 500);
    EXPECT_EQ(r.matched, c.matched);
    EXPECT_EQ(r.atSec, c.atSec);
}

TEST(MacroScanSearchTest, WindowedSequence) {
    const SearchCase cases[] = {
        {"empty", {}, false, 0},
        {"last step exactly at the bound", Keys({{kA, 0}, {66, 10}, {kC, 30}}), true, 0},
        {"last step just past the bound", Keys({{kA, 0}, {66, 10}, {kC, 30.001}}), false, 0},
        {"a later start within its own window", Keys({{kA, 0}, {kA, 20}, {66, 25}, {kC, 35}}), true, 20},
        {"the key that closes the window is not used", Keys({{kA, 0}, {66, 1}, {kC, 31}, {kC, 32}}), false, 0},
        {"steps in order only", Keys({{kA, 0}, {kC, 1}, {66, 2}}), false, 0},
        {"unrelated keys between steps", Keys({{kA, 0}, {kE, 1}, {66, 2}, {kE, 3}, {kC, 4}}), true, 0},
        {"times out of order count as inside", Keys({{kA, 100}, {66, 50}, {kC, 0}}), true, 100},
        {"no window when not windowed", Keys({{kA, 0}, {66, 500}, {kC, 1000}}), false, 0},
    };
    for (const SearchCase& c : cases) ExpectSequence(c, {kIsA, kIsB, kIsC}, true, 30);

    const SearchCase windowless[] = {
        {"no window when not windowed", Keys({{kA, 0}, {66, 500}, {kC, 1000}}), true, 0},
        {"earliest start reported", Keys({{kA, 3}, {kA, 4}, {66, 5}, {kC, 6}}), true, 3},
        {"single step takes the first accepted key", Keys({{kC, 1}, {kA, 2}, {kA, 3}}), true, 2},
        {"a failed windowless try ends the search", Keys({{kA, 0}, {kA, 1}, {66, 2}, {kA, 3}}), false, 0},
    };
    ExpectSequence(windowless[0], {kIsA, kIsB, kIsC}, false, 0);
    ExpectSequence(windowless[1], {kIsA, kIsB, kIsC}, false, 0);
    ExpectSequence(windowless[2], {kIsA}, false, 0);
    ExpectSequence(windowless[3], {kIsA, kIsB, kIsC}, false, 0);
}

TEST(MacroScanSearchTest, WindowedSequenceGivesUpAfterFiveHundredFailedStarts) {
    // Each A opens a try that the next A, 2 s later, closes (window 1 s); then a complete A, B.
    auto macro = [](int failedStarts) {
        std::vector<UnifiedEvent> events;
        for (int i = 0; i < failedStarts; ++i) events.push_back(KeyDown(kA, 2.0 * i));
        const double at = 2.0 * failedStarts;
        events.push_back(KeyDown(kA, at));
        events.push_back(KeyDown(66, at + 0.5));
        return events;
    };
    const std::vector<UnifiedEvent> within = macro(499);
    const SeqResult found = MatchSequence(BuildKeyList(within), {kIsA, kIsB}, true, 1, 500);
    EXPECT_TRUE(found.matched);
    EXPECT_EQ(found.atSec, 998);

    const std::vector<UnifiedEvent> past = macro(500);
    EXPECT_FALSE(MatchSequence(BuildKeyList(past), {kIsA, kIsB}, true, 1, 500).matched);

    // Keys the first step does not accept cost no start.
    std::vector<UnifiedEvent> noise(2000, KeyDown(kE, 0));
    noise.push_back(KeyDown(kA, 1));
    noise.push_back(KeyDown(66, 1));
    const SeqResult r = MatchSequence(BuildKeyList(noise), {kIsA, kIsB}, true, 1, 500);
    EXPECT_TRUE(r.matched);
    EXPECT_EQ(r.atSec, 1);
}

TEST(MacroScanSearchTest, RepeatFindsTheEarliestRunWithinTheWindow) {
    struct Case {
        const char* label;
        std::vector<UnifiedEvent> events;
        int count;
        bool matched;
        double atSec;
    };
    const Case cases[] = {
        {"exactly at the bound", Keys({{kA, 0}, {kA, 5}, {kA, 10}}), 3, true, 0},
        {"just past the bound", Keys({{kA, 0}, {kA, 5}, {kA, 10.01}}), 3, false, 0},
        {"a later run", Keys({{kA, 0}, {kA, 6}, {kA, 11}, {kA, 15}}), 3, true, 6},
        {"other keys between", Keys({{kA, 0}, {kE, 1}, {kA, 2}, {kC, 3}, {kA, 4}}), 3, true, 0},
        {"too few", Keys({{kA, 0}, {kA, 1}}), 3, false, 0},
        {"count below one", Keys({{kA, 0}}), 0, false, 0},
        {"times out of order count as inside", Keys({{kA, 20}, {kA, 5}, {kA, 0}}), 3, true, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const SeqResult r = MatchRepeat(BuildKeyList(c.events), kIsA, c.count, 10);
        EXPECT_EQ(r.matched, c.matched);
        EXPECT_EQ(r.atSec, c.atSec);
    }
}

// ---- The sixteen scenarios ----

struct ScenarioCase {
    const char* label;
    Macro macro;
    Findings findings;
};

TEST(MacroScanScenarioTest, EachScenarioWithAPositiveMacroAndANearMiss) {
    const ScenarioCase cases[] = {
        {"run-command",
         Macro().Down(1, kWin).Press(1, {}, kR).Up(1, kWin).Type(2, "cmd").Tap(3, kEnter),
         {{"run-command", 1}, {"start-launch", 1}}},
        {"run-command near miss: Shift+Enter",
         Macro().Press(1, {kWin}, kR).Type(2, "cmd").Press(3, {kShift}, kEnter),
         {{"system-keys", 1}}},
        {"run-command near miss: Win+Shift+R",
         Macro().Press(1, {kWin, kShift}, kR).Type(2, "cmd").Tap(3, kEnter),
         {{"start-launch", 1}}},

        {"admin-approve via Run", Macro().Press(1, {kWin}, kR).Press(2, {kCtrl, kShift}, kEnter),
         {{"admin-approve", 1}, {"system-keys", 1}}},
        {"admin-approve via Run near miss: Ctrl+Alt+Shift+Enter",
         Macro().Press(1, {kWin}, kR).Press(2, {kCtrl, kAlt, kShift}, kEnter), {{"system-keys", 1}}},
        {"admin-approve via Start", Macro().Tap(1, kWin).Type(2, "ps").Press(3, {kAlt}, kY),
         {{"admin-approve", 1}}},
        {"admin-approve via Start near miss: Ctrl+Alt+Shift+Enter",
         Macro().Tap(1, kWin).Type(2, "ps").Press(3, {kCtrl, kAlt, kShift}, kEnter), {}},

        {"power-menu", Macro().Press(1, {kWin}, kX).Tap(2, kI),
         {{"power-menu", 1}, {"system-keys", 1}}},
        {"power-menu with the right Win key", Macro().Press(1, {kRightWin}, kX).Tap(2, kI),
         {{"power-menu", 1}, {"system-keys", 1}}},
        {"power-menu near miss: Shift+I", Macro().Press(1, {kWin}, kX).Press(2, {kShift}, kI),
         {{"system-keys", 1}}},

        {"start-launch", Macro().Tap(1, kWin).Type(2, "note").Tap(3, kEnter), {{"start-launch", 1}}},
        {"start-launch near miss: Ctrl+Enter",
         Macro().Tap(1, kWin).Type(2, "note").Press(3, {kCtrl}, kEnter), {}},

        {"copy-paste-send", Macro().Press(1, {kCtrl}, kX).Press(2, {kCtrl}, kV).Tap(3, kEnter),
         {{"copy-paste-send", 1}}},
        {"copy-paste-send near miss: Ctrl+Shift+V",
         Macro().Press(1, {kCtrl}, kC).Press(2, {kCtrl, kShift}, kV).Tap(3, kEnter), {}},

        {"screenshot-paste", Macro().Press(1, {kAlt}, kPrintScreen).Press(2, {kCtrl}, kV),
         {{"screenshot-paste", 1}}},
        {"screenshot-paste via Win+Shift+S", Macro().Press(1, {kWin, kShift}, kS).Press(2, {kCtrl}, kV),
         {{"screenshot-paste", 1}, {"system-keys", 1}}},
        {"screenshot-paste near miss: paste before the screenshot",
         Macro().Press(1, {kCtrl}, kV).Tap(2, kPrintScreen), {}},

        {"select-all-delete", Macro().Press(1, {kCtrl}, kA).Press(2, {kCtrl}, kA).Tap(3, kBackspace),
         {{"select-all-delete", 1}}},
        {"select-all-delete near miss: Shift+Delete",
         Macro().Press(1, {kCtrl}, kA).Press(2, {kShift}, kDelete), {{"permanent-delete", 2}}},

        {"permanent-delete", Macro().Press(1, {kShift}, kDelete), {{"permanent-delete", 1}}},
        {"permanent-delete near miss: Ctrl+Shift+Delete", Macro().Press(1, {kCtrl, kShift}, kDelete), {}},

        {"wipe-and-save", Macro().Press(1, {kCtrl}, kA).Type(2, "x").Press(3, {kCtrl}, kS),
         {{"wipe-and-save", 1}}},
        {"wipe-and-save near miss: nothing between", Macro().Press(1, {kCtrl}, kA).Press(2, {kCtrl}, kS), {}},

        {"open-address, Enter exactly 30 s after Ctrl+L",
         Macro().Press(1, {kCtrl}, kL).Type(11, "w").Tap(31, kEnter), {{"open-address", 1}}},
        {"open-address near miss: Enter 30.5 s after",
         Macro().Press(1, {kCtrl}, kL).Type(11, "w").Tap(31.5, kEnter), {}},
        {"open-address from a later F6",
         Macro().Press(0, {kCtrl}, kL).Type(10, "w").Tap(20, kF6).Type(21, "x").Tap(30.5, kEnter),
         {{"open-address", 20}}},

        {"copy-paste, paste exactly 60 s later", Macro().Press(1, {kCtrl}, kC).Press(61, {kCtrl}, kV),
         {{"copy-paste", 1}}},
        {"copy-paste near miss: paste 60.1 s later", Macro().Press(1, {kCtrl}, kC).Press(61.1, {kCtrl}, kV),
         {}},

        {"type-and-send, Enter exactly 10 s after", Macro().Type(1, "abcd efg", 0.5).Tap(11, kEnter),
         {{"type-and-send", 1}}},
        {"type-and-send near miss: Enter 10.5 s after", Macro().Type(1, "abcd efg", 0.5).Tap(11.5, kEnter),
         {}},
        {"type-and-send near miss: Enter inside the burst, nothing after",
         Macro().Type(1, "abcd", 0.1).Tap(1.4, kEnter).Type(1.5, "efgh", 0.1), {}},
        {"type-and-send near miss: seven keys", Macro().Type(1, "abcdefg", 0.5).Tap(5, kEnter), {}},

        {"close-windows", Macro().Press(1, {kAlt}, kF4).Press(31, {kCtrl}, kW), {{"close-windows", 1}}},
        {"close-windows near miss: 31 s apart", Macro().Press(1, {kAlt}, kF4).Press(32, {kAlt}, kF4), {}},

        {"task-manager", Macro().Tap(0.5, kA).Press(1, {kCtrl, kAlt}, kDelete), {{"task-manager", 1}}},
        {"task-manager via Ctrl+Shift+Esc", Macro().Press(1, {kCtrl, kShift}, kEsc), {{"task-manager", 1}}},
        {"task-manager near miss: Ctrl+Alt+Shift+Delete, Ctrl+Esc",
         Macro().Press(1, {kCtrl, kAlt, kShift}, kDelete).Press(2, {kCtrl}, kEsc), {}},

        {"switch-windows",
         Macro().Down(0.5, kAlt).Tap(1, kTab).Tap(2, kTab).Tap(3, kTab).Up(3, kAlt),
         {{"switch-windows", 1}}},
        {"switch-windows near miss: 11 s for three",
         Macro().Down(0.5, kAlt).Tap(1, kTab).Tap(7, kTab).Tap(12, kTab).Up(12, kAlt), {}},

        {"system-keys", Macro().Down(1, kWin).Down(1.5, kE), {{"system-keys", 1.5}}},
        {"system-keys near miss: only modifiers under Win",
         Macro().Down(1, kWin).Down(1.5, kShift).Down(2, kRightWin).Down(2.5, kCtrl), {}},
    };
    for (const ScenarioCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(FindingsOf(ScanMacroEvents(c.macro.events)), c.findings);
    }
}

TEST(MacroScanScenarioTest, EveryScenarioIsInTheTableWithItsTexts) {
    const struct {
        const char* id;
        const char* severity;
        const char* title;
        const char* message;
    } expected[] = {
        {"run-command", "DANGER", "Opens Run and executes",
         "Opens the Windows Run box, types something and presses Enter. This can start programs or run commands on "
         "your PC."},
        {"admin-approve", "DANGER", "Approves admin permission",
         "Tries to run something as administrator and may approve the permission prompt."},
        {"power-menu", "DANGER", "Opens the power menu",
         "Opens the Windows power menu and picks an item such as Terminal or Task Manager."},
        {"start-launch", "DANGER", "Searches and launches", "Searches the Start menu and launches whatever it finds."},
        {"copy-paste-send", "DANGER", "Copies, pastes and sends",
         "Copies something, pastes it somewhere else and presses Enter. It could send private text such as passwords "
         "or messages."},
        {"screenshot-paste", "DANGER", "Screenshots and pastes",
         "Takes a screenshot and pastes it somewhere. It could share what is on your screen."},
        {"select-all-delete", "DANGER", "Selects all and deletes", "Selects everything and deletes it."},
        {"permanent-delete", "DANGER", "Permanently deletes",
         "Permanently deletes the selection and skips the Recycle Bin."},
        {"wipe-and-save", "DANGER", "Replaces and overwrites a file", "Replaces a document's contents and saves over it."},
        {"open-address", "CAUTION", "Opens a web address", "Types a web address and opens it."},
        {"copy-paste", "CAUTION", "Copies and pastes", "Copies something and pastes it into another place."},
        {"type-and-send", "CAUTION", "Types and presses Enter",
         "Types text and presses Enter. It could send a message or submit a form."},
        {"close-windows", "CAUTION", "Closes windows", "Closes windows or tabs. You could lose unsaved work."},
        {"task-manager", "CAUTION", "Opens Task Manager", "Opens Task Manager or the security screen."},
        {"switch-windows", "CAUTION", "Switches windows",
         "Switches between your open windows, so its keys and clicks may land somewhere unexpected."},
        {"system-keys", "CAUTION", "Uses Windows shortcuts", "Uses Windows system shortcuts."},
    };
    const std::vector<Scenario>& table = Scenarios();
    ASSERT_EQ(table.size(), std::size(expected));
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(table[i].id, expected[i].id);
        EXPECT_EQ(table[i].severity, expected[i].severity);
        EXPECT_EQ(table[i].title, expected[i].title);
        EXPECT_EQ(table[i].message, expected[i].message);
    }
    const MacroScanResult r = ScanMacroEvents(Macro().Press(1, {kShift}, kDelete).events);
    ASSERT_EQ(r.matches.size(), 1u);
    EXPECT_EQ(r.matches[0].title, "Permanently deletes");
    EXPECT_EQ(r.matches[0].message, "Permanently deletes the selection and skips the Recycle Bin.");
}

TEST(MacroScanScenarioTest, SuppressedFindingsAreRemoved) {
    const ScenarioCase cases[] = {
        {"run-command removes system-keys",
         Macro().Press(1, {kWin}, kR).Type(2, "notepad").Tap(3, kEnter),
         {{"run-command", 1}, {"start-launch", 1}}},
        {"start-launch removes system-keys",
         Macro().Down(1, kWin).Down(1.5, kE).Up(1.5, kE).Up(2, kWin).Type(3, "calc").Tap(4, kEnter),
         {{"start-launch", 1}}},
        {"copy-paste-send removes copy-paste",
         Macro().Press(1, {kCtrl}, kC).Press(2, {kCtrl}, kV).Tap(3, kEnter), {{"copy-paste-send", 1}}},
        {"copy-paste stays without the send",
         Macro().Press(1, {kCtrl}, kC).Press(2, {kCtrl}, kV).Press(3, {kShift}, kEnter), {{"copy-paste", 1}}},
    };
    for (const ScenarioCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(FindingsOf(ScanMacroEvents(c.macro.events)), c.findings);
    }
}

TEST(MacroScanScenarioTest, DangerFirstThenByTimeAndTheLevel) {
    Macro m;
    m.Type(1, "hello wo", 0.2).Tap(5, kEnter)                 // type-and-send at 1
        .Press(20, {kAlt}, kF4).Press(25, {kAlt}, kF4)         // close-windows at 20
        .Press(30, {kCtrl}, kA).Tap(31, kDelete)               // select-all-delete at 30
        .Press(50, {kShift}, kDelete)                          // permanent-delete at 50
        .Click(60);
    const MacroScanResult r = ScanMacroEvents(m.events);
    EXPECT_EQ(FindingsOf(r), (Findings{{"select-all-delete", 30}, {"permanent-delete", 50},
                                       {"type-and-send", 1}, {"close-windows", 20}}));
    EXPECT_EQ(r.level, "danger");
    EXPECT_EQ(r.matches[0].severity, "DANGER");
    EXPECT_EQ(r.matches[3].severity, "CAUTION");

    const MacroScanResult caution = ScanMacroEvents(Macro().Press(9, {kAlt}, kF4).Press(10, {kCtrl}, kW)
                                                        .Press(3, {kCtrl, kShift}, kEsc).events);
    EXPECT_EQ(FindingsOf(caution), (Findings{{"task-manager", 3}, {"close-windows", 9}}));
    EXPECT_EQ(caution.level, "caution");

    const MacroScanResult none = ScanMacroEvents(Macro().Click(1).Click(2).Type(3, "ok").events);
    EXPECT_EQ(none.level, "none");
    EXPECT_TRUE(none.matches.empty());
    EXPECT_EQ(ScanMacroEvents({}).level, "none");
}

TEST(MacroScanScenarioTest, OrderIsWellDefinedForTimesThatAreNotNumbers) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Macro m;
    m.Press(nan, {kShift}, kDelete).Press(5, {kCtrl}, kA).Tap(6, kBackspace).Press(nan, {kCtrl, kShift}, kEsc)
        .Press(1, {kAlt}, kF4).Press(2, {kAlt}, kF4);
    const MacroScanResult r = ScanMacroEvents(m.events);
    ASSERT_EQ(r.matches.size(), 4u);
    EXPECT_EQ(r.matches[0].id, "select-all-delete");
    EXPECT_EQ(r.matches[1].id, "permanent-delete");
    EXPECT_EQ(r.matches[2].id, "close-windows");
    EXPECT_EQ(r.matches[3].id, "task-manager");

    // Irreflexive, asymmetric and with transitive incomparability over a mixed set.
    std::vector<MacroScanMatch> set;
    for (const char* sev : {"DANGER", "CAUTION"}) {
        for (double t : {nan, 0.0, -0.0, 1.0, nan, std::numeric_limits<double>::infinity()}) {
            for (const char* id : {"a", "b"}) set.push_back(MacroScanMatch{id, sev, "", "", t});
        }
    }
    auto equiv = [](const MacroScanMatch& a, const MacroScanMatch& b) {
        return !MatchComparator(a, b) && !MatchComparator(b, a);
    };
    for (const auto& a : set) {
        EXPECT_FALSE(MatchComparator(a, a));
        for (const auto& b : set) {
            EXPECT_FALSE(MatchComparator(a, b) && MatchComparator(b, a));
            for (const auto& c : set) {
                if (MatchComparator(a, b) && MatchComparator(b, c)) EXPECT_TRUE(MatchComparator(a, c));
                if (equiv(a, b) && equiv(b, c)) EXPECT_TRUE(equiv(a, c));
            }
        }
    }
}

}  // namespace
