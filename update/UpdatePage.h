// How update threads reach the main page: only while updates are not cancelled and the page's
// channel is open, tested under g_UpdateUiMutex together with the call that follows.
#pragma once

#include <functional>
#include <string>

// A JSON string literal for page script text, with '<' written as \u003c.
std::string ScriptJsonString(const std::string& text);
// Takes g_UpdateUiMutex; runs action and answers true when g_UpdateInstallCancel is clear and
// g_MasterEvalFn is set, else answers false. Any thread.
bool WithUpdatePage(const std::function<void()>& action);
// Posts script to the main page through WithUpdatePage; true when posted.
bool PostUpdateScript(const std::string& script);
