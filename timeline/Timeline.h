// The timeline editor as the main process sees it. This build has no editor; the timeline
// subsystem replaces this file.
#pragma once

#include <string>

// Binding "openTimelineEditor": empty, or the JSON string "Couldn't open the Timeline Editor.".
std::string OpenTimelineEditorWindow(int masterPid);
// The "--timeline" run mode; returns when the editor has closed.
void RunTimelineEditorWindow(int masterPid);

// IPC handlers of the editor's requests (main process, IPC server thread): the load request,
// the save announcement and the busy-state acknowledgement. Each argument is a nonce.
void HandleTimelineExport(const std::string& nonce);
void HandleTimelineApply(const std::string& nonce);
void MacHandleTimelineAck(const std::string& nonce);
