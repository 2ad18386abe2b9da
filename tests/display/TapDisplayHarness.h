// Shared pieces of the capture display tests: a second X client playing the user (its XTest
// input counts as the user's), a plain test window that logs what it receives, and the
// engine run in this process (synthesis, worker threads, the tap).
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/AppState.h"
#include "engine/Threads.h"
#include "platform/mac/MacInput.h"
#include "platform/mac/MacInputTap.h"

namespace tapdisplay {

using namespace std::chrono_literals;

// X keycodes (evdev) used by the tests.
constexpr int kXkF6 = 72;
constexpr int kXkF8 = 74;
constexpr int kXkF9 = 75;
constexpr int kXkSpace = 65;
constexpr int kXkA = 38;
constexpr int kXkB = 56;

template <class Pred>
bool WaitUntil(Pred done, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Waits until value() has kept one value for still (whatever was on its way has arrived), timeout
// at most; that value in settled. False when it was still changing then.
template <class Value, class Read>
bool WaitUntilSteady(Read value, Value& settled, std::chrono::milliseconds still = 500ms,
                     std::chrono::milliseconds timeout = 20000ms) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    settled = value();
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - since < still) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
        const Value now = value();
        if (now != settled) {
            settled = now;
            since = std::chrono::steady_clock::now();
        }
    }
    return true;
}

// True while the tap's thread sleeps in the poll of its loop. A settings change wakes it at once
// (it is runnable from then on), so seen sleeping there after a change it has followed the change
// with its grabs; likewise input the server had sent it has been handled.
inline bool TapThreadWaits() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || name != "PLM input tap") continue;
        std::ifstream statFile(task.path() / "stat");
        std::string stat;
        std::getline(statFile, stat);
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S') return false;
        // The number of the call it is blocked in and its arguments: poll(fds, 2, -1).
        std::ifstream syscallFile(task.path() / "syscall");
        long number = -1;
        std::string fds, count;
        if (!(syscallFile >> number >> fds >> count)) return false;
#ifdef SYS_poll
        if (number == SYS_poll) return count == "0x2";
#endif
        return number == SYS_ppoll && count == "0x2";
    }
    return false;
}

// Waits until the tap's thread has been seen waiting in its loop five looks in a row.
inline bool WaitUntilTapWaits(std::chrono::milliseconds timeout = 20000ms) {
    int looks = 0;
    return WaitUntil([&] {
        looks = TapThreadWaits() ? looks + 1 : 0;
        return looks >= 5;
    }, timeout);
}

// Every request is synced, so the server has taken each event before the next call.
// Open() once the server runs.
struct User {
    Display* display = nullptr;
    bool Open() {
        display = XOpenDisplay(nullptr);
        return display != nullptr;
    }
    ~User() { Close(); }
    // Before the server stops: Xlib ends the process on a connection the server dropped.
    void Close() {
        if (display) XCloseDisplay(display);
        display = nullptr;
    }
    void MoveTo(int x, int y) {
        XTestFakeMotionEvent(display, -1, x, y, 0);
        XSync(display, False);
    }
    void Button(int button, bool down) {
        XTestFakeButtonEvent(display, static_cast<unsigned>(button), down, 0);
        XSync(display, False);
    }
    void Key(int keycode, bool down) {
        XTestFakeKeyEvent(display, static_cast<unsigned>(keycode), down, 0);
        XSync(display, False);
    }
    void Click(int button) {
        Button(button, true);
        Button(button, false);
    }
    void Tap(int keycode) {
        Key(keycode, true);
        Key(keycode, false);
    }
};

struct Seen {
    int type;    // KeyPress, KeyRelease, ButtonPress, ButtonRelease
    int detail;  // keycode or button
    int x, y;    // root position
};

// A top-level window with the keyboard focus, on a connection of its own.
struct TestWindow {
    Display* display = nullptr;
    Window window = None;
    std::vector<Seen> seen;

    ~TestWindow() { Close(); }
    void Close() {
        if (display) XCloseDisplay(display);
        display = nullptr;
    }

    bool Create(int x, int y, int width, int height) {
        display = XOpenDisplay(nullptr);
        if (!display) return false;
        Window root = DefaultRootWindow(display);
        window = XCreateSimpleWindow(display, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                     0, 0, 0xffffff);
        XSelectInput(display, window,
                     KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
        XMapRaised(display, window);
        XEvent event;
        do XWindowEvent(display, window, StructureNotifyMask, &event);
        while (event.type != MapNotify);
        XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
        XSync(display, False);
        return true;
    }

    void Pump() {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == KeyPress || event.type == KeyRelease) {
                seen.push_back({event.type, static_cast<int>(event.xkey.keycode), event.xkey.x_root, event.xkey.y_root});
            } else if (event.type == ButtonPress || event.type == ButtonRelease) {
                seen.push_back({event.type, static_cast<int>(event.xbutton.button), event.xbutton.x_root,
                                event.xbutton.y_root});
            }
        }
    }

    size_t Count(int type, int detail) {
        Pump();
        size_t n = 0;
        for (const Seen& s : seen) n += s.type == type && s.detail == detail;
        return n;
    }

    bool WaitFor(int type, int detail, size_t atLeast, std::chrono::milliseconds timeout) {
        return WaitUntil([&] { return Count(type, detail) >= atLeast; }, timeout);
    }
};

// The engine as the main process runs it, in this process, with a private data folder.
inline void StartEngine() {
    char home[] = "/tmp/plm-tap-home-XXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    setenv("HOME", home, 1);
    setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
    EnsureDefaultProfileExists();
    MacInputInit();
    StartThreads();
    ASSERT_TRUE(MacStartInputTap());
}

inline void StopEngine() {
    g_AppRunning.store(false);
    WakeAllEngineThreads();
    JoinThreads();
    MacStopInputTap();
    MacReleaseAllHeldInput();
    if (const char* home = getenv("HOME"); home && std::string(home).rfind("/tmp/plm-tap-home-", 0) == 0) {
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
}

inline std::vector<UnifiedEvent> CurrentEvents() {
    std::lock_guard<std::mutex> lock(profileMutex);
    return profiles[static_cast<size_t>(currentProfileIdx.load())].events;
}

}  // namespace tapdisplay
