// Placeholder: no own post is recorded yet. The capture layer replaces this.
#include "platform/linux/LinuxOwnEvents.h"

void LinuxNoteOwnPost(LinuxOwnEventKind, int) {}
bool LinuxTakeOwnEvent(LinuxOwnEventKind, int) { return false; }
