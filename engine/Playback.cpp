// Placeholder until playback lands.
#include "engine/Playback.h"

void PlaybackThread() {}
