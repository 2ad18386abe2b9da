// Test access to the recording web view of platform/fake: what was set, evaluated and bound,
// calls into the bindings as the page would make them, and the queue of dispatched tasks
// (run only when a test asks, or by WebviewRun until WebviewTerminate).
#pragma once

#include "app/Webview.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One answer delivered to the page: id of the call, status (0 resolved), result text.
struct FakeWebviewReturn {
    std::string id;
    int status = 0;
    std::string result;
};

// Fake web views stay readable after WebviewDestroy; they are freed when the process exits.
Webview* FakeWebviewLast();
bool FakeWebviewDestroyed(Webview* w);
// The next WebviewCreate calls answer nullptr while set.
void FakeWebviewFailCreate(bool fail);

std::string FakeWebviewTitle(Webview* w);
struct FakeWebviewSize {
    int width = 0;
    int height = 0;
    WebviewHint hint = WebviewHint::None;
};
FakeWebviewSize FakeWebviewLastSize(Webview* w);
std::vector<std::string> FakeWebviewInitScripts(Webview* w);
// Every WebviewSetHtml text, oldest first.
std::vector<std::string> FakeWebviewHtml(Webview* w);
// Every WebviewEval script, in evaluation order.
std::vector<std::string> FakeWebviewEvaluated(Webview* w);

// Bound names in the order of their bind calls.
std::vector<std::string> FakeWebviewBindingNames(Webview* w);
bool FakeWebviewIsAsyncBinding(Webview* w, const std::string& name);
// Calls a synchronous binding with args (a JSON array text) on the calling thread: its reply,
// or nullopt when the name is not bound synchronously or the handler threw.
std::optional<std::string> FakeWebviewCall(Webview* w, const std::string& name,
                                           const std::string& args = "[]");
// Calls an asynchronous binding; its answer appears in FakeWebviewReturns once the task the
// resolve dispatched has run. False when the name is not bound asynchronously.
bool FakeWebviewCallAsync(Webview* w, const std::string& name, const std::string& args,
                          const std::string& id);
std::vector<FakeWebviewReturn> FakeWebviewReturns(Webview* w);

// Ends the page's web process as a crash would: calls the WebviewOnPageProcessEnded handler
// with reason on the calling thread. False when none is installed.
bool FakeWebviewEndPageProcess(Webview* w, const std::string& reason = "crashed");

// The next WebviewRun, of any web view, runs task on its thread once before anything queued.
void FakeWebviewOnNextRun(std::function<void(Webview*)> task);
// Runs queued tasks (also those they queue) until the queue is empty; how many ran.
std::size_t FakeWebviewRunPending(Webview* w);
std::size_t FakeWebviewPendingCount(Webview* w);
bool FakeWebviewTerminated(Webview* w);
