// Input synthesis. Portable rules live in platform/mac; the posting primitives are defined by
// platform/linux (XTest) or platform/fake (a recorder), chosen at link time.
// Every call may come from any thread after MacInputInit().
#pragma once

#include <cstdint>

// Fixed nonzero tag carried by every event this process synthesizes.
constexpr uint64_t kInjectedEventTag = 0x504C4D4F52410001ull;

void MacInputInit();
// button: 0 left, 1 right, other middle. Posts at the current pointer position.
void MacMouseButton(int button, bool down, int clickCount);
// Target in ScreenPoint (origin top-left of the primary screen, y down).
void MacMoveMouseTo(int x, int y);
void MacMoveMouseBy(int dx, int dy);
// Current pointer position, rounded; (0, 0) when it cannot be read.
void MacCursorPosition(int& x, int& y);
// Posts the press/release events named by Windows-style mouse flags.
void MacMouseFlags(uint64_t flags);
// Wheel delta, 120 per notch; positive turns away from the user.
void MacScroll(int delta);
// Windows-style virtual-key code; nothing when vk has no key code.
void MacKeyVk(int vk, bool down);

void PlatformMouseButtonUp(int button);
double PlatformDoubleClickSeconds();

// Names the calling thread (shortened to what the system allows) and gives it the
// latency-sensitive scheduling hint where one exists.
void PlatformNameCurrentThread(const char* name);
