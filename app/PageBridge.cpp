#include "app/PageBridge.h"

#include "app/Webview.h"

std::function<void(const std::string&)> g_MasterEvalFn;
std::mutex g_MasterEvalMutex;
std::atomic<bool> g_MainPageReady{false};

namespace {

bool MainEvalChannelOpen() {
    std::lock_guard<std::mutex> lock(g_MasterEvalMutex);
    return static_cast<bool>(g_MasterEvalFn);
}

}  // namespace

void PostScriptToMainPage(const std::string& script) {
    std::lock_guard<std::mutex> lock(g_MasterEvalMutex);
    if (g_MasterEvalFn) g_MasterEvalFn(script);
}

void OpenMainEvalChannel(Webview* w) {
    std::lock_guard<std::mutex> lock(g_MasterEvalMutex);
    g_MasterEvalFn = [w](const std::string& script) {
        WebviewDispatch(w, [w, script] {
            // The channel may have closed while this task waited in the queue; the web view
            // is destroyed right after the close, so evaluate nothing then. The lock is not
            // held during the evaluation: the close also runs on this thread.
            if (MainEvalChannelOpen()) WebviewEval(w, script);
        });
    };
}

void CloseMainEvalChannel() {
    std::lock_guard<std::mutex> lock(g_MasterEvalMutex);
    g_MasterEvalFn = nullptr;
}
