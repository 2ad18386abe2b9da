// The timeline editor: the main process's service (opening the editor, answering its load and
// save requests, taking its acknowledgements) and the editor's own run mode.
#pragma once

#include <string>

// Binding "openTimelineEditor" (UI thread): brings a running editor to the front, else starts
// one for masterPid. Empty, or the JSON string "Couldn't open the Timeline Editor.".
std::string OpenTimelineEditorWindow(int masterPid);
// The "--timeline" run mode; returns when the editor has closed.
void RunTimelineEditorWindow(int masterPid);

// IPC handlers of the editor's requests (main process, IPC server thread, one at a time).
// Export: snapshots the current profile and answers through "timeline-load.txt". Apply: reads
// "timeline-save.json", applies it to the exported profile when nothing changed since the load,
// and answers through "timeline-result.txt". Both ignore an argument that is not a nonce.
void HandleTimelineExport(const std::string& nonce);
void HandleTimelineApply(const std::string& nonce);
// Acknowledgement of a busy-state line: 1 to 10 decimal digits raise g_TimelineAckedSeq
// (never lowering it) and wake the publisher; anything else is ignored.
void MacHandleTimelineAck(const std::string& sequence);
