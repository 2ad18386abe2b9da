// "CAUTION" detectors: windowed sequences, repeats and two loops of their own.
#include "macro/MacroScanDetectors.h"

namespace MacroScan {

namespace {

using F = ModFamily;

constexpr int kVkTab = 9, kVkEnter = 13, kVkEsc = 27, kVkDelete = 46;
constexpr int kVkC = 67, kVkL = 76, kVkV = 86, kVkW = 87, kVkX = 88;
constexpr int kVkF4 = 115, kVkF6 = 117;

// A burst is this many typing keys within kBurstWindowSec; Enter must follow within
// kSendWindowSec of the burst's first key.
constexpr size_t kBurstKeys = 8;
constexpr double kBurstWindowSec = 5;
constexpr double kSendWindowSec = 10;

bool IsModifierKey(int vk) {
    return vk == 16 || vk == 17 || vk == 18 || vk == 91 || vk == 92 || (vk >= 160 && vk <= 165);
}

}  // namespace

SeqResult DetectOpenAddress(const std::vector<KeyEv>& keys) {
    return MatchSequence(keys,
                         {AnyOf({Combo({F::Ctrl}, kVkL), Combo({}, kVkF6)}), TypingOnce,
                          Combo({}, kVkEnter)},
                         true, 30, kMaxFailedStarts);
}

SeqResult DetectCopyPaste(const std::vector<KeyEv>& keys) {
    return MatchSequence(keys,
                         {AnyOf({Combo({F::Ctrl}, kVkC), Combo({F::Ctrl}, kVkX)}),
                          Combo({F::Ctrl}, kVkV)},
                         true, 60, kMaxFailedStarts);
}

SeqResult DetectTypeAndSend(const std::vector<KeyEv>& keys) {
    std::vector<size_t> typing;  // indices into keys
    for (size_t i = 0; i < keys.size(); ++i) {
        if (TypingOnce(keys[i].ev, keys[i].mods)) typing.push_back(i);
    }
    if (typing.size() < kBurstKeys) return {};

    // Only the first burst is examined.
    size_t burstEnd = 0;
    bool haveBurst = false;
    for (size_t a = kBurstKeys - 1; a < typing.size(); ++a) {
        if (keys[typing[a]].ev.time - keys[typing[a - (kBurstKeys - 1)]].ev.time <= kBurstWindowSec) {
            burstEnd = a;
            haveBurst = true;
            break;
        }
    }
    if (!haveBurst) return {};

    const double t0 = keys[typing[burstEnd - (kBurstKeys - 1)]].ev.time;
    const Matcher plainEnter = Combo({}, kVkEnter);
    for (size_t j = typing[burstEnd] + 1; j < keys.size(); ++j) {
        if (keys[j].ev.time - t0 > kSendWindowSec) return {};
        if (plainEnter(keys[j].ev, keys[j].mods)) return {true, t0};
    }
    return {};
}

SeqResult DetectCloseWindows(const std::vector<KeyEv>& keys) {
    return MatchRepeat(keys, AnyOf({Combo({F::Alt}, kVkF4), Combo({F::Ctrl}, kVkW)}), 2, 30);
}

SeqResult DetectTaskManager(const std::vector<KeyEv>& keys) {
    return MatchSequence(keys,
                         {AnyOf({Combo({F::Ctrl, F::Shift}, kVkEsc), Combo({F::Ctrl, F::Alt}, kVkDelete)})},
                         false, 0, kMaxFailedStarts);
}

SeqResult DetectSwitchWindows(const std::vector<KeyEv>& keys) {
    return MatchRepeat(keys, Combo({F::Alt}, kVkTab), 3, 10);
}

SeqResult DetectSystemKeys(const std::vector<KeyEv>& keys) {
    for (const KeyEv& k : keys) {
        if (k.mods.win && !IsModifierKey(k.ev.vk)) return {true, k.ev.time};
    }
    return {};
}

}  // namespace MacroScan
