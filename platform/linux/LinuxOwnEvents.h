// Record of this process's own XTest posts, so capture can tell them from other clients'
// injected input (both arrive from the XTEST slave device). Thread-safe.
#pragma once

enum LinuxOwnEventKind { kOwnKeyPress, kOwnKeyRelease, kOwnButtonPress, kOwnButtonRelease, kOwnMotion };

// Called by the synthesis layer right before each XTest post. detail: X keycode or X button
// (0 for motion).
void LinuxNoteOwnPost(LinuxOwnEventKind kind, int detail);
// Called by capture for each raw event from the XTEST slave: true (and the record is consumed)
// when it matches one of our own recent posts.
bool LinuxTakeOwnEvent(LinuxOwnEventKind kind, int detail);
