// Key codes and key names. The system names keys by Windows-style virtual-key codes (VkCode);
// the platform code keeps macOS virtual key codes as its internal key code. This is the one
// table between the two, the display names of keys, and the cache of the current keyboard
// layout's characters.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// macOS key code of vk; -1 when vk is negative, above 255 or has none. Lock-free, any thread.
int VkToMacKeyCode(int vk);
// VkCode of a macOS key code; 0 when negative, above 127 or has none. Left-hand modifier
// codes win (56 gives 160). Lock-free, any thread.
int MacKeyCodeToVk(int keyCode);
// Display name of vk (UTF-8, never empty). Letters, digits and punctuation are named by what
// they type on the current layout. Any thread: off the UI thread it reads the layout cache.
std::string MacKeyName(int vk);
// The same name, for the engine and the timeline export.
std::string GetKeyName(int vk);
// Fills the layout cache and refreshes it whenever the keyboard layout changes. Once, on the
// UI thread, at start-up.
void MacKeysWatchLayout();
bool MacIsCapsLockKey(int keyCode);
// Device-dependent modifier bit of the macOS key codes 54 to 62 (0x10 right Command ...
// 0x2000 right Control; Caps Lock 0); 0 for every other code.
uint64_t MacModifierDeviceMask(int keyCode);

// Platform primitives (platform/linux: the current XKB layout; platform/fake: a test layout).
// Text that the key of keyCode types at level 0 of the current layout group, as the layout
// gives it (not upper-cased); empty when it types none. UI thread only.
std::string MacLayoutKeyText(int keyCode);
// Calls onChange on the UI thread after every change of the keyboard layout. Once.
void MacWatchKeyboardLayout(std::function<void()> onChange);
