// Placeholder until the profile operations land.
#include "engine/Profiles.h"

void SessionAutosaveThread() {}
