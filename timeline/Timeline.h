// The timeline editor as the main process sees it. This build has no editor; the timeline
// subsystem replaces this file.
#pragma once

#include <string>

// Binding "openTimelineEditor": empty, or the JSON string "Couldn't open the Timeline Editor.".
std::string OpenTimelineEditorWindow(int masterPid);
// The "--timeline" run mode; returns when the editor has closed.
void RunTimelineEditorWindow(int masterPid);
