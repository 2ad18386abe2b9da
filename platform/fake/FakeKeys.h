// Test double of the keyboard layout: the test says what each macOS key code types.
#pragma once

#include <functional>
#include <string>

// Sets the layout: levelZeroText(keyCode) is the text that key types at level 0 (not
// upper-cased), empty for none. An empty function is a layout that types nothing. When the
// layout is being watched, the change notice runs at once on the calling thread.
void FakeSetKeyboardLayout(std::function<std::string(int keyCode)> levelZeroText);
// A US layout's level-0 text of the letters, digits and punctuation keys.
std::string FakeUsLayoutText(int keyCode);
