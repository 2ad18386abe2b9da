// A recording web view for headless tests.
#include "platform/fake/FakeWebview.h"

#include "platform/fake/FakePlatform.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

struct Webview {
    std::mutex mutex;
    std::condition_variable wake;
    std::string title;
    FakeWebviewSize size;
    std::vector<std::string> initScripts, html, evaluated, names;
    std::map<std::string, WebviewHandler> handlers;
    std::map<std::string, WebviewAsyncHandler> asyncHandlers;
    std::vector<FakeWebviewReturn> returns;
    std::deque<std::function<void()>> queue;
    std::function<void(const std::string&)> onPageProcessEnded;
    bool terminated = false;
    bool destroyed = false;
    // The window handle of the web view: a fake window, so the fake window operations apply.
    FakeWindow window;
};

namespace {

std::mutex g_FakeWebviewsMutex;
// Owns every web view of the process: they stay readable after WebviewDestroy and are freed at exit.
std::vector<std::unique_ptr<Webview>> g_FakeWebviews;
bool g_FailCreate = false;
std::function<void(Webview*)> g_OnNextRun;  // guarded by g_FakeWebviewsMutex

template <typename T>
T Locked(Webview* w, T Webview::*member) {
    std::lock_guard<std::mutex> lock(w->mutex);
    return w->*member;
}

bool TakeTask(Webview* w, std::function<void()>& task) {
    std::lock_guard<std::mutex> lock(w->mutex);
    if (w->queue.empty()) return false;
    task = std::move(w->queue.front());
    w->queue.pop_front();
    return true;
}

}  // namespace

Webview* WebviewCreate() {
    std::lock_guard<std::mutex> lock(g_FakeWebviewsMutex);
    if (g_FailCreate) return nullptr;
    g_FakeWebviews.push_back(std::make_unique<Webview>());
    return g_FakeWebviews.back().get();
}

void WebviewDestroy(Webview* w) {
    if (!w) return;
    std::lock_guard<std::mutex> lock(w->mutex);
    w->destroyed = true;
    w->queue.clear();
}

void* WebviewWindow(Webview* w) { return w ? &w->window : nullptr; }

void WebviewSetTitle(Webview* w, const std::string& title) {
    if (!w) return;
    std::lock_guard<std::mutex> lock(w->mutex);
    w->title = title;
}

void WebviewSetSize(Webview* w, int width, int height, WebviewHint hint) {
    if (!w) return;
    std::lock_guard<std::mutex> lock(w->mutex);
    w->size = {width, height, hint};
}

void WebviewInit(Webview* w, const std::string& js) {
    if (!w) return;
    std::lock_guard<std::mutex> lock(w->mutex);
    w->initScripts.push_back(js);
}

void WebviewSetHtml(Webview* w, const std::string& html) {
    if (!w) return;
    std::lock_guard<std::mutex> lock(w->mutex);
    w->html.push_back(html);
}

void WebviewEval(Webview* w, const std::string& js) {
    if (!w) return;
    std::lock_guard<std::mutex> lock(w->mutex);
    w->evaluated.push_back(js);
}

void WebviewDispatch(Webview* w, std::function<void()> task) {
    if (!w || !task) return;
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        if (w->destroyed) return;
        w->queue.push_back(std::move(task));
    }
    w->wake.notify_all();
}

void WebviewBind(Webview* w, const std::string& name, WebviewHandler handler) {
    if (!w || !handler) return;
    std::lock_guard<std::mutex> lock(w->mutex);
    if (w->handlers.count(name) || w->asyncHandlers.count(name)) return;
    w->names.push_back(name);
    w->handlers[name] = std::move(handler);
}

void WebviewBindAsync(Webview* w, const std::string& name, WebviewAsyncHandler handler) {
    if (!w || !handler) return;
    std::lock_guard<std::mutex> lock(w->mutex);
    if (w->handlers.count(name) || w->asyncHandlers.count(name)) return;
    w->names.push_back(name);
    w->asyncHandlers[name] = std::move(handler);
}

void WebviewOnPageProcessEnded(Webview* w, std::function<void(const std::string& reason)> onEnded) {
    if (!w) return;
    std::lock_guard<std::mutex> lock(w->mutex);
    w->onPageProcessEnded = std::move(onEnded);
}

void WebviewRun(Webview* w) {
    if (!w) return;
    std::function<void(Webview*)> onRun;
    {
        std::lock_guard<std::mutex> lock(g_FakeWebviewsMutex);
        onRun.swap(g_OnNextRun);
    }
    if (onRun) WebviewSafeCall("run hook", [&] { onRun(w); });
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(w->mutex);
            w->wake.wait(lock, [&] { return w->terminated || !w->queue.empty(); });
            if (w->terminated) return;
            task = std::move(w->queue.front());
            w->queue.pop_front();
        }
        WebviewSafeCall("dispatched task", task);
    }
}

void WebviewTerminate(Webview* w) {
    if (!w) return;
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        w->terminated = true;
    }
    w->wake.notify_all();
}

Webview* FakeWebviewLast() {
    std::lock_guard<std::mutex> lock(g_FakeWebviewsMutex);
    return g_FakeWebviews.empty() ? nullptr : g_FakeWebviews.back().get();
}

bool FakeWebviewDestroyed(Webview* w) { return Locked(w, &Webview::destroyed); }

void FakeWebviewFailCreate(bool fail) {
    std::lock_guard<std::mutex> lock(g_FakeWebviewsMutex);
    g_FailCreate = fail;
}

std::string FakeWebviewTitle(Webview* w) { return Locked(w, &Webview::title); }
FakeWebviewSize FakeWebviewLastSize(Webview* w) { return Locked(w, &Webview::size); }
std::vector<std::string> FakeWebviewInitScripts(Webview* w) { return Locked(w, &Webview::initScripts); }
std::vector<std::string> FakeWebviewHtml(Webview* w) { return Locked(w, &Webview::html); }
std::vector<std::string> FakeWebviewEvaluated(Webview* w) { return Locked(w, &Webview::evaluated); }
std::vector<std::string> FakeWebviewBindingNames(Webview* w) { return Locked(w, &Webview::names); }
std::vector<FakeWebviewReturn> FakeWebviewReturns(Webview* w) { return Locked(w, &Webview::returns); }
bool FakeWebviewTerminated(Webview* w) { return Locked(w, &Webview::terminated); }

bool FakeWebviewIsAsyncBinding(Webview* w, const std::string& name) {
    std::lock_guard<std::mutex> lock(w->mutex);
    return w->asyncHandlers.count(name) > 0;
}

std::optional<std::string> FakeWebviewCall(Webview* w, const std::string& name,
                                           const std::string& args) {
    WebviewHandler handler;
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        auto it = w->handlers.find(name);
        if (it == w->handlers.end()) return std::nullopt;
        handler = it->second;
    }
    std::string reply;
    if (!WebviewSafeCall(name.c_str(), [&] { reply = handler(args); })) return std::nullopt;
    return reply;
}

bool FakeWebviewCallAsync(Webview* w, const std::string& name, const std::string& args,
                          const std::string& id) {
    WebviewAsyncHandler handler;
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        auto it = w->asyncHandlers.find(name);
        if (it == w->asyncHandlers.end()) return false;
        handler = it->second;
    }
    auto answered = std::make_shared<std::once_flag>();
    WebviewResolve resolve = [w, id, answered](int status, const std::string& result) {
        std::call_once(*answered, [&] {
            WebviewDispatch(w, [w, id, status, result] {
                std::lock_guard<std::mutex> lock(w->mutex);
                w->returns.push_back({id, status, result});
            });
        });
    };
    if (!WebviewSafeCall(name.c_str(), [&] { handler(args, resolve); })) resolve(1, "");
    return true;
}

bool FakeWebviewEndPageProcess(Webview* w, const std::string& reason) {
    std::function<void(const std::string&)> onEnded = Locked(w, &Webview::onPageProcessEnded);
    if (!onEnded) return false;
    WebviewSafeCall("page process ended", [&] { onEnded(reason); });
    return true;
}

void FakeWebviewOnNextRun(std::function<void(Webview*)> task) {
    std::lock_guard<std::mutex> lock(g_FakeWebviewsMutex);
    g_OnNextRun = std::move(task);
}

std::size_t FakeWebviewRunPending(Webview* w) {
    std::size_t ran = 0;
    std::function<void()> task;
    while (TakeTask(w, task)) {
        WebviewSafeCall("dispatched task", task);
        ++ran;
    }
    return ran;
}

std::size_t FakeWebviewPendingCount(Webview* w) {
    std::lock_guard<std::mutex> lock(w->mutex);
    return w->queue.size();
}
