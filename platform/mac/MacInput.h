// Input synthesis. Portable rules live in platform/mac; the posting primitives are defined by
// platform/linux (XTest) or platform/fake (a recorder), chosen at link time.
// Every call may come from any thread after MacInputInit().
#pragma once

#include <atomic>
#include <cstdint>

// Fixed nonzero tag carried by every event this process synthesizes.
constexpr uint64_t kInjectedEventTag = 0x504C4D4F52410001ull;

void MacInputInit();
// button: 0 left, 1 right, other middle. Posts at the current pointer position.
void MacMouseButton(int button, bool down, int clickCount);
// A press and a release of button with the same click count, handed to the system as one
// post (on X: one flush), so a click costs one wake-up of the server instead of two.
void MacMouseClick(int button, int clickCount);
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

// Releases every key and button that this process's synthesis still holds down (X keeps
// them down after the client that pressed them has gone). The shut-down calls it once the
// engine threads have been joined.
void MacReleaseAllHeldInput();

// Synthesized mouse buttons now held: bit 1 left, 2 right, 4 other. Changed by synthesized
// presses and releases only (never by hardware buttons); pointer moves read it.
extern std::atomic<uint32_t> g_HeldButtons;

// Rules of the synthesis layer, on top of which the posting primitives are built. Pure
// unless noted; any thread.

// Bit of g_HeldButtons for a button index: 0 gives 1, 1 gives 2, every other index 4.
uint32_t MacHeldButtonBit(int button);
// The button whose drag a pointer move is while `held` is held (left, then right, then
// other: 0, 1 or 2); -1 for a plain move.
int MacDragButton(uint32_t held);

// g_HeldButtons-style bits of the buttons held after MacMouseFlags(flags) has posted its presses
// and releases, when `held` were held before.
uint32_t MacButtonsHeldAfterFlags(uint32_t held, uint64_t flags);

// Click counting of MacMouseFlags: the last press played from flags.
struct MacClickState {
    int lastButton = -1;
    int clickState = 1;
    int64_t lastDownNs = 0;  // MacClockNowNs() of that press
    double lastDownX = 0, lastDownY = 0;
};
// Click count of a press of button at nowNs and (x, y): one more than the last when it is
// the same button, less than 500 ms later and at most 4 points away on each axis, else 1.
// Records the press in state.
int MacPressClickCount(MacClickState& state, int button, int64_t nowNs, double x, double y);
// Click count of a release: the last press's count for its button, else 1.
int MacReleaseClickCount(const MacClickState& state, int button);

// One vertical wheel event: a multiple of 120 scrolls delta / 120 lines, any other delta
// scrolls delta pixels.
struct MacScrollAmount {
    bool lines;
    int value;
};
MacScrollAmount MacScrollUnits(int delta);
// Wheel notches for a pixel scroll on a wheel of 120 units per notch: adds pixels to
// pending and takes out the whole notches (positive: away from the user).
int MacTakeScrollNotches(int& pending, int pixels);

// Called by the posting primitives on every key press and release they post, so that
// MacReleaseAllHeldInput knows what is held. keyCode: macOS key code 0 to 127.
void MacNoteHeldKey(int keyCode, bool down);
