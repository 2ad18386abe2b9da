// The fixed table between macOS key codes and X keycodes (evdev keycodes, as every XKB
// keymap of an X server with the evdev rules uses). Lock-free, any thread.
#pragma once

// X keycode of a macOS key code; 0 when it has none.
int LinuxXKeycodeForMacKey(int keyCode);
// macOS key code of an X keycode; -1 when it has none.
int LinuxMacKeyForXKeycode(int xKeycode);
