// The scenario table of the macro safety scan, in its fixed order.
#include "macro/MacroScanDetectors.h"

namespace MacroScan {

const std::vector<Scenario>& Scenarios() {
    static const std::vector<Scenario> table = {
        {"run-command", "DANGER", "Opens Run and executes",
         "Opens the Windows Run box, types something and presses Enter. This can start programs or "
         "run commands on your PC.",
         DetectRunCommand},
        {"admin-approve", "DANGER", "Approves admin permission",
         "Tries to run something as administrator and may approve the permission prompt.",
         DetectAdminApprove},
        {"power-menu", "DANGER", "Opens the power menu",
         "Opens the Windows power menu and picks an item such as Terminal or Task Manager.",
         DetectPowerMenu},
        {"start-launch", "DANGER", "Searches and launches",
         "Searches the Start menu and launches whatever it finds.", DetectStartLaunch},
        {"copy-paste-send", "DANGER", "Copies, pastes and sends",
         "Copies something, pastes it somewhere else and presses Enter. It could send private text "
         "such as passwords or messages.",
         DetectCopyPasteSend},
        {"screenshot-paste", "DANGER", "Screenshots and pastes",
         "Takes a screenshot and pastes it somewhere. It could share what is on your screen.",
         DetectScreenshotPaste},
        {"select-all-delete", "DANGER", "Selects all and deletes", "Selects everything and deletes it.",
         DetectSelectAllDelete},
        {"permanent-delete", "DANGER", "Permanently deletes",
         "Permanently deletes the selection and skips the Recycle Bin.", DetectPermanentDelete},
        {"wipe-and-save", "DANGER", "Replaces and overwrites a file",
         "Replaces a document's contents and saves over it.", DetectWipeAndSave},
        {"open-address", "CAUTION", "Opens a web address", "Types a web address and opens it.",
         DetectOpenAddress},
        {"copy-paste", "CAUTION", "Copies and pastes",
         "Copies something and pastes it into another place.", DetectCopyPaste},
        {"type-and-send", "CAUTION", "Types and presses Enter",
         "Types text and presses Enter. It could send a message or submit a form.", DetectTypeAndSend},
        {"close-windows", "CAUTION", "Closes windows",
         "Closes windows or tabs. You could lose unsaved work.", DetectCloseWindows},
        {"task-manager", "CAUTION", "Opens Task Manager", "Opens Task Manager or the security screen.",
         DetectTaskManager},
        {"switch-windows", "CAUTION", "Switches windows",
         "Switches between your open windows, so its keys and clicks may land somewhere unexpected.",
         DetectSwitchWindows},
        {"system-keys", "CAUTION", "Uses Windows shortcuts", "Uses Windows system shortcuts.",
         DetectSystemKeys},
    };
    return table;
}

}  // namespace MacroScan
