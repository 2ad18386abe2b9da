// The sixteen scenario detectors of the macro safety scan. Each takes the key list of one
// scan, keeps no state and returns whether its pattern occurs and where it begins.
#pragma once

#include <vector>

#include "macro/MacroScan.h"

namespace MacroScan {

// Every detector passes this to MatchSequence.
constexpr int kMaxFailedStarts = 500;

// "DANGER": no time window.
SeqResult DetectRunCommand(const std::vector<KeyEv>& keys);
SeqResult DetectAdminApprove(const std::vector<KeyEv>& keys);
SeqResult DetectPowerMenu(const std::vector<KeyEv>& keys);
SeqResult DetectStartLaunch(const std::vector<KeyEv>& keys);
SeqResult DetectCopyPasteSend(const std::vector<KeyEv>& keys);
SeqResult DetectScreenshotPaste(const std::vector<KeyEv>& keys);
SeqResult DetectSelectAllDelete(const std::vector<KeyEv>& keys);
SeqResult DetectPermanentDelete(const std::vector<KeyEv>& keys);
SeqResult DetectWipeAndSave(const std::vector<KeyEv>& keys);

// "CAUTION".
SeqResult DetectOpenAddress(const std::vector<KeyEv>& keys);
SeqResult DetectCopyPaste(const std::vector<KeyEv>& keys);
SeqResult DetectTypeAndSend(const std::vector<KeyEv>& keys);
SeqResult DetectCloseWindows(const std::vector<KeyEv>& keys);
SeqResult DetectTaskManager(const std::vector<KeyEv>& keys);
SeqResult DetectSwitchWindows(const std::vector<KeyEv>& keys);
SeqResult DetectSystemKeys(const std::vector<KeyEv>& keys);

}  // namespace MacroScan
