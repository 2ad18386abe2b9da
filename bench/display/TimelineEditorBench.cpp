// The timeline editor's page at 100,000 and 1,000,000 events, driven in WebKit under Xvfb: from
// the export (the load file written) to the list drawn, each delete, retime and move on the
// track until the next frame is drawn, and a save from the click until the page says "Saved".
// Main process and editor share this one process: the real IPC server and export, the real
// editor window and ui/timeline.html (PLM_BENCH_ROOT names another source folder to measure).
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Before the X headers, whose None macro would clash with WebviewHint::None.
#include "app/Webview.h"
#include "BenchXServer.h"
#include "bench/TimelineMacro.h"
#include "engine/AppState.h"
#include "panels/MacIpc.h"
#include "timeline/TimelineEditor.h"
#include "timeline/TimelineFiles.h"

namespace {

constexpr int kEditSamples = 15;

std::mutex g_ReportMutex;
std::vector<std::pair<int64_t, std::string>> g_Reports;  // receipt time, text

// Each report of the page: its text (the call's arguments, brackets and quotes stripped).
void TakeReport(const std::string& args) {
    std::string text;
    for (char c : args)
        if (c != '[' && c != ']' && c != '"') text += c;
    if (text.rfind("page error", 0) == 0) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return;
    }
    std::lock_guard<std::mutex> lock(g_ReportMutex);
    g_Reports.emplace_back(bench::MonotonicNs(), text);
}

size_t ReportCount() {
    std::lock_guard<std::mutex> lock(g_ReportMutex);
    return g_Reports.size();
}

// Waits for report number index (0-based); false after timeoutMs.
bool AwaitReport(size_t index, int64_t timeoutMs, int64_t& at, std::string& text) {
    const int64_t end = bench::MonotonicNs() + timeoutMs * 1'000'000;
    while (bench::MonotonicNs() < end) {
        {
            std::lock_guard<std::mutex> lock(g_ReportMutex);
            if (g_Reports.size() > index) {
                at = g_Reports[index].first;
                text = g_Reports[index].second;
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

void Eval(Webview* w, const std::string& script) {
    WebviewDispatch(w, [w, script] { WebviewEval(w, script); });
}

// Page helpers: benchWait reports tag and the milliseconds since its call once test() holds
// and one more frame has been drawn; benchEdit does an edit and reports once it is drawn.
const char kProbe[] = R"JS(
window.addEventListener('error', (e) => benchReport('page error ' + e.message + ' line ' + e.lineno));
window.addEventListener('unhandledrejection', (e) => benchReport('page error ' + e.reason));
window.benchWait = function (tag, test) {
  const t0 = performance.now();
  (function check() {
    let v;
    try { v = test(); } catch (e) { v = 'error ' + e; }
    if (v) { requestAnimationFrame(() => setTimeout(() => benchReport(tag + ' ' + (performance.now() - t0).toFixed(2) + ' ' + v), 0)); return; }
    setTimeout(check, 2);
  })();
};
window.benchEdit = function (tag, action) {
  const t0 = performance.now();
  let r = '';
  try { r = action() || ''; } catch (e) { r = 'error ' + e; }
  const handled = performance.now() - t0;
  requestAnimationFrame(() => setTimeout(() => benchReport(tag + ' ' + (performance.now() - t0).toFixed(2) + ' ' + handled.toFixed(2) + ' ' + r), 0));
};
window.benchPointer = function (el, type, x, y) {
  el.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, composed: true, pointerId: 1,
    pointerType: 'mouse', isPrimary: true, button: 0, buttons: type === 'pointerup' ? 0 : 1, clientX: x, clientY: y }));
};
)JS";

const char kDelete[] = "() => { document.querySelector('#rows button').click(); }";
const char kRetime[] =
    "() => { const i = document.querySelectorAll('#rows input')[1]; i.value = String(parseFloat(i.value) + 0.0005);"
    " i.dispatchEvent(new Event('change', { bubbles: true })); }";
const char kMove[] =
    "() => { const m = document.querySelectorAll('#track span')[2]; const b = m.getBoundingClientRect();"
    " const x = b.left + b.width / 2, y = b.top + b.height / 2; benchPointer(m, 'pointerdown', x, y);"
    " benchPointer(m, 'pointermove', x + 3, y); benchPointer(m, 'pointerup', x + 3, y); }";

struct Figures {
    double exportMs = -1, shownMs = -1, clickShownMs = -1, saveMs = -1;
    std::vector<double> edits[3], handled[3];
    std::string saveText;
    size_t savedEvents = 0;
};

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

Figures MeasureSize(Webview* w, size_t n) {
    Figures f;
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles = {MacroProfile{kDefaultProfileName, "", bench::TimelineMacro(n)}};
        currentProfileIdx.store(0);
    }
    const std::string load = TimelineDataFilePath("timeline-load.txt");
    size_t next = ReportCount();
    const std::string count = std::to_string(n) + " events";
    const int64_t click = bench::MonotonicNs();
    Eval(w, "document.getElementById('btn-reload').click(); benchWait('shown', () => document.getElementById('title')"
            ".textContent.endsWith('" + count + "') && document.querySelectorAll('#rows input').length > 0"
            " && document.getElementById('message').textContent !== 'Loading the macro');");
    int64_t fileAt = 0;
    while (!fileAt && ReportCount() == next && bench::MonotonicNs() - click < 60'000'000'000)
        if (Exists(load)) fileAt = bench::MonotonicNs();
        else std::this_thread::sleep_for(std::chrono::microseconds(300));
    int64_t at = 0;
    std::string text;
    if (!AwaitReport(next++, 60000, at, text)) {
        std::fprintf(stderr, "%zu events: the list never showed\n", n);
            std::this_thread::sleep_for(std::chrono::seconds(1));
        return f;
    }
    f.clickShownMs = (at - click) / 1e6;
    if (fileAt) {
        f.exportMs = (fileAt - click) / 1e6;
        f.shownMs = (at - fileAt) / 1e6;
    }
    // Edits begin once the collector has had its turn at what the load left behind.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const char* actions[3] = {kDelete, kRetime, kMove};
    for (int i = 0; i < kEditSamples; ++i)
        for (int k = 0; k < 3; ++k) {
            Eval(w, std::string("benchEdit('edit', ") + actions[k] + ");");
            if (!AwaitReport(next++, 20000, at, text)) {
                std::fprintf(stderr, "%zu events: an edit never finished\n", n);
                return f;
            }
            if (text.find("error") != std::string::npos) std::fprintf(stderr, "edit: %s\n", text.c_str());
            double drawn = 0, done = 0;
            std::sscanf(text.c_str() + 5, "%lf %lf", &drawn, &done);
            f.edits[k].push_back(drawn);
            f.handled[k].push_back(done);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    const int64_t save = bench::MonotonicNs();
    Eval(w, "document.getElementById('btn-save').click(); benchWait('saved', () => { const m ="
            " document.getElementById('message'); return (m.classList.contains('error') || /^Saved/.test(m.textContent))"
            " && m.textContent; });");
    if (!AwaitReport(next++, 120000, at, text)) {
        std::fprintf(stderr, "%zu events: the save never finished\n", n);
        return f;
    }
    f.saveMs = (at - save) / 1e6;
    // "saved <ms> <the page's message>"
    const size_t gap = text.find(' ', 6);
    f.saveText = gap == std::string::npos ? text : text.substr(gap + 1);
    std::lock_guard<std::mutex> lock(profileMutex);
    f.savedEvents = profiles.empty() ? 0 : profiles[0].events.size();
    return f;
}

void Measure(Webview* w) {
    // The page loads the small start-up macro over IPC first.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    Eval(w, kProbe);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::printf("timeline editor page in WebKit (times to the next drawn frame)\n");
    for (size_t n : {size_t{100000}, size_t{1000000}}) {
        const Figures f = MeasureSize(w, n);
        std::printf("%zu events: export %.0f ms, then shown %.0f ms after the load file was written (%.0f ms from the click)\n",
                    n, f.exportMs, f.shownMs, f.clickShownMs);
        const char* names[3] = {"delete", "retime", "move on the track"};
        for (int k = 0; k < 3; ++k)
            std::printf("  %-18s drawn: p50 %7.2f ms, max %7.2f ms; of it the page's handler: p50 %6.2f ms, max %6.2f ms (%zu)\n",
                        names[k], bench::Percentile(f.edits[k], 50), bench::Percentile(f.edits[k], 100),
                        bench::Percentile(f.handled[k], 50), bench::Percentile(f.handled[k], 100), f.edits[k].size());
        std::printf("  save: %.0f ms from the click to \"%s\"; the profile holds %zu events\n", f.saveMs,
                    f.saveText.c_str(), f.savedEvents);
        std::fflush(stdout);
    }
    WebviewTerminate(w);
}

}  // namespace

int main(int argc, char** argv) {
    const char* root = std::getenv("PLM_BENCH_ROOT");
    const char* pageRoot = root && *root ? root : PLM_SOURCE_DIR;
    pid_t xvfb = -1;
    std::string home;
    if (!bench::StartAsTimelineEditor(argc, argv, "/tmp/plm-editor-bench-XXXXXX", pageRoot, xvfb, home)) return 1;
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles = {MacroProfile{kDefaultProfileName, "", bench::TimelineMacro(3)}};
        currentProfileIdx.store(0);
    }
    g_AppRunning.store(true);
    if (!MacStartIpcServer()) std::fputs("the IPC server did not start: nothing loads\n", stderr);
    Webview* w = StartTimelineEditor(static_cast<int>(getpid()));
    if (!w) {
        std::fputs("the editor did not start\n", stderr);
        return 1;
    }
    WebviewBind(w, "benchReport", [](const std::string& args) {
        TakeReport(args);
        return std::string();
    });
    std::thread measure(Measure, w);
    WebviewRun(w);
    measure.join();
    FinishTimelineEditor(w);
    g_AppRunning.store(false);
    MacStopIpcServer();
    bench::EndAsTimelineEditor(xvfb, home);
}
