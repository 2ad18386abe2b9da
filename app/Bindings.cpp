#include "app/Bindings.h"

#include <unistd.h>

#include "app/CurrentTheme.h"
#include "app/MainProcess.h"
#include "app/PageBridge.h"
#include "app/Permissions.h"
#include "app/StatusWatch.h"
#include "app/TestHook.h"
#include "app/Webview.h"
#include "engine/AppState.h"
#include "engine/EngineJson.h"
#include "engine/ParseNumber.h"
#include "engine/Profiles.h"
#include "engine/Recording.h"
#include "engine/Signals.h"
#include "engine/Tools.h"
#include "macro/MacroBindings.h"
#include "macro/MacroImport.h"
#include "panels/Panels.h"
#include "persistence/AppSettings.h"
#include "persistence/StateFiles.h"
#include "platform/mac/MacInputTap.h"
#include "platform/mac/MacJson.h"
#include "platform/mac/MacPlatform.h"
#include "themes/Themes.h"
#include "timeline/Timeline.h"
#include "update/Updater.h"

namespace {

using SyncHandler = std::string (*)(Webview* w, const std::string& args);
using AsyncHandler = void (*)(Webview* w, const std::string& args, WebviewResolve resolve);

struct MainBinding {
    const char* name;
    SyncHandler handler;  // null for an asynchronous binding
    AsyncHandler async = nullptr;
};

// Raises a one-shot trigger; the signal thread applies it.
std::string Raise(std::atomic<bool>& trigger) {
    trigger.exchange(true);
    WakeSignalProcessor();
    return "";
}

std::string ResizeWindow(Webview*, const std::string& args) { return ResizeWindowFromBinding(g_MasterWindow, args); }

std::string SetTheme(Webview*, const std::string& args) {
    // The key reaches "theme.txt", the pop-out panel's "|"-separated start argument and a panel
    // page's inline script: keep it to the characters a theme key may hold.
    const std::string key = ParseJSString(args);
    if (!IsThemeKeyText(key)) return "";
    SetCurrentTheme(key);
    SaveThemeToFile(key);
    return "";
}

// The open panel is modal on the UI thread; the install runs on the theme installer thread and
// the answer comes once the chosen theme is current.
void ImportTheme(Webview*, const std::string&, WebviewResolve resolve) {
    const std::string path = MacChooseFileToOpen("plmtheme");
    if (path.empty()) return resolve(0, BindMessage(""));
    InstallThemeFilesAsync({path}, [resolve](const std::vector<ThemeInstallOutcome>& outcomes) {
        const ThemeInstallOutcome& outcome = outcomes.front();
        if (outcome.message.empty() && !outcome.key.empty()) MakeInstalledThemeCurrent(outcome.key);
        resolve(0, BindMessage(outcome.message));
    });
}

std::string GetAppSettings(Webview*, const std::string&) {
    if (!g_MainPageReady.exchange(true)) TestHookPageReady();
    return BindGetAppSettings();
}

std::string GetTrackerStatus(Webview*, const std::string&) { return AnswerTrackerStatus(); }

const MainBinding kMainBindings[] = {
    {"resizeWindow", ResizeWindow},
    {"updateSpammer", [](Webview*, const std::string& a) { ApplySpammerUpdate(ParseJSString(a)); return std::string(); }},
    {"startSpammer", [](Webview*, const std::string&) { return Raise(triggerAutoClickStart); }},
    {"stopSpammer", [](Webview*, const std::string&) { return Raise(triggerAutoClickStop); }},
    {"updateKeySpam", [](Webview*, const std::string& a) { ApplyKeySpamUpdate(ParseJSString(a)); return std::string(); }},
    {"startKeySpam", [](Webview*, const std::string&) { return Raise(triggerKeySpamStart); }},
    {"stopKeySpam", [](Webview*, const std::string&) { return Raise(triggerKeySpamStop); }},
    {"removeKeySpamTarget", [](Webview*, const std::string& a) { return BindRemoveKeySpamTarget(a); }},
    {"setKeySpamChordMode", [](Webview*, const std::string& a) { return BindSetKeySpamChordMode(a); }},
    {"pickLocation", [](Webview*, const std::string&) {
         isPickingLocation.exchange(true);
         MacInputTapHotkeySettingsChanged();
         return std::string();
     }},
    {"popOutPanel", [](Webview*, const std::string& a) { return BindPopOutPanel(a); }},
    {"setHoldMode", [](Webview*, const std::string& a) { ApplyHoldMode(ParseJSString(a)); return std::string(); }},
    {"updateTracker", [](Webview*, const std::string& a) { ApplyTrackerUpdate(ParseJSString(a)); return std::string(); }},
    {"startRecording", [](Webview*, const std::string&) { return Raise(triggerRecordStart); }},
    {"stopRecording", [](Webview*, const std::string&) { return Raise(triggerRecordStop); }},
    {"continueRecording", [](Webview*, const std::string&) { return Raise(triggerRecordContinue); }},
    {"undoContinueRecording", [](Webview*, const std::string&) { return Raise(triggerUndoContinue); }},
    {"startPlayback", [](Webview*, const std::string&) { return Raise(triggerPlayStart); }},
    {"stopPlayback", [](Webview*, const std::string&) { return Raise(triggerPlayStop); }},
    {"optimizeMacro", [](Webview*, const std::string&) {
         OptimizeMacro();
         WriteMacroEventsFile(MacroEventsJsonIfChanged);
         return std::string();
     }},
    {"openTimelineEditor", [](Webview*, const std::string&) { return OpenTimelineEditorWindow(static_cast<int>(getpid())); }},
    {"getMacroEvents", [](Webview*, const std::string& a) { return BindGetMacroEvents(a); }},
    {"deleteEvent", [](Webview*, const std::string& a) { return BindDeleteEvent(a); }},
    {"updateEventTime", [](Webview*, const std::string& a) { return BindUpdateEventTime(a); }},
    {"setTheme", SetTheme},
    {"getSharedTheme", [](Webview*, const std::string&) { return JsonEscapeForBind(CopyCurrentTheme()); }},
    {"getCustomThemes", [](Webview*, const std::string&) { return BindGetCustomThemes(); }},
    {"getSkinPiece", nullptr, [](Webview*, const std::string& a, WebviewResolve resolve) {
         BindGetSkinPieceAsync(a, [resolve](const std::string& reply) { resolve(0, reply); });
     }},
    {"getSkinFont", nullptr, [](Webview*, const std::string& a, WebviewResolve resolve) {
         BindGetSkinFontAsync(a, [resolve](const std::string& reply) { resolve(0, reply); });
     }},
    {"importTheme", nullptr, ImportTheme},
    {"deleteTheme", [](Webview*, const std::string& a) { return BindDeleteTheme(a); }},
    {"getPendingThemeAlert", [](Webview*, const std::string&) { return BindGetPendingThemeAlert(); }},
    {"exportProfile", [](Webview*, const std::string& a) { return BindExportProfile(a); }},
    {"importProfile", [](Webview*, const std::string& a) { return BindImportProfile(a); }},
    {"confirmMacroImport", [](Webview*, const std::string& a) { return BindConfirmMacroImport(a); }},
    {"cancelMacroImport", [](Webview*, const std::string& a) { return BindCancelMacroImport(a); }},
    {"getPendingMacroImport", [](Webview*, const std::string&) { return BindGetPendingMacroImport(); }},
    {"getAppSettings", GetAppSettings},
    {"markWarningSeen", [](Webview*, const std::string& a) { return BindMarkWarningSeen(a); }},
    {"setAppSetting", [](Webview*, const std::string& a) { return BindSetAppSetting(a); }},
    {"setPanelOrder", [](Webview*, const std::string& a) { return BindSetPanelOrder(a); }},
    {"resetHotkeys", [](Webview*, const std::string&) { return BindResetHotkeys(); }},
    {"openLink", [](Webview*, const std::string& a) { return BindOpenLink(a); }},
    {"getTrackerStatus", GetTrackerStatus},
    {"clearProfile", [](Webview*, const std::string&) { return BindClearProfile(); }},
    {"addProfile", [](Webview*, const std::string& a) { return BindAddProfile(a); }},
    {"deleteProfile", [](Webview*, const std::string&) { return BindDeleteProfile(); }},
    {"switchProfile", [](Webview*, const std::string& a) { return BindSwitchProfile(a); }},
    {"getProfiles", [](Webview*, const std::string&) { return BindGetProfiles(); }},
    {"getSettings", [](Webview*, const std::string&) { return BuildSettingsJson(); }},
    {"startUpdate", nullptr, [](Webview* w, const std::string& a, WebviewResolve resolve) {
         BindStartUpdate(w, a, [resolve](const std::string& reply) { resolve(0, reply); });
     }},
    {"reassignKey", [](Webview*, const std::string& a) { return BindReassignKey(a); }},
    {"plmMacPermissionStatus", [](Webview*, const std::string&) { return BindPlmMacPermissionStatus(); }},
    {"plmMacRequestPermission", [](Webview*, const std::string& a) { return BindPlmMacRequestPermission(a); }},
    {"plmMacAlert", [](Webview* w, const std::string& a) { return BindPlmMacAlert(w, a); }},
    {"plmMacOpenSoftwareUpdate", [](Webview*, const std::string&) { return BindPlmMacOpenSoftwareUpdate(); }},
    {"plmMacContinue", [](Webview* w, const std::string&) { return BindPlmMacContinue(w); }},
};

static_assert(sizeof kMainBindings / sizeof kMainBindings[0] == 57);

}  // namespace

bool IsThemeKeyText(const std::string& key) { return key.empty() || IsValidThemeKeyCharset(key); }

std::vector<std::string> MainBindingNames() {
    std::vector<std::string> names;
    for (const MainBinding& b : kMainBindings) names.push_back(b.name);
    return names;
}

std::string ResizeWindowFromBinding(WindowHandle window, const std::string& args) {
    std::vector<std::string> fields = SplitString(ParseJSString(args), ',');
    int32_t width = 0, height = 0;
    if (fields.size() < 2 || !ParseInt32(fields[0], width) || !ParseInt32(fields[1], height)) return "";
    MacResizeWindowClamped(window, width, height);
    return "";
}

void RegisterMainBindings(Webview* w) {
    for (const MainBinding& b : kMainBindings) {
        if (b.handler) {
            SyncHandler handler = b.handler;
            WebviewBind(w, b.name, [w, handler](const std::string& args) { return handler(w, args); });
        } else {
            AsyncHandler async = b.async;
            WebviewBindAsync(w, b.name, [w, async](const std::string& args, WebviewResolve resolve) {
                async(w, args, std::move(resolve));
            });
        }
    }
}
