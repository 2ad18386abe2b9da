// Keyboard layout double: a function the test sets, US by default.
#include "platform/mac/MacKeys.h"

#include "platform/fake/FakeKeys.h"

#include <mutex>

namespace {

std::mutex g_FakeLayoutMutex;
std::function<std::string(int)> g_FakeLayout = FakeUsLayoutText;
std::function<void()> g_FakeOnChange;

}  // namespace

std::string FakeUsLayoutText(int keyCode) {
    // Index: macOS key code 0 to 50.
    static const char* const kUs[] = {
        "a", "s", "d", "f", "h", "g", "z", "x", "c", "v", "\xC2\xA7", "b", "q", "w", "e", "r", "y",
        "t", "1", "2", "3", "4", "6", "5", "=", "9", "7", "-", "8", "0", "]", "o", "u", "[", "i",
        "p", "\r", "l", "j", "'", "k", ";", "\\", ",", "/", "n", "m", ".", "\t", " ", "`",
    };
    if (keyCode < 0 || keyCode >= static_cast<int>(std::size(kUs))) return "";
    return kUs[keyCode];
}

void FakeSetKeyboardLayout(std::function<std::string(int)> levelZeroText) {
    std::function<void()> onChange;
    {
        std::lock_guard<std::mutex> lock(g_FakeLayoutMutex);
        g_FakeLayout = std::move(levelZeroText);
        onChange = g_FakeOnChange;
    }
    if (onChange) onChange();
}

std::string MacLayoutKeyText(int keyCode) {
    std::lock_guard<std::mutex> lock(g_FakeLayoutMutex);
    return g_FakeLayout ? g_FakeLayout(keyCode) : "";
}

void MacWatchKeyboardLayout(std::function<void()> onChange) {
    std::lock_guard<std::mutex> lock(g_FakeLayoutMutex);
    g_FakeOnChange = std::move(onChange);
}
