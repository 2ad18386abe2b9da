// Test double of input synthesis: every posted button, move, key and scroll is logged with its
// fields and a steady-clock time stamp, and MacCursorPosition answers a scripted cursor.
// Thread-safe; any thread may post while a test reads the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

enum class FakeInputKind { Button, MoveTo, MoveBy, Key, Scroll };

struct FakeInputEvent {
    FakeInputKind kind;
    int button = 0;      // Button: 0 left, 1 right, other middle
    bool down = false;   // Button, Key
    int clickCount = 0;  // Button
    int x = 0, y = 0;    // MoveTo: target; MoveBy: distance
    int vk = 0;          // Key
    int delta = 0;       // Scroll: 120 per notch
    int64_t timeNs = 0;  // steady clock, nanoseconds since its epoch
};

// Empties the log, clears the cursor script and puts the cursor at (0, 0).
void FakeInputReset();
// A copy of the log, oldest first.
std::vector<FakeInputEvent> FakeInputEvents();
size_t FakeInputEventCount();
// The cursor position; moves posted later change it as a real pointer would.
void FakeInputSetCursor(int x, int y);
// Positions that the next MacCursorPosition calls answer, one per call; afterwards the
// cursor stays at the last of them.
void FakeInputScriptCursor(std::vector<std::pair<int, int>> positions);
// Waits until done(log) holds or timeout passes; true when it held. done runs under the
// recorder's lock: keep it short and post nothing from it.
bool FakeInputWaitUntil(const std::function<bool(const std::vector<FakeInputEvent>&)>& done,
                        std::chrono::milliseconds timeout);
