// The timeline editor's window and process rules that need no system: where its window goes and
// how a process is told to be a timeline editor.
#pragma once

#include <string>

#include "platform/mac/MacPlatform.h"

// The editor's frame on a screen whose visible area is visible: content w by h cut to the visible
// area (the height less the decoration), never below minW by minH, the frame centred there.
ScreenRect TimelineWindowFrame(const ScreenRect& visible, int decorationW, int decorationH, int w, int h,
                               int minW, int minH);
// A process's argument list as the kernel keeps it (arguments separated by NULs) names the
// timeline run mode: its second argument is "--timeline".
bool IsTimelineEditorCommandLine(const std::string& arguments);
// pid is a timeline editor process (of any program: pair it with MacProcessIsThisApp). Any thread.
bool MacProcessIsTimelineEditor(int pid);
