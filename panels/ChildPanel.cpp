#include "panels/ChildPanel.h"

#include <unistd.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Bindings.h"
#include "app/PageLoad.h"
#include "app/PageProcess.h"
#include "app/Webview.h"
#include "engine/AppState.h"
#include "engine/ParseNumber.h"
#include "panels/Panels.h"
#include "persistence/AppSettings.h"
#include "persistence/StateFiles.h"
#include "platform/mac/MacJson.h"
#include "platform/mac/MacPlatform.h"
#include "themes/Themes.h"
#include "timeline/Timeline.h"

namespace {

constexpr int kPanelWidth = 450;
constexpr int kPanelHeight = 400;
const char* const kChildPageErrorHtml = "<h2>Error loading UI in child process</h2>";
const char* const kThemeFolderChangedScript = "if (window.onThemeFolderChanged) window.onThemeFolderChanged();";

// The main process's state files that the page shows, and what the page is told when one changes.
struct WatchedStateFile {
    const char* name;
    const char* script;
};
const WatchedStateFile kWatchedStateFiles[] = {
    {"status.txt", "if (window.onTrackerStatusChanged) window.onTrackerStatusChanged();"},
    {"macroevents.txt", "if (window.refreshExpertList) window.refreshExpertList();"},
    {"appsettings.txt", "if (window.onAppSettingsChanged) window.onAppSettingsChanged();"},
    {"panelsettings.txt", "if (window.onPanelSettingsChanged) window.onPanelSettingsChanged();"},
};

// The panel's web view while it is open; the state-file watch reaches the page through it.
std::mutex g_PanelViewMutex;
Webview* g_PanelView = nullptr;

void SetPanelView(Webview* w) {
    std::lock_guard<std::mutex> lock(g_PanelViewMutex);
    g_PanelView = w;
}

// On the watch's thread: the script runs on the UI thread, unless the view has closed by then.
void TellPanelPage(const std::string& changedFile) {
    const char* script = nullptr;
    for (const WatchedStateFile& f : kWatchedStateFiles)
        if (changedFile == f.name) script = f.script;
    std::lock_guard<std::mutex> lock(g_PanelViewMutex);
    Webview* w = g_PanelView;
    if (!w || !script) return;
    WebviewDispatch(w, [w, script] {
        {
            std::lock_guard<std::mutex> open(g_PanelViewMutex);
            if (g_PanelView != w) return;
        }
        WebviewEval(w, script);
    });
}

// Once per process: the page learns of every change the main process makes, from a hotkey, the
// main window, another panel or the engine itself, without polling.
void WatchStateFiles() {
    static const bool watched = [] {
        std::vector<std::string> names;
        for (const WatchedStateFile& f : kWatchedStateFiles) names.push_back(f.name);
        return MacWatchFolderFiles(MacDataDir(), names, TellPanelPage);
    }();
    (void)watched;
}

// A position field less offset; false when it holds no number or the result leaves the range.
bool ReadPosition(const std::string& field, int offset, int& out) {
    int32_t value = 0;
    if (!ParseInt32(field, value)) return false;
    const long long moved = static_cast<long long>(value) - offset;
    if (moved <= INT_MIN) return false;
    out = static_cast<int>(moved);
    return true;
}

std::string RemoveQuotes(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '"') out.push_back(c);
    return out;
}

// Forwards the page's call to the main process; empty: the command goes without an argument.
enum class IpcArg { kText, kEmpty };
struct IpcBinding {
    const char* name;
    IpcArg arg;
};

void BindIpc(Webview* w, const IpcBinding& b) {
    const std::string command = b.name;
    const bool withText = b.arg == IpcArg::kText;
    WebviewBind(w, command, [command, withText](const std::string& args) {
        SendIPCMessage(command, withText ? ParseJSString(args) : std::string());
        return std::string();
    });
}

std::string PanelSettingsJson() {
    std::string json = ReadFile(GetPanelSettingsFilePath());
    while (!json.empty() && (json.back() == '\n' || json.back() == '\r')) json.pop_back();
    return json.empty() ? "{}" : json;
}

// The main window's frame as it last saved it (LoadAppSettings); none when it saved none.
std::optional<ScreenRect> SavedMainWindowFrame() {
    if (!g_HasSavedWindowPos) return std::nullopt;
    return ScreenRect{g_SavedWindowX, g_SavedWindowY, g_SavedWindowWidth, g_SavedWindowHeight};
}

// The main window's saved rectangle, read afresh; this process writes no file.
bool OverMainWindow(int x, int y) {
    if (!g_HasSavedWindowPos) return false;
    const long long left = g_SavedWindowX, top = g_SavedWindowY;
    return left <= x && x < left + g_SavedWindowWidth && top <= y && y < top + g_SavedWindowHeight;
}

std::string BeginWindowDrag(Webview* w) {
    LoadAppSettings();
    const bool docked = MacRunChildWindowDrag(WebviewWindow(w), OverMainWindow, [](bool over) {
        SendIPCMessage("panelHover", over ? "1" : "0");
    });
    if (docked) WebviewTerminate(w);
    return "";
}

void RegisterChildBindings(Webview* w) {
    const IpcBinding first[] = {
        {"updateSpammer", IpcArg::kText},       {"startSpammer", IpcArg::kEmpty},
        {"stopSpammer", IpcArg::kEmpty},        {"updateKeySpam", IpcArg::kText},
        {"startKeySpam", IpcArg::kEmpty},       {"stopKeySpam", IpcArg::kEmpty},
        {"removeKeySpamTarget", IpcArg::kText}, {"setKeySpamChordMode", IpcArg::kText},
        {"setHoldMode", IpcArg::kText},         {"updateTracker", IpcArg::kText},
        {"setTheme", IpcArg::kText},
    };
    for (const IpcBinding& b : first) BindIpc(w, b);
    WebviewBind(w, "getSharedTheme", [](const std::string&) { return JsonEscapeForBind(LoadThemeFromFile()); });
    WebviewBind(w, "getCustomThemes", [](const std::string&) { return BindGetCustomThemes(); });
    WebviewBind(w, "getSkinPiece", [](const std::string& a) { return BindGetSkinPiece(a); });
    WebviewBind(w, "getSkinFont", [](const std::string& a) { return BindGetSkinFont(a); });
    const IpcBinding tracker[] = {
        {"startRecording", IpcArg::kEmpty},        {"stopRecording", IpcArg::kEmpty},
        {"continueRecording", IpcArg::kEmpty},     {"undoContinueRecording", IpcArg::kEmpty},
        {"startPlayback", IpcArg::kEmpty},         {"stopPlayback", IpcArg::kEmpty},
    };
    for (const IpcBinding& b : tracker) BindIpc(w, b);
    WebviewBind(w, "getTrackerStatus", [](const std::string&) { return LoadTrackerStatusFromFile(); });
    WebviewBind(w, "getSettings", [](const std::string&) { return PanelSettingsJson(); });
    WebviewBind(w, "getMacroEvents", [](const std::string&) { return LoadMacroEventsFromFile(); });
    const IpcBinding edits[] = {
        {"deleteEvent", IpcArg::kText},  {"updateEventTime", IpcArg::kText},
        {"optimizeMacro", IpcArg::kEmpty}, {"reassignKey", IpcArg::kText},
    };
    for (const IpcBinding& b : edits) BindIpc(w, b);
    WebviewBind(w, "plmMacAlert", [w](const std::string& a) {
        const std::string text = ParseJSString(a);
        WebviewDispatch(w, [text] { MacShowAlert(text); });
        return std::string();
    });
    WebviewBind(w, "resizeWindow", [w](const std::string& a) { return ResizeWindowFromBinding(WebviewWindow(w), a); });
    WebviewBind(w, "beginWindowDrag", [w](const std::string&) { return BeginWindowDrag(w); });
    WebviewBind(w, "closeThisWindow", [w](const std::string&) {
        WebviewTerminate(w);
        return std::string();
    });
    WebviewBind(w, "openTimelineEditor", [](const std::string&) {
        return OpenTimelineEditorWindow(static_cast<int>(getppid()));
    });
    // The main window's application settings, read afresh from its file: the page shows tips
    // and hotkey hints as the main window does.
    WebviewBind(w, "getAppSettings", [](const std::string&) {
        LoadAppSettings();
        return BindGetAppSettings();
    });
}

void LoadChildPage(Webview* w, const PanelSpawnArgs& args) {
    const std::string uiFolder = MacResourceDir() + "/ui";
    std::string page = ReadFile(uiFolder + "/index.html");
    if (page.empty()) {
        WebviewSetHtml(w, kChildPageErrorHtml);
        return;
    }
    const std::string bodyEnd = "</body>";
    const std::size_t at = page.rfind(bodyEnd);
    if (at != std::string::npos) page.replace(at, bodyEnd.size(), ChildPanelInjectionScript(args.theme, args.panelId));
    WebviewSetHtml(w, InlineVendorScripts(page, uiFolder));
}

}  // namespace

PanelSpawnArgs ParsePanelSpawnArgs(const std::string& argument) {
    PanelSpawnArgs args;
    const std::vector<std::string> fields = SplitString(RemoveQuotes(argument), '|');
    if (fields.empty()) return args;
    args.title = fields[0];
    if (fields.size() >= 2 && IsPlainPanelId(fields[1])) args.panelId = fields[1];
    if (fields.size() >= 4) {
        if (ReadPosition(fields[2], 150, args.x)) {
            if (!ReadPosition(fields[3], 20, args.y)) args.y = INT_MIN;
        } else {
            args.x = args.y = INT_MIN;
        }
    }
    if (fields.size() >= 5 && !fields[4].empty()) args.theme = fields[4];
    return args;
}

std::string ChildPanelInjectionScript(const std::string& theme, const std::string& panelId) {
    return "<script>(function(){"
           "var theme=" + JsonForScript(JsonEscapeForBind(theme)) + ";"
           "var panelId=" + JsonForScript(JsonEscapeForBind(panelId)) + ";"
           "if(typeof window.applyTheme==='function')window.applyTheme(theme);"
           "var select=document.getElementById('theme-select');"
           "if(select)select.value=typeof window.currentThemeKey!=='undefined'?window.currentThemeKey:'pelmora';"
           "var panels=document.getElementsByClassName('panel');"
           "for(var i=0;i<panels.length;i++)panels[i].style.display='none';"
           "var panel=document.getElementById(panelId);"
           "if(panel){"
           "panel.style.display='block';panel.style.borderRadius='0';"
           "panel.style.boxShadow='none';panel.style.border='none';"
           "var header=panel.querySelector('.panel-header');"
           "if(header){header.style.cursor='move';"
           "header.addEventListener('mousedown',function(e){"
           "if(e.button!==0||(e.target.closest&&e.target.closest('.panel-btn')))return;"
           "e.preventDefault();"
           "if(typeof window.beginWindowDrag==='function')window.beginWindowDrag('');});}}"
           "document.body.style.padding='0';"
           "var dashboard=document.getElementById('dashboard');"
           "if(dashboard)dashboard.style.gap='0';"
           "document.body.style.visibility='visible';"
           "if(typeof window.resizeHostWindow==='function')window.resizeHostWindow();"
           "})();</script></body>";
}

Webview* OpenChildPanel(const PanelSpawnArgs& args) {
    ScanCustomThemes();
    Webview* w = WebviewCreate();
    if (!w) return nullptr;
    WebviewSetTitle(w, "Pelmora - " + args.title);
    WebviewInit(w, kPageInitScript);
    WebviewSetSize(w, kPanelWidth, kPanelHeight, WebviewHint::None);
    LoadAppSettings();  // the panel opens on the main window's screen
    MacSetUpChildWindow(WebviewWindow(w), args.x, args.y, kPanelWidth, kPanelHeight, SavedMainWindowFrame());
    MacOnThemesChangedSignal([w] {
        WebviewSafeCall("themes changed", [w] {
            ScanCustomThemes();
            WebviewEval(w, kThemeFolderChangedScript);
        });
    });
    RegisterChildBindings(w);
    SetPanelView(w);
    WatchStateFiles();
    // A panel whose page keeps ending docks: the main window shows the panel again.
    KeepPageAlive(w, "panel", [w, args] { LoadChildPage(w, args); }, [w] { WebviewTerminate(w); });
    LoadChildPage(w, args);
    return w;
}

void RunChildMode(const std::string& argument) {
    if (!MacPreparePanelProcess()) return;
    Webview* w = OpenChildPanel(ParsePanelSpawnArgs(argument));
    if (!w) return;
    WebviewRun(w);
    SetPanelView(nullptr);
    WebviewDestroy(w);
}
