#include "timeline/Timeline.h"

#include "platform/mac/MacJson.h"

std::string OpenTimelineEditorWindow(int) { return BindMessage("Couldn't open the Timeline Editor."); }

void RunTimelineEditorWindow(int) {}

void HandleTimelineExport(const std::string&) {}

void HandleTimelineApply(const std::string&) {}

void MacHandleTimelineAck(const std::string&) {}
