// A thin layer over the webview library: one web-view window per handle.
// The real implementation (platform/linux/Webview.cpp) drives GTK and WebKitGTK; unit tests
// link a recording fake (platform/fake/Webview.cpp, inspected through FakeWebview.h).
#pragma once

#include <functional>
#include <string>

// An open web-view window. Created and destroyed on the UI thread; the pointer stays valid
// until WebviewDestroy.
struct Webview;

enum class WebviewHint { None = 0, Min = 1, Max = 2, Fixed = 3 };

// A synchronous binding: gets the call's arguments as the text of a JSON array and returns
// the reply: "" resolves the page's promise with undefined, any other text must be JSON and
// resolves with the parsed value (text that is not JSON rejects the promise). UI thread.
using WebviewHandler = std::function<std::string(const std::string& args)>;
// Answers an asynchronous call: status 0 resolves, any other rejects; result as for
// WebviewHandler. Callable once, from any thread.
using WebviewResolve = std::function<void(int status, const std::string& result)>;
// An asynchronous binding: called on the UI thread, answers later through resolve.
using WebviewAsyncHandler = std::function<void(const std::string& args, WebviewResolve resolve)>;

// A web view in a window of its own, without developer tools; nullptr on failure. Forces
// GDK's X11 backend and keeps GTK away from the process locale before the first one.
// UI thread (the thread that will call WebviewRun).
Webview* WebviewCreate();
// Closes the window and frees the handle and its bindings. UI thread; null does nothing.
void WebviewDestroy(Webview* w);

// The GtkWindow* of the web view, as an opaque window handle; nullptr for null.
void* WebviewWindow(Webview* w);
void WebviewSetTitle(Webview* w, const std::string& title);
// Size in pixels; the hint makes it the default, the minimum, the maximum or a fixed size.
void WebviewSetSize(Webview* w, int width, int height, WebviewHint hint);
// A script run at the start of every later page load, before the page's own scripts.
void WebviewInit(Webview* w, const std::string& js);
// Replaces the page by this HTML text (no base location: relative resources do not load).
void WebviewSetHtml(Webview* w, const std::string& html);
// Runs a script in the current page; no result. UI thread.
void WebviewEval(Webview* w, const std::string& js);
// Runs task on the UI thread in a later turn of its loop, in posting order. Any thread.
void WebviewDispatch(Webview* w, std::function<void()> task);

// Makes window.<name>(...) a page function returning a Promise. A second bind of a name
// keeps the first. Every handler is called through a wrapper that catches exceptions: a
// throwing handler rejects the page's call instead of ending the process.
void WebviewBind(Webview* w, const std::string& name, WebviewHandler handler);
void WebviewBindAsync(Webview* w, const std::string& name, WebviewAsyncHandler handler);

// Calls onEnded(reason) on the UI thread each time the web process that shows w's page ends
// (reason "crashed", "memory limit" or "ended"). The window keeps its last frame and takes no
// input until a page is loaded again. A later call replaces the handler. UI thread.
void WebviewOnPageProcessEnded(Webview* w, std::function<void(const std::string& reason)> onEnded);

// Runs the UI loop until WebviewTerminate. UI thread.
void WebviewRun(Webview* w);
// Makes WebviewRun return. Any thread.
void WebviewTerminate(Webview* w);

// Calls fn, catching and logging any exception (where names the caller). True when fn returned.
bool WebviewSafeCall(const char* where, const std::function<void()>& fn);
