// The capture source on X11: XInput 2 raw events on the root window, read on the tap thread's
// own connection, turned into TapEvents for TapCallback. Swallowing needs passive grabs in
// sync mode: a grabbed press freezes its device until we replay it (pass) or let it go
// asynchronously (swallow; the grab then holds the release and any repeats).
#include "platform/mac/MacInputTap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "platform/linux/LinuxKeycodes.h"
#include "platform/linux/LinuxOwnEvents.h"
#include "platform/linux/LinuxScreenOrigin.h"
#include "platform/linux/LinuxServerClock.h"
#include "platform/mac/MacInput.h"
#include "platform/mac/MacKeys.h"

namespace {

// Everything below is touched only by the tap thread once it runs (start and stop hand the
// connection over with the thread).
Display* g_TapDisplay = nullptr;
std::thread g_TapThread;
int g_XiOpcode = 0;
int g_RandrEventBase = 0;
bool g_HasRandr = false;
std::set<int> g_XtestDevices;
std::vector<int> g_MasterKeyboards, g_MasterPointers;
int g_PrimaryX = 0, g_PrimaryY = 0;
int g_LastPointerX = 0, g_LastPointerY = 0;
uint64_t g_HeldModifiers = 0;
ServerClock g_ServerClock;  // tap thread

// Wakes the tap thread to stop or to follow changed hotkey settings. Made by the first start
// and kept for the process, so a waker on another thread never writes to a closed descriptor.
std::atomic<int> g_TapWakeFd{-1};

void WakeTapThread() {
    const int fd = g_TapWakeFd.load();
    if (fd < 0) return;
    const uint64_t one = 1;
    ssize_t ignored = write(fd, &one, sizeof one);  // non-blocking: a full counter is a pending wake
    (void)ignored;
}

void DrainTapWakes() {
    uint64_t count = 0;
    ssize_t ignored = read(g_TapWakeFd.load(), &count, sizeof count);
    (void)ignored;
}

// --- X errors -------------------------------------------------------------------------------

// Xlib's error handler is process-wide and other threads swap it too, so ours is never taken
// out again: it counts the errors of the tap's connection and hands every other error to the
// handler it replaced.
int (*g_PreviousErrorHandler)(Display*, XErrorEvent*) = nullptr;
int g_TrappedErrors = 0;

int TrapError(Display* display, XErrorEvent* error) {
    if (display == g_TapDisplay) {
        ++g_TrappedErrors;
        return 0;
    }
    return g_PreviousErrorHandler ? g_PreviousErrorHandler(display, error) : 0;
}

// Collects the errors of the tap connection's requests made while it lives (tap thread).
class ErrorTrap {
public:
    ErrorTrap() {
        XSync(g_TapDisplay, False);
        auto previous = XSetErrorHandler(TrapError);
        if (previous != TrapError) g_PreviousErrorHandler = previous;
        g_TrappedErrors = 0;
    }
    ~ErrorTrap() { XSync(g_TapDisplay, False); }
    int Errors() {
        XSync(g_TapDisplay, False);
        return g_TrappedErrors;
    }
};

// --- devices and screens --------------------------------------------------------------------

// Input injected through XTEST (ours and other clients') comes from the XTEST slave devices.
// Grabs name the master devices one by one: the server does not replay a key press to the
// focus window under a grab made for all master devices at once.
void RefreshDevices() {
    g_XtestDevices.clear();
    g_MasterKeyboards.clear();
    g_MasterPointers.clear();
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(g_TapDisplay, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        std::string name = devices[i].name ? devices[i].name : "";
        bool slave = devices[i].use == XISlavePointer || devices[i].use == XISlaveKeyboard;
        if (slave && name.find("XTEST") != std::string::npos) g_XtestDevices.insert(devices[i].deviceid);
        if (devices[i].use == XIMasterKeyboard) g_MasterKeyboards.push_back(devices[i].deviceid);
        if (devices[i].use == XIMasterPointer) g_MasterPointers.push_back(devices[i].deviceid);
    }
    if (devices) XIFreeDeviceInfo(devices);
}

void RefreshPrimaryOrigin() {
    g_PrimaryX = g_PrimaryY = 0;
    if (g_HasRandr) LinuxScreenOrigin(g_TapDisplay, g_PrimaryX, g_PrimaryY);
}

// The pointer in root coordinates; false when it is on another screen.
bool QueryPointer(int& x, int& y) {
    Window root, child;
    int winX, winY;
    unsigned int mask;
    return XQueryPointer(g_TapDisplay, DefaultRootWindow(g_TapDisplay), &root, &child, &x, &y, &winX, &winY,
                         &mask) == True;
}

// --- grabs ----------------------------------------------------------------------------------

// The engine settings the grabs follow; re-grabbed whenever they change.
struct GrabInputs {
    std::array<int32_t, 5> hotkeys{};
    bool hotkeysEnabled = false;
    int32_t reassign = 0;
    bool picking = false;
    bool operator==(const GrabInputs&) const = default;
};

GrabInputs CurrentGrabInputs() {
    GrabInputs in;
    in.hotkeys = {vkRecord.load(), vkPlay.load(), vkAutoClicker.load(), vkKeySpamHotkey.load(), vkUnlock.load()};
    in.hotkeysEnabled = g_HotkeysEnabled.load();
    in.reassign = currentReassign.load();
    in.picking = isPickingLocation.load();
    return in;
}

int XButtonOfMouseVk(int vk) {
    switch (vk) {
        case 1: return 1;
        case 2: return 3;
        case 4: return 2;
        case 5: return 8;
        case 6: return 9;
        default: return 0;
    }
}

struct GrabSet {
    std::set<int> keycodes;
    std::set<int> buttons;
};

GrabSet WantedGrabs(const GrabInputs& in) {
    GrabSet want;
    if (in.picking) want.buttons.insert({1, 2, 3});
    if (in.reassign != 0) {
        for (int xk = 8; xk < 256; ++xk) {
            int mac = LinuxMacKeyForXKeycode(xk);
            if (mac >= 0 && MacKeyCodeToVk(mac) != 0) want.keycodes.insert(xk);
        }
        if (in.reassign != 5) {
            want.buttons.insert({2, 3, 8, 9});
            if (in.reassign != 6) want.buttons.insert(1);
        }
    }
    if (in.hotkeysEnabled) {
        for (int vk : in.hotkeys) {
            if (int button = XButtonOfMouseVk(vk)) {
                want.buttons.insert(button);
                continue;
            }
            int mac = VkToMacKeyCode(vk);
            int xk = mac >= 0 ? LinuxXKeycodeForMacKey(mac) : 0;
            if (xk > 0) want.keycodes.insert(xk);
        }
    }
    return want;
}

GrabInputs g_GrabbedFor;
bool g_GrabsApplied = false;
GrabSet g_Held;  // the grabs we hold (refused ones are left out)
struct DeviceGrab {
    int device;
    int detail;
    bool key;
};
std::vector<DeviceGrab> g_DeviceGrabs;

// While a grab of ours is active the server gives raw events to us only through the grab:
// its mask asks for them, so the tap keeps seeing everything that happens meanwhile.
void SetGrabMask(unsigned char* bits, bool keys) {
    if (keys) {
        XISetMask(bits, XI_KeyPress);
        XISetMask(bits, XI_KeyRelease);
    } else {
        XISetMask(bits, XI_ButtonPress);
        XISetMask(bits, XI_ButtonRelease);
    }
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XISetMask(bits, XI_RawMotion);
}

void ReleaseGrabs() {
    Window root = DefaultRootWindow(g_TapDisplay);
    XIGrabModifiers any{static_cast<int>(XIAnyModifier), 0};
    ErrorTrap trap;
    for (const DeviceGrab& g : g_DeviceGrabs) {
        if (g.key) XIUngrabKeycode(g_TapDisplay, g.device, g.detail, root, 1, &any);
        else XIUngrabButton(g_TapDisplay, g.device, g.detail, root, 1, &any);
    }
    g_DeviceGrabs.clear();
    g_Held = {};
}

// A grab another client holds is refused: that key still works, only unswallowed.
void TakeGrabs(const GrabSet& want) {
    Window root = DefaultRootWindow(g_TapDisplay);
    unsigned char keyBits[XIMaskLen(XI_LASTEVENT)] = {0};
    unsigned char buttonBits[XIMaskLen(XI_LASTEVENT)] = {0};
    SetGrabMask(keyBits, true);
    SetGrabMask(buttonBits, false);
    XIEventMask keyMask{XIAllMasterDevices, sizeof(keyBits), keyBits};
    XIEventMask buttonMask{XIAllMasterDevices, sizeof(buttonBits), buttonBits};
    for (int xk : want.keycodes) {
        for (int device : g_MasterKeyboards) {
            XIGrabModifiers any{static_cast<int>(XIAnyModifier), 0};
            ErrorTrap trap;
            int failed = XIGrabKeycode(g_TapDisplay, device, xk, root, XIGrabModeSync, XIGrabModeAsync, False,
                                       &keyMask, 1, &any);
            if (trap.Errors() != 0) continue;
            g_DeviceGrabs.push_back({device, xk, true});  // a refused modifier still needs the ungrab
            if (failed == 0) g_Held.keycodes.insert(xk);
        }
    }
    for (int b : want.buttons) {
        for (int device : g_MasterPointers) {
            XIGrabModifiers any{static_cast<int>(XIAnyModifier), 0};
            ErrorTrap trap;
            int failed = XIGrabButton(g_TapDisplay, device, b, root, None, XIGrabModeSync, XIGrabModeAsync, False,
                                      &buttonMask, 1, &any);
            if (trap.Errors() != 0) continue;
            g_DeviceGrabs.push_back({device, b, false});
            if (failed == 0) g_Held.buttons.insert(b);
        }
    }
}

void UpdateGrabs() {
    GrabInputs now = CurrentGrabInputs();
    if (g_GrabsApplied && now == g_GrabbedFor) return;
    ReleaseGrabs();
    TakeGrabs(WantedGrabs(now));
    g_GrabbedFor = now;
    g_GrabsApplied = true;
}

// --- verdicts of grabbed presses ------------------------------------------------------------

// The raw event of a press comes before the grabbed device event of the same press (same
// server time); the verdict taken at the raw event is applied when the device event arrives.
struct Verdict {
    bool key;
    int detail;
    Time time;
    bool swallow;
    bool ungrab;  // the grab ends with the swallowed press: what follows reaches the applications
};
std::vector<Verdict> g_Verdicts;

void NoteVerdict(bool key, int detail, Time time, bool swallow, const TapEvent& press) {
    if (g_Verdicts.size() > 64) g_Verdicts.erase(g_Verdicts.begin());
    // A swallowed press ends its grab, unless it is Caps Lock (its release says nothing). While a
    // grab is active the server sends it every input of that master device, our own XTest posts
    // included: a hotkey held in hold mode would otherwise swallow the keys it spams. The hotkey's
    // own release then reaches the focused application, a release without its press.
    bool capsLock = key && press.type == kTapFlagsChanged && MacIsCapsLockKey(static_cast<int>(press.keyCode));
    g_Verdicts.push_back({key, detail, time, swallow, swallow && !capsLock});
}

// No verdict noted: pass.
Verdict TakeVerdict(bool key, int detail, Time time) {
    for (auto it = g_Verdicts.begin(); it != g_Verdicts.end(); ++it) {
        if (it->key == key && it->detail == detail && it->time == time) {
            Verdict verdict = *it;
            g_Verdicts.erase(it);
            return verdict;
        }
    }
    return Verdict{key, detail, time, false, false};
}

// A frozen device holds all input: the verdict goes out before anything else happens. Presses
// under an active grab are not frozen; allowing events then changes nothing. A swallowed press
// ends its grab: the device thaws without the press being replayed, and the events queued
// behind it (the release first) reach the applications as if the press had never been grabbed.
void OnGrabbedPress(const XIDeviceEvent* event, bool key) {
    Verdict verdict = TakeVerdict(key, event->detail, event->time);
    if (key && (event->flags & XIKeyRepeat) && !verdict.swallow) {
        // Auto-repeats have no raw event: a repeat of a hotkey whose press was swallowed is
        // swallowed too.
        TapEvent repeat;
        repeat.type = kTapKeyDown;
        repeat.keyCode = LinuxMacKeyForXKeycode(event->detail);
        if (repeat.keyCode >= 0 && TapConsumesUntilRelease(repeat)) verdict.swallow = verdict.ungrab = true;
    }
    if (verdict.ungrab) XIUngrabDevice(g_TapDisplay, event->deviceid, event->time);
    else XIAllowEvents(g_TapDisplay, event->deviceid, verdict.swallow ? XIAsyncDevice : XIReplayDevice, event->time);
    XFlush(g_TapDisplay);
}

// --- raw events -----------------------------------------------------------------------------

// When the event happened, on the steady clock.
int64_t EventTimeNs(const XIRawEvent* raw) {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    return ServerClockToSteadyNs(g_ServerClock, static_cast<uint32_t>(raw->time), now);
}

bool IsOwnPost(const XIRawEvent* raw, LinuxOwnEventKind kind, int detail) {
    if (g_XtestDevices.count(raw->sourceid) == 0) return false;
    return LinuxTakeOwnEvent(kind, detail);
}

void PointerEvent(TapEvent& e) {
    int x = g_LastPointerX, y = g_LastPointerY;
    QueryPointer(x, y);
    e.x = x - g_PrimaryX;
    e.y = y - g_PrimaryY;
}

void OnRawKey(const XIRawEvent* raw, bool press) {
    bool own = IsOwnPost(raw, press ? kOwnKeyPress : kOwnKeyRelease, raw->detail);
    int mac = LinuxMacKeyForXKeycode(raw->detail);
    if (mac < 0) return;
    TapEvent e;
    e.keyCode = mac;
    e.userData = own ? kInjectedEventTag : 0;
    e.timeNs = EventTimeNs(raw);
    uint64_t bit = MacModifierDeviceMask(mac);
    if (MacIsCapsLockKey(mac)) {
        // One flags-changed event per press of Caps Lock, as the tap expects; the release
        // tells nothing more.
        if (!press) return;
        e.type = kTapFlagsChanged;
    } else if (bit != 0) {
        g_HeldModifiers = press ? (g_HeldModifiers | bit) : (g_HeldModifiers & ~bit);
        e.type = kTapFlagsChanged;
        e.flags = g_HeldModifiers;
    } else {
        e.type = press ? kTapKeyDown : kTapKeyUp;
    }
    bool swallow = TapCallback(e);
    if (press && g_Held.keycodes.count(raw->detail)) NoteVerdict(true, raw->detail, raw->time, swallow, e);
}

void OnRawButton(const XIRawEvent* raw, bool press) {
    int button = raw->detail;
    bool own = IsOwnPost(raw, press ? kOwnButtonPress : kOwnButtonRelease, button);
    TapEvent e;
    e.userData = own ? kInjectedEventTag : 0;
    e.timeNs = EventTimeNs(raw);
    switch (button) {
        case 1: e.type = press ? kTapLeftMouseDown : kTapLeftMouseUp; break;
        case 3: e.type = press ? kTapRightMouseDown : kTapRightMouseUp; break;
        case 4:
        case 5:
            // Each wheel notch is a press and release of button 4 (away) or 5 (toward).
            if (!press) return;
            e.type = kTapScrollWheel;
            e.scrollLines = button == 4 ? 1 : -1;
            TapCallback(e);
            return;
        case 6:
        case 7:
            return;  // horizontal wheel: never recorded
        default:
            e.type = press ? kTapOtherMouseDown : kTapOtherMouseUp;
            e.buttonNumber = button == 2 ? 2 : button == 8 ? 3 : button == 9 ? 4 : button;
            break;
    }
    PointerEvent(e);
    bool swallow = TapCallback(e);
    if (press && g_Held.buttons.count(button)) NoteVerdict(false, button, raw->time, swallow, e);
}

void OnRawMotion(const XIRawEvent* raw) {
    bool own = IsOwnPost(raw, kOwnMotion, 0);
    int x = g_LastPointerX, y = g_LastPointerY;
    if (!QueryPointer(x, y)) return;
    TapEvent e;
    e.type = kTapMouseMoved;
    e.x = x - g_PrimaryX;
    e.y = y - g_PrimaryY;
    e.deltaX = x - g_LastPointerX;
    e.deltaY = y - g_LastPointerY;
    e.userData = own ? kInjectedEventTag : 0;
    e.timeNs = EventTimeNs(raw);
    g_LastPointerX = x;
    g_LastPointerY = y;
    TapCallback(e);
}

void HandleEvent(XEvent& event) {
    if (g_HasRandr && event.type == g_RandrEventBase + RRScreenChangeNotify) {
        XRRUpdateConfiguration(&event);
        RefreshPrimaryOrigin();
        return;
    }
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != g_XiOpcode) return;
    if (!XGetEventData(g_TapDisplay, cookie)) return;
    switch (cookie->evtype) {
        case XI_KeyPress: OnGrabbedPress(static_cast<XIDeviceEvent*>(cookie->data), true); break;
        case XI_ButtonPress: OnGrabbedPress(static_cast<XIDeviceEvent*>(cookie->data), false); break;
        case XI_RawKeyPress: OnRawKey(static_cast<XIRawEvent*>(cookie->data), true); break;
        case XI_RawKeyRelease: OnRawKey(static_cast<XIRawEvent*>(cookie->data), false); break;
        case XI_RawButtonPress: OnRawButton(static_cast<XIRawEvent*>(cookie->data), true); break;
        case XI_RawButtonRelease: OnRawButton(static_cast<XIRawEvent*>(cookie->data), false); break;
        case XI_RawMotion: OnRawMotion(static_cast<XIRawEvent*>(cookie->data)); break;
        case XI_HierarchyChanged:
            RefreshDevices();
            g_GrabsApplied = false;  // grabs follow the master devices
            break;
        default: break;
    }
    XFreeEventData(g_TapDisplay, cookie);
}

void SelectRawEvents() {
    Window root = DefaultRootWindow(g_TapDisplay);
    unsigned char rawBits[XIMaskLen(XI_LASTEVENT)] = {0};
    XISetMask(rawBits, XI_RawKeyPress);
    XISetMask(rawBits, XI_RawKeyRelease);
    XISetMask(rawBits, XI_RawButtonPress);
    XISetMask(rawBits, XI_RawButtonRelease);
    XISetMask(rawBits, XI_RawMotion);
    unsigned char hierarchyBits[XIMaskLen(XI_LASTEVENT)] = {0};
    XISetMask(hierarchyBits, XI_HierarchyChanged);
    XIEventMask masks[2] = {{XIAllMasterDevices, sizeof(rawBits), rawBits},
                            {XIAllDevices, sizeof(hierarchyBits), hierarchyBits}};
    XISelectEvents(g_TapDisplay, root, masks, 2);
    if (g_HasRandr) XRRSelectInput(g_TapDisplay, root, RRScreenChangeNotifyMask);
}

void TapThread(std::promise<void>* running) {
    PlatformNameCurrentThread("PLM input tap");
    SelectRawEvents();
    RefreshDevices();
    RefreshPrimaryOrigin();
    QueryPointer(g_LastPointerX, g_LastPointerY);
    UpdateGrabs();
    XSync(g_TapDisplay, False);
    running->set_value();

    // Event-driven: the thread sleeps until X has input for it or a waker asks it to stop or
    // to follow changed hotkey settings. XPending flushes our requests and leaves Xlib's queue
    // empty before the wait, so nothing already read sits unhandled while we sleep.
    pollfd fds[2] = {{ConnectionNumber(g_TapDisplay), POLLIN, 0}, {g_TapWakeFd.load(), POLLIN, 0}};
    while (g_TapRunning.load()) {
        UpdateGrabs();
        while (XPending(g_TapDisplay) > 0) {
            XEvent event;
            XNextEvent(g_TapDisplay, &event);
            HandleEvent(event);
            if (!g_TapRunning.load()) break;
        }
        if (!g_TapRunning.load()) break;
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) DrainTapWakes();
    }
    ReleaseGrabs();
    XSync(g_TapDisplay, False);
}

}  // namespace

bool MacStartInputTap() {
    if (g_TapRunning.load()) return true;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    int event = 0, error = 0;
    int major = 2, minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &g_XiOpcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
        XCloseDisplay(display);
        return false;
    }
    int randrError = 0;
    g_HasRandr = XRRQueryExtension(display, &g_RandrEventBase, &randrError) == True;
    if (g_TapWakeFd.load() < 0) g_TapWakeFd.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (g_TapWakeFd.load() < 0) {
        XCloseDisplay(display);
        return false;
    }
    DrainTapWakes();
    fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
    g_TapDisplay = display;
    g_GrabsApplied = false;
    g_Held = {};
    g_DeviceGrabs.clear();
    g_ServerClock = {};
    g_Verdicts.clear();
    g_HeldModifiers = 0;

    g_TapRunning.store(true);
    std::promise<void> running;
    std::future<void> started = running.get_future();
    g_TapThread = std::thread(TapThread, &running);
    started.wait();
    return true;
}

void MacStopInputTap() {
    if (!g_TapRunning.exchange(false)) return;
    WakeTapThread();
    if (g_TapThread.joinable()) g_TapThread.join();
    XCloseDisplay(g_TapDisplay);
    g_TapDisplay = nullptr;
}

void MacInputTapHotkeySettingsChanged() { WakeTapThread(); }

// X never turns capture off behind our back.
void MacInputTapReenable() {}

std::string ExecutablePathOf(int pid) {
    char path[4096] = {0};
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t n = readlink(link.c_str(), path, sizeof(path) - 1);
    if (n <= 0) return "";
    return std::string(path, static_cast<size_t>(n));
}

int MacWindowOwnerPid(int64_t windowNumber) {
    if (!g_TapDisplay || windowNumber <= 0) return 0;
    Atom pidAtom = XInternAtom(g_TapDisplay, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long pid = 0;
    // The window may be gone by now: that is an X error, trapped, and no owner.
    ErrorTrap trap;
    if (XGetWindowProperty(g_TapDisplay, static_cast<Window>(windowNumber), pidAtom, 0, 1, False, XA_CARDINAL,
                           &type, &format, &count, &after, &data) == Success &&
        data && type == XA_CARDINAL && format == 32 && count == 1) {
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    if (trap.Errors() != 0) return 0;
    return static_cast<int>(pid);
}
