// Recording double of the input posting primitives.
#include <algorithm>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/fake/FakeInput.h"
#include "platform/mac/MacInput.h"

namespace {

struct Recorder {
    std::mutex m;
    std::condition_variable posted;
    std::vector<FakeInputEvent> log;
    std::deque<std::pair<int, int>> script;
    int cursorX = 0, cursorY = 0;
};

Recorder& R() {
    static Recorder r;
    return r;
}

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A relative move stops at the edge of the int range, as a real pointer stops at the screen's.
int MoveWithin(int from, int by) {
    return static_cast<int>(std::clamp<int64_t>(int64_t(from) + by, INT_MIN, INT_MAX));
}

// Stamps and appends e; the caller's changes to the cursor happen under the same lock.
void Post(FakeInputEvent e) {
    Recorder& r = R();
    {
        std::lock_guard<std::mutex> lock(r.m);
        e.timeNs = NowNs();
        if (e.kind == FakeInputKind::MoveTo) {
            r.cursorX = e.x;
            r.cursorY = e.y;
        } else if (e.kind == FakeInputKind::MoveBy) {
            r.cursorX = MoveWithin(r.cursorX, e.x);
            r.cursorY = MoveWithin(r.cursorY, e.y);
        }
        r.log.push_back(e);
    }
    r.posted.notify_all();
}

}  // namespace

void MacInputInit() {}

void MacMouseButton(int button, bool down, int clickCount) {
    FakeInputEvent e{FakeInputKind::Button};
    e.button = button;
    e.down = down;
    e.clickCount = clickCount;
    Post(e);
}

void MacMouseClick(int button, int clickCount) {
    MacMouseButton(button, true, clickCount);
    MacMouseButton(button, false, clickCount);
}

void MacMoveMouseTo(int x, int y) {
    FakeInputEvent e{FakeInputKind::MoveTo};
    e.x = x;
    e.y = y;
    Post(e);
}

void MacMoveMouseBy(int dx, int dy) {
    FakeInputEvent e{FakeInputKind::MoveBy};
    e.x = dx;
    e.y = dy;
    Post(e);
}

void MacCursorPosition(int& x, int& y) {
    Recorder& r = R();
    std::lock_guard<std::mutex> lock(r.m);
    if (!r.script.empty()) {
        r.cursorX = r.script.front().first;
        r.cursorY = r.script.front().second;
        r.script.pop_front();
    }
    x = r.cursorX;
    y = r.cursorY;
}

void MacKeyVk(int vk, bool down) {
    FakeInputEvent e{FakeInputKind::Key};
    e.vk = vk;
    e.down = down;
    Post(e);
}

void MacScroll(int delta) {
    FakeInputEvent e{FakeInputKind::Scroll};
    e.delta = delta;
    Post(e);
}

void FakeInputReset() {
    Recorder& r = R();
    std::lock_guard<std::mutex> lock(r.m);
    r.log.clear();
    r.log.reserve(1 << 16);
    r.script.clear();
    r.cursorX = r.cursorY = 0;
}

std::vector<FakeInputEvent> FakeInputEvents() {
    Recorder& r = R();
    std::lock_guard<std::mutex> lock(r.m);
    return r.log;
}

size_t FakeInputEventCount() {
    Recorder& r = R();
    std::lock_guard<std::mutex> lock(r.m);
    return r.log.size();
}

void FakeInputSetCursor(int x, int y) {
    Recorder& r = R();
    std::lock_guard<std::mutex> lock(r.m);
    r.script.clear();
    r.cursorX = x;
    r.cursorY = y;
}

void FakeInputScriptCursor(std::vector<std::pair<int, int>> positions) {
    Recorder& r = R();
    std::lock_guard<std::mutex> lock(r.m);
    r.script.assign(positions.begin(), positions.end());
}

bool FakeInputWaitUntil(const std::function<bool(const std::vector<FakeInputEvent>&)>& done,
                        std::chrono::milliseconds timeout) {
    Recorder& r = R();
    std::unique_lock<std::mutex> lock(r.m);
    return r.posted.wait_for(lock, timeout, [&] { return done(r.log); });
}
