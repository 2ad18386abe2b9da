#include "panels/IpcDispatch.h"

#include <atomic>
#include <cstdint>

#include "app/Bindings.h"
#include "app/CurrentTheme.h"
#include "app/OpenedFiles.h"
#include "app/StatusWatch.h"
#include "engine/AppState.h"
#include "engine/EngineJson.h"
#include "engine/Profiles.h"
#include "engine/Recording.h"
#include "engine/Signals.h"
#include "engine/Tools.h"
#include "persistence/StateFiles.h"
#include "platform/mac/MacInputTap.h"
#include "platform/mac/MacOpenedFiles.h"
#include "timeline/Timeline.h"

namespace {

using IpcHandler = void (*)(const std::string& argument);

struct IpcCommand {
    const char* name;
    IpcHandler handler;
};

void Raise(std::atomic<bool>& trigger) {
    trigger.exchange(true);
    WakeSignalProcessor();
}

// Over IPC only the five hotkey and target words are known (not "unlock"), and the signal thread
// is woken whatever the word.
void ReassignKey(const std::string& word) {
    if (int32_t target = ReassignTargetOf(word, false)) currentReassign.exchange(target);
    MacInputTapHotkeySettingsChanged();
    WakeSignalProcessor();
}

// The key reaches "theme.txt", a panel's "|"-separated start argument and its page's inline
// script: only theme key text is stored, as from the main window.
void SetTheme(const std::string& key) {
    if (!IsThemeKeyText(key)) return;
    SetCurrentTheme(key);
    SaveThemeToFile(key);
}

// A panel's own change of a tool's settings is filed before the panel is answered: a change
// made elsewhere right after it then shows in the file, which the panel follows, even when it
// takes the setting back to its old value.
void FiledUpdate(void (*apply)(const std::string&), const std::string& fields) {
    apply(fields);
    RefreshPanelSettingsFile();
}

// The arguments arrive without '[', ']' and '"' (the panel strips them), so the main window's
// binding bodies read them unchanged.
const IpcCommand kIpcCommands[] = {
    {"updateSpammer", [](const std::string& a) { FiledUpdate(ApplySpammerUpdate, a); }},
    {"updateKeySpam", [](const std::string& a) { FiledUpdate(ApplyKeySpamUpdate, a); }},
    {"startSpammer", [](const std::string&) { Raise(triggerAutoClickStart); }},
    {"stopSpammer", [](const std::string&) { Raise(triggerAutoClickStop); }},
    {"startKeySpam", [](const std::string&) { Raise(triggerKeySpamStart); }},
    {"stopKeySpam", [](const std::string&) { Raise(triggerKeySpamStop); }},
    {"removeKeySpamTarget", [](const std::string& a) { BindRemoveKeySpamTarget(a); }},
    {"setKeySpamChordMode", [](const std::string& a) { BindSetKeySpamChordMode(a); }},
    {"panelHover", [](const std::string& a) { g_PanelHoverActive.exchange(a == "1"); }},
    {"reassignKey", ReassignKey},
    {"updateTracker", [](const std::string& a) { FiledUpdate(ApplyTrackerUpdate, a); }},
    {"setHoldMode", [](const std::string& a) { ApplyHoldMode(a); }},
    {"startRecording", [](const std::string&) { Raise(triggerRecordStart); }},
    {"stopRecording", [](const std::string&) { Raise(triggerRecordStop); }},
    {"continueRecording", [](const std::string&) { Raise(triggerRecordContinue); }},
    {"undoContinueRecording", [](const std::string&) { Raise(triggerUndoContinue); }},
    {"startPlayback", [](const std::string&) { Raise(triggerPlayStart); }},
    {"stopPlayback", [](const std::string&) { Raise(triggerPlayStop); }},
    {"setTheme", SetTheme},
    {"deleteEvent", [](const std::string& a) { BindDeleteEvent(a); }},
    {"updateEventTime", [](const std::string& a) { BindUpdateEventTime(a); }},
    {"optimizeMacro",
     [](const std::string&) {
         OptimizeMacro();
         WriteMacroEventsFile(MacroEventsJsonIfChanged);
     }},
    {"timelineExport", [](const std::string& a) { HandleTimelineExport(a); }},
    {"applyTimelineEdit", [](const std::string& a) { HandleTimelineApply(a); }},
    // A second start that lost the single-instance lock hands over one opened path per request;
    // it reaches the opened-files handler on the UI thread.
    {kOpenFileIpcCommand, [](const std::string& a) { MacOpenFiles({a}); }},
};

static_assert(sizeof kIpcCommands / sizeof kIpcCommands[0] == 25);

}  // namespace

void HandleIpcCommand(const std::string& command, const std::string& argument) {
    for (const IpcCommand& c : kIpcCommands) {
        if (command != c.name) continue;
        try {
            c.handler(argument);
        } catch (...) {
            // The request ends here; what the operation applied before failing stays applied.
        }
        return;
    }
}
