// Profile operations, event edits and the session autosave thread.
#pragma once

void SessionAutosaveThread();
