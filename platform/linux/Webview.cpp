// The web-view layer on the webview library (GTK 4 + WebKitGTK 6.0 build).
#include "app/Webview.h"

#include "app/WebviewApi.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <list>
#include <memory>
#include <mutex>
#include <set>

// What an asynchronous answer needs after the handler returned: the library handle, cleared
// when the web view is destroyed so a late resolve from another thread posts nothing.
struct WebviewShared {
    std::mutex mutex;
    webview_t raw = nullptr;
};

struct WebviewBinding {
    Webview* owner = nullptr;
    std::string name;
    WebviewHandler handler;
    WebviewAsyncHandler asyncHandler;
};

struct Webview {
    webview_t raw = nullptr;
    std::shared_ptr<WebviewShared> shared;
    std::list<std::unique_ptr<WebviewBinding>> bindings;
    std::set<std::string> names;
    std::function<void(const std::string&)> onPageProcessEnded;
    WebKitWebView* watchedView = nullptr;
    gulong terminatedHandler = 0;
};

namespace {

std::once_flag g_GtkSetupOnce;

void RunDispatched(webview_t, void* arg) {
    std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(arg));
    WebviewSafeCall("dispatched task", *task);
}

// webview_return may be called from any thread: it escapes the result (a large skin piece takes
// a while) on the calling thread and posts only the page's evaluation to the UI thread.
void PostReturn(const std::shared_ptr<WebviewShared>& shared, const std::string& id, int status,
                const std::string& result) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->raw) webview_return(shared->raw, id.c_str(), status, result.c_str());
}

void OnCall(const char* id, const char* req, void* arg) {
    auto* binding = static_cast<WebviewBinding*>(arg);
    Webview* w = binding->owner;
    const std::string callId = id ? id : "";
    const std::string args = req ? req : "[]";
    if (binding->handler) {
        std::string reply;
        bool ok = WebviewSafeCall(binding->name.c_str(), [&] { reply = binding->handler(args); });
        webview_return(w->raw, callId.c_str(), ok ? 0 : 1, ok ? reply.c_str() : "");
        return;
    }
    // Asynchronous: the answer may come from any thread.
    auto answered = std::make_shared<std::once_flag>();
    std::shared_ptr<WebviewShared> shared = w->shared;
    WebviewResolve resolve = [shared, callId, answered](int status, const std::string& result) {
        std::call_once(*answered, [&] { PostReturn(shared, callId, status, result); });
    };
    if (!WebviewSafeCall(binding->name.c_str(), [&] { binding->asyncHandler(args, resolve); }))
        resolve(1, "");
}

void AddBinding(Webview* w, const std::string& name, WebviewHandler handler,
                WebviewAsyncHandler asyncHandler) {
    if (!w || !w->names.insert(name).second) return;
    auto binding = std::make_unique<WebviewBinding>();
    binding->owner = w;
    binding->name = name;
    binding->handler = std::move(handler);
    binding->asyncHandler = std::move(asyncHandler);
    if (webview_bind(w->raw, name.c_str(), OnCall, binding.get()) == WEBVIEW_ERROR_OK)
        w->bindings.push_back(std::move(binding));
    else
        w->names.erase(name);
}

void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<Webview*>(data);
    if (!w->onPageProcessEnded) return;
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                                                                           : "ended";
    const std::function<void(const std::string&)> onEnded = w->onPageProcessEnded;
    WebviewSafeCall("page process ended", [&] { onEnded(why); });
}

}  // namespace

Webview* WebviewCreate() {
    // webview_create initialises GTK itself: the backend and locale choices must come first.
    std::call_once(g_GtkSetupOnce, [] {
        gdk_set_allowed_backends("x11");
        gtk_disable_setlocale();
    });
    webview_t raw = webview_create(0, nullptr);
    if (!raw) return nullptr;
    auto* w = new Webview;
    w->raw = raw;
    w->shared = std::make_shared<WebviewShared>();
    w->shared->raw = raw;
    return w;
}

void WebviewDestroy(Webview* w) {
    if (!w) return;
    {
        std::lock_guard<std::mutex> lock(w->shared->mutex);
        w->shared->raw = nullptr;
    }
    // The view may outlive the handle (GTK holds references): it must not call back into it.
    if (w->watchedView) g_signal_handler_disconnect(w->watchedView, w->terminatedHandler);
    webview_destroy(w->raw);
    delete w;
}

void* WebviewWindow(Webview* w) { return w ? webview_get_window(w->raw) : nullptr; }

void WebviewSetTitle(Webview* w, const std::string& title) {
    if (w) webview_set_title(w->raw, title.c_str());
}

void WebviewSetSize(Webview* w, int width, int height, WebviewHint hint) {
    if (w) webview_set_size(w->raw, width, height, static_cast<webview_hint_t>(hint));
}

void WebviewInit(Webview* w, const std::string& js) {
    if (w) webview_init(w->raw, js.c_str());
}

void WebviewSetHtml(Webview* w, const std::string& html) {
    if (w) webview_set_html(w->raw, html.c_str());
}

void WebviewEval(Webview* w, const std::string& js) {
    if (w) webview_eval(w->raw, js.c_str());
}

void WebviewDispatch(Webview* w, std::function<void()> task) {
    if (!w || !task) return;
    auto* heap = new std::function<void()>(std::move(task));
    if (webview_dispatch(w->raw, RunDispatched, heap) != WEBVIEW_ERROR_OK) delete heap;
}

void WebviewBind(Webview* w, const std::string& name, WebviewHandler handler) {
    if (handler) AddBinding(w, name, std::move(handler), nullptr);
}

void WebviewBindAsync(Webview* w, const std::string& name, WebviewAsyncHandler handler) {
    if (handler) AddBinding(w, name, nullptr, std::move(handler));
}

void WebviewOnPageProcessEnded(Webview* w, std::function<void(const std::string& reason)> onEnded) {
    if (!w) return;
    w->onPageProcessEnded = std::move(onEnded);
    if (w->watchedView) return;
    auto* view = static_cast<WebKitWebView*>(webview_get_native_handle(w->raw, WEBVIEW_NATIVE_HANDLE_KIND_BROWSER_CONTROLLER));
    if (!view) return;
    w->terminatedHandler = g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), w);
    w->watchedView = view;
}

void WebviewRun(Webview* w) {
    if (w) webview_run(w->raw);
}

void WebviewTerminate(Webview* w) {
    if (w) webview_terminate(w->raw);
}
