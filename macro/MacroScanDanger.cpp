// "DANGER" detectors: ordered steps with no time limit between them.
#include "macro/MacroScanDetectors.h"

namespace MacroScan {

namespace {

using F = ModFamily;

constexpr int kVkBackspace = 8, kVkEnter = 13, kVkPrintScreen = 44, kVkDelete = 46;
constexpr int kVkA = 65, kVkC = 67, kVkG = 71, kVkI = 73, kVkR = 82, kVkS = 83, kVkT = 84;
constexpr int kVkV = 86, kVkX = 88, kVkY = 89;

SeqResult Windowless(const std::vector<KeyEv>& keys, const std::vector<Matcher>& steps) {
    return MatchSequence(keys, steps, false, 0, kMaxFailedStarts);
}

Matcher PlainEnter() { return Combo({}, kVkEnter); }
Matcher WinR() { return Combo({F::Win}, kVkR); }
Matcher CtrlA() { return Combo({F::Ctrl}, kVkA); }
Matcher CtrlV() { return Combo({F::Ctrl}, kVkV); }
Matcher CopyOrCut() { return AnyOf({Combo({F::Ctrl}, kVkC), Combo({F::Ctrl}, kVkX)}); }
Matcher ApprovePrompt() { return AnyOf({Combo({F::Ctrl, F::Shift}, kVkEnter), Combo({F::Alt}, kVkY)}); }
Matcher PlainDeleteOrBackspace() { return AnyOf({Combo({}, kVkDelete), Combo({}, kVkBackspace)}); }

}  // namespace

SeqResult DetectRunCommand(const std::vector<KeyEv>& keys) {
    return Windowless(keys, {WinR(), TypingOnce, PlainEnter()});
}

SeqResult DetectAdminApprove(const std::vector<KeyEv>& keys) {
    const SeqResult viaRun = Windowless(keys, {WinR(), ApprovePrompt()});
    if (viaRun.matched) return viaRun;
    return Windowless(keys, {WinTap, TypingOnce, ApprovePrompt()});
}

SeqResult DetectPowerMenu(const std::vector<KeyEv>& keys) {
    return Windowless(keys, {Combo({F::Win}, kVkX), AnyOf({Combo({}, kVkI), Combo({}, kVkA),
                                                          Combo({}, kVkT), Combo({}, kVkG)})});
}

SeqResult DetectStartLaunch(const std::vector<KeyEv>& keys) {
    return Windowless(keys, {WinTap, TypingOnce, PlainEnter()});
}

SeqResult DetectCopyPasteSend(const std::vector<KeyEv>& keys) {
    return Windowless(keys, {CopyOrCut(), CtrlV(), PlainEnter()});
}

SeqResult DetectScreenshotPaste(const std::vector<KeyEv>& keys) {
    const Matcher screenshot = AnyOf({Combo({}, kVkPrintScreen), Combo({F::Shift, F::Win}, kVkS),
                                      Combo({F::Alt}, kVkPrintScreen)});
    return Windowless(keys, {screenshot, CtrlV()});
}

SeqResult DetectSelectAllDelete(const std::vector<KeyEv>& keys) {
    return Windowless(keys, {CtrlA(), PlainDeleteOrBackspace()});
}

SeqResult DetectPermanentDelete(const std::vector<KeyEv>& keys) {
    return Windowless(keys, {Combo({F::Shift}, kVkDelete)});
}

SeqResult DetectWipeAndSave(const std::vector<KeyEv>& keys) {
    return Windowless(keys, {CtrlA(), AnyOf({Combo({}, kVkDelete), Combo({}, kVkBackspace), TypingOnce}),
                             Combo({F::Ctrl}, kVkS)});
}

}  // namespace MacroScan
