// Playback of the current profile's macro on the "PLM playback" thread.
#pragma once

void PlaybackThread();
