#include "timeline/TimelineEditor.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "app/PageLoad.h"
#include "app/PageProcess.h"
#include "app/Webview.h"
#include "engine/AppState.h"
#include "panels/MacIpc.h"
#include "persistence/StateFiles.h"
#include "platform/mac/MacInput.h"
#include "platform/mac/MacJson.h"
#include "platform/mac/MacPlatform.h"
#include "themes/Themes.h"
#include "timeline/Timeline.h"
#include "timeline/TimelineFiles.h"
#include "timeline/TimelineSaveDoc.h"

namespace {

constexpr int kDefaultWidth = 1000, kDefaultHeight = 680;
constexpr int kMinWidth = 640, kMinHeight = 420;
constexpr auto kPollPeriod = std::chrono::milliseconds(10);
constexpr int kMasterCheckPasses = 200;  // about 2 s between checks that the main process lives
const char kMissingPageHtml[] = "<h2>Error loading the Timeline Editor (ui/timeline.html is missing)</h2>";

int g_MasterPid = 0;
int g_LockFd = -1;
std::atomic<bool> g_TimelineDirty{false};
std::atomic<bool> g_TimelineAutomationBusy{false};
std::atomic<bool> g_PollRunning{false};
std::thread g_PollThread;
// The open editor view, for work posted to the UI thread; null once it is being destroyed, so
// that a task still queued then touches nothing. UI thread only.
Webview* g_EditorView = nullptr;
// The page's unsaved document as it last kept it ("tlKeepEdits"), whether the page has made edits
// since, and what a page loaded again after its web process ended is told by "tlRecoverEdits":
// nothing, the kept document, or that its edits were lost. The events of a document handed over
// in pieces ("tlKeepEditsPart") gather, as the page wrote them, in g_KeepingEvents until its last
// call; g_KeepingFailed once a piece was malformed or they grew too large. UI thread only.
std::string g_KeptEdits;
bool g_KeptEditsBehind = false;
std::string g_KeepingEvents;
bool g_KeepingAny = false, g_KeepingFailed = false;
enum class EditsRecovery { kNone, kKept, kLost };
EditsRecovery g_EditsRecovery = EditsRecovery::kNone;

void ForgetKeepingEvents() {
    g_KeepingEvents.clear();
    g_KeepingEvents.shrink_to_fit();
    g_KeepingAny = g_KeepingFailed = false;
}

void ForgetKeptEdits() {
    ForgetKeepingEvents();
    g_KeptEdits.clear();
    g_KeptEditsBehind = false;
    g_EditsRecovery = EditsRecovery::kNone;
}

void PostToEditor(Webview* w, std::function<void()> task) {
    WebviewDispatch(w, [task = std::move(task)] {
        if (g_EditorView) task();
    });
}

void PostEval(Webview* w, const std::string& script) {
    PostToEditor(w, [script] { WebviewEval(g_EditorView, script); });
}

std::string OwnPidText() { return std::to_string(static_cast<int>(getpid())); }

void SaveTimelineWindowSize(WindowHandle window) {
    int w = 0, h = 0;
    bool zoomed = false;
    MacGetWindowContentSize(window, w, h, zoomed);
    if (w >= 1 && h >= 1)
        WriteTimelineFileAtomic(TimelineDataFilePath("timeline-window.txt"), FormatTimelineWindowSize(w, h, zoomed));
}

// The text between the brackets of the page's "[<document>]", exactly as the page wrote it; false
// when the arguments are not bracketed.
bool TakeDocumentArgument(const std::string& args, std::string& document) {
    const size_t first = args.find_first_not_of(" \t\r\n");
    const size_t last = args.find_last_not_of(" \t\r\n");
    if (first == std::string::npos || args[first] != '[' || args[last] != ']' || last <= first) return false;
    document = args.substr(first + 1, last - first - 1);
    return true;
}

std::string Save(const std::string& args) {
    std::string document;
    if (!TakeDocumentArgument(args, document)) return TimelineBindResult(false, "Malformed save request.");
    TimelineSaveDoc doc;
    const std::string problem = ParseTimelineSaveDoc(document, doc);
    if (!problem.empty()) return TimelineBindResult(false, "Not saved: " + problem);
    if (!WriteTimelineFileAtomic(TimelineDataFilePath("timeline-save.json"), document))
        return TimelineBindResult(false, "Couldn't write the edited macro to the data folder.");
    SendIPCMessage("applyTimelineEdit", doc.nonce);
    return TimelineBindResult(true, "");
}

// The answer file whose first line is nonce: taken (deleted) and its text after that line
// returned; false leaves the file for the request it belongs to.
bool TakeAnswer(const std::string& name, size_t cap, const std::string& nonce, std::string& rest) {
    if (!IsTimelineNonce(nonce)) return false;
    const std::string path = TimelineDataFilePath(name);
    std::string text;
    if (!ReadTimelineFile(path, text, cap)) return false;
    const size_t eol = text.find('\n');
    if (eol == std::string::npos || text.compare(0, eol, nonce) != 0) return false;
    PlatformDeleteFile(path);
    rest = text.substr(eol + 1);
    return true;
}

std::string ReadLoad(const std::string& args) {
    std::string rest;
    if (!TakeAnswer("timeline-load.txt", kTimelineDocCap, ParseJSString(args), rest)) return "null";
    return JsonEscapeForScript(rest);
}

std::string ReadResult(const std::string& args) {
    std::string rest;
    if (!TakeAnswer("timeline-result.txt", kTimelineResultCap, ParseJSString(args), rest)) return "null";
    const size_t eol = rest.find('\n');
    const std::string outcome = rest.substr(0, eol);
    const std::string message = eol == std::string::npos ? std::string() : rest.substr(eol + 1);
    return TimelineBindResult(outcome == "ok", message);
}

// "[<events>]": a piece of the events of the document being handed over, a JSON list; its
// events are added to those of the earlier pieces, unparsed.
std::string KeepEditsPart(const std::string& args) {
    std::string list, events;
    if (!TakeDocumentArgument(args, list) || !TakeDocumentArgument(list, events)) g_KeepingFailed = true;
    if (g_KeepingEvents.size() + events.size() > kTimelineDocCap) g_KeepingFailed = true;
    if (!g_KeepingFailed && !events.empty()) {
        if (!g_KeepingEvents.empty()) g_KeepingEvents += ',';
        g_KeepingEvents += events;
    }
    g_KeepingAny = true;
    return "";
}

// Whether the JSON object text has a member named key (compared as written). One pass; the
// members' values are skipped, strings and nested objects and lists alike.
bool HasMember(const std::string& object, const std::string& key) {
    int depth = 0;
    bool atKey = false;
    for (size_t i = 0; i < object.size(); ++i) {
        const char c = object[i];
        if (c == '"') {
            const size_t start = ++i;
            for (; i < object.size() && object[i] != '"'; ++i)
                if (object[i] == '\\') ++i;
            if (atKey && i - start == key.size() && object.compare(start, key.size(), key) == 0) return true;
            atKey = false;
        } else if (c == '{' || c == '[') {
            atKey = ++depth == 1 && c == '{';
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',') {
            atKey = depth == 1;
        }
    }
    return false;
}

// The document whose events came in pieces: head, an object without them, with them added.
bool JoinKeptPieces(std::string& document) {
    const size_t last = document.find_last_not_of(" \t\r\n");
    if (g_KeepingFailed || last == std::string::npos || document[last] != '}' || document.find('{') >= last) return false;
    document.erase(last);
    if (document.find_last_not_of(" \t\r\n") != document.find('{')) document += ',';
    document += "\"events\":[" + g_KeepingEvents + "]}";
    return document.size() <= kTimelineDocCap;
}

// "[<document>]": the page's unsaved edits, whole or (after "tlKeepEditsPart") without its
// events; one too large to keep drops the last one kept, so that a reload says the edits were
// lost rather than restore older ones. "[null]": edits newer than the kept document, which the
// page hands over a moment later. The text is kept as written: only a recovery reads it.
std::string KeepEdits(const std::string& args) {
    std::string document;
    if (!TakeDocumentArgument(args, document) || document.size() > kTimelineDocCap) document.clear();
    g_KeptEditsBehind = document == "null";
    // A whole document replaces pieces of one whose hand-over never finished.
    if (!g_KeptEditsBehind && g_KeepingAny && !HasMember(document, "events") && !JoinKeptPieces(document))
        document.clear();
    if (!g_KeptEditsBehind) g_KeptEdits = std::move(document);
    ForgetKeepingEvents();
    return "";
}

std::string RecoverEdits(const std::string&) {
    const EditsRecovery recovery = g_EditsRecovery;
    g_EditsRecovery = EditsRecovery::kNone;
    if (recovery == EditsRecovery::kKept)
        return "{\"kept\":" + JsonEscapeForScript(g_KeptEdits) + ",\"latest\":" + (g_KeptEditsBehind ? "false" : "true") + "}";
    return recovery == EditsRecovery::kLost ? "{\"lost\":true}" : "null";
}

void RegisterTimelineBindings(Webview* w) {
    using Handler = std::string (*)(const std::string&);
    struct Binding {
        const char* name;
        WebviewHandler handler;
    };
    const WindowHandle window = WebviewWindow(w);
    const std::vector<Binding> bindings = {
        {"getSharedTheme", [](const std::string&) { return JsonEscapeForScript(LoadThemeFromFile()); }},
        {"getCustomThemes", [](const std::string&) { return BindGetCustomThemes(); }},
        {"plmMacAlert",
         [w](const std::string& args) {
             const std::string text = ParseJSString(args);
             PostToEditor(w, [text] { MacShowAlert(text); });
             return std::string();
         }},
        {"tlGetStatus", [](const std::string&) { return LoadTrackerStatusFromFile(); }},
        {"tlRequestLoad",
         [](const std::string& args) {
             const std::string nonce = ParseJSString(args);
             if (IsTimelineNonce(nonce)) SendIPCMessage("timelineExport", nonce);
             return std::string();
         }},
        {"tlReadLoad", static_cast<Handler>(ReadLoad)},
        {"tlSave", static_cast<Handler>(Save)},
        {"tlReadResult", static_cast<Handler>(ReadResult)},
        {"tlAckAutomation",
         [](const std::string& args) {
             const std::string sequence = ParseJSString(args);
             if (IsTimelineAckText(sequence)) SendIPCMessage("timelineAck", sequence);
             return std::string();
         }},
        {"tlGetAutomation",
         [](const std::string&) { return std::string(g_TimelineAutomationBusy.load() ? "true" : "false"); }},
        {"tlSetDirty",
         [](const std::string& args) {
             g_TimelineDirty.store(ParseJSString(args) == "1");
             if (!g_TimelineDirty.load()) ForgetKeptEdits();
             return std::string();
         }},
        {"tlCloseWindow",
         [w, window](const std::string&) {
             g_TimelineDirty.store(false);
             SaveTimelineWindowSize(window);
             WebviewTerminate(w);
             return std::string();
         }},
        {"tlKeepEdits", static_cast<Handler>(KeepEdits)},
        {"tlKeepEditsPart", static_cast<Handler>(KeepEditsPart)},
        {"tlRecoverEdits", static_cast<Handler>(RecoverEdits)},
    };
    for (const Binding& b : bindings) WebviewBind(w, b.name, b.handler);
}

// One pass over "timeline-state.txt": a new line that reads as a state goes to the page once.
void PollStateFile(Webview* w, std::string& lastText) {
    std::string text;
    if (!ReadTimelineFile(TimelineDataFilePath("timeline-state.txt"), text, kTimelineStateCap) || text == lastText)
        return;
    int64_t sequence = 0;
    bool busy = false;
    if (!ParseTimelineStateLine(text, sequence, busy)) return;  // tried again on the next pass
    lastText = text;
    g_TimelineAutomationBusy.store(busy);
    // Only our own number formatting reaches the script, never the file's bytes.
    const std::string seq = std::to_string(sequence);
    PostEval(w, std::string("if (window.onTimelineAutomation) window.onTimelineAutomation(") +
                    (busy ? "true" : "false") + ", '" + seq + "'); else if (window.tlAckAutomation) window.tlAckAutomation('" +
                    seq + "');");
}

void TimelinePollThread(Webview* w) {
    PlatformNameCurrentThread("PLM timeline poll");
    std::string lastText;
    for (long pass = 1; g_PollRunning.load(); ++pass) {
        PollStateFile(w, lastText);
        if (pass % kMasterCheckPasses == 0 && !MacProcessIsThisApp(g_MasterPid)) {
            if (g_TimelineDirty.exchange(false))
                PostEval(w, "if (window.onTimelineMasterGone) window.onTimelineMasterGone(); else window.tlCloseWindow('');");
            else
                PostToEditor(w, [] { WebviewTerminate(g_EditorView); });
            return;
        }
        std::this_thread::sleep_for(kPollPeriod);
    }
}

// False when another editor holds the lock (it has been brought to the front then).
bool TakeEditorLock() {
    g_LockFd = open(TimelineDataFilePath("timeline.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (g_LockFd < 0) return true;  // no lock file: run unlocked
    if (flock(g_LockFd, LOCK_EX | LOCK_NB) == 0) return true;
    if (int other = OpenTimelineEditorPid()) MacActivateProcess(other);
    close(g_LockFd);
    g_LockFd = -1;
    return false;
}

void ReleaseEditorFiles() {
    DeleteTimelineTransferFiles();
    const std::string pidPath = TimelineDataFilePath("timeline.pid");
    std::string recorded;
    // A newer editor may have replaced it: only our own id is removed.
    if (ReadTimelineFile(pidPath, recorded, kTimelinePidCap) && recorded == OwnPidText()) PlatformDeleteFile(pidPath);
    if (g_LockFd >= 0) close(g_LockFd);
    g_LockFd = -1;
}

void ShowEditorWindow(Webview* w) {
    WebviewSetTitle(w, "Pelmora - Timeline Editor");
    WebviewInit(w, kPageInitScript);
    int width = kDefaultWidth, height = kDefaultHeight;
    bool zoomed = false;
    std::string saved;
    if (ReadTimelineFile(TimelineDataFilePath("timeline-window.txt"), saved, kTimelineWindowCap))
        ParseTimelineWindowSize(saved, width, height, zoomed);
    const WindowHandle window = WebviewWindow(w);
    WebviewSetSize(w, width, height, WebviewHint::None);
    WebviewSetSize(w, kMinWidth, kMinHeight, WebviewHint::Min);
    MacSetUpTimelineWindow(window, width, height, zoomed, kMinWidth, kMinHeight);
    MacInstallCloseGuard(window, [w, window] {
        if (g_TimelineDirty.load()) {
            WebviewEval(w, "if (window.onTimelineCloseRequested) window.onTimelineCloseRequested();");
            return false;
        }
        SaveTimelineWindowSize(window);
        return true;
    });
}

void LoadEditorPage(Webview* w) {
    const std::string ui = MacResourceDir() + "/ui";
    const std::string page = ReadFile(ui + "/timeline.html");
    WebviewSetHtml(w, page.empty() ? std::string(kMissingPageHtml) : InlineVendorScripts(page, ui));
}

// After the page's web process ended: the page starts as on a first load and gets back the edits
// it kept, or hears that its unsaved edits were lost.
void ReloadEditorPage(Webview* w) {
    const bool dirty = g_TimelineDirty.load();
    g_EditsRecovery = !dirty ? EditsRecovery::kNone : g_KeptEdits.empty() ? EditsRecovery::kLost : EditsRecovery::kKept;
    // The new page has no edits until it restores the kept ones.
    if (g_EditsRecovery != EditsRecovery::kKept) g_TimelineDirty.store(false);
    // Pieces of a hand-over the ended page never finished belong to no document of the new one.
    ForgetKeepingEvents();
    LoadEditorPage(w);
}

void ShowEditorStopped(Webview* w) {
    g_TimelineDirty.store(false);
    ForgetKeptEdits();
    WebviewSetHtml(w, kEditorPageStoppedHtml);
}

}  // namespace

std::string JsonEscapeForScript(const std::string& text) { return PageSafeJson(JsonEscapeForBind(text)); }

std::string TimelineBindResult(bool ok, const std::string& message) {
    return std::string("{\"ok\":") + (ok ? "true" : "false") + ",\"message\":" + JsonEscapeForScript(message) + "}";
}

Webview* StartTimelineEditor(int masterPid) {
    g_MasterPid = masterPid;
    if (!TakeEditorLock()) return nullptr;
    // Cleared before the pid file names us: from then on the main process publishes its state
    // for this editor, and its first line must not be deleted.
    DeleteTimelineTransferFiles();
    WriteTimelineFileAtomic(TimelineDataFilePath("timeline.pid"), OwnPidText());
    ScanCustomThemes();
    ForgetKeptEdits();
    Webview* w = WebviewCreate();
    if (!w) {
        ReleaseEditorFiles();
        return nullptr;
    }
    g_EditorView = w;
    ShowEditorWindow(w);
    RegisterTimelineBindings(w);
    g_PollRunning.store(true);
    try {
        g_PollThread = std::thread(TimelinePollThread, w);
    } catch (const std::system_error&) {
        // Without the thread the editor still edits; it only misses the busy state.
        g_PollRunning.store(false);
    }
    KeepPageAlive(w, "Timeline Editor", [w] { ReloadEditorPage(w); }, [w] { ShowEditorStopped(w); });
    LoadEditorPage(w);
    return w;
}

void FinishTimelineEditor(Webview* w) {
    g_PollRunning.store(false);
    if (g_PollThread.joinable()) g_PollThread.join();
    ReleaseEditorFiles();
    g_EditorView = nullptr;
    WebviewDestroy(w);
}

void RunTimelineEditorWindow(int masterPid) {
    Webview* w = StartTimelineEditor(masterPid);
    if (!w) return;
    WebviewRun(w);
    FinishTimelineEditor(w);
}
