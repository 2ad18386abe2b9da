// The timeline editor process ("--timeline <main pid>"): one window showing ui/timeline.html,
// its bindings, and the poll thread that follows the main process's busy state and notices the
// main process ending. RunTimelineEditorWindow (timeline/Timeline.h) is start, run loop, finish;
// the parts are separate so that tests can drive the bindings between them.
#pragma once

#include <string>

struct Webview;

// Takes the editor lock, clears the transfer files, writes "timeline.pid", opens the window with
// its bindings and page and starts the poll thread. Null when another editor runs (it was brought
// to the front) or the window could not be created; nothing is left to finish then. UI thread.
Webview* StartTimelineEditor(int masterPid);
// After the run loop: stops the poll thread, deletes the transfer files and our own pid file,
// releases the lock and destroys the window. UI thread.
void FinishTimelineEditor(Webview* w);

// {"ok":true|false,"message":"..."}, the message escaped for a page script.
std::string TimelineBindResult(bool ok, const std::string& message);
// A JSON string literal of text that is also safe inside a page script: '<' as \u003c.
std::string JsonEscapeForScript(const std::string& text);
