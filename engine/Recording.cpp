// Recording steps, retiming, continue/undo and the recorder and player options.
#include "engine/Recording.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "engine/ParseNumber.h"
#include "engine/Signals.h"
#include "platform/mac/MacInput.h"
#include "platform/mac/MacInputTap.h"
#include "platform/mac/MacKeys.h"

std::vector<UnifiedEvent> g_ContinueUndoBefore;
std::vector<UnifiedEvent> g_ContinueUndoAfter;
int32_t g_ContinueUndoProfile = -1;
size_t g_RecordFirstNewIdx = 0;

namespace {

bool IsButtonPress(const UnifiedEvent& e) {
    return e.type == kEventMouseClick &&
           (e.flags == kMouseLeftDown || e.flags == kMouseRightDown || e.flags == kMouseMiddleDown ||
            e.flags == kMouseSideDown);
}

bool SameEvent(const UnifiedEvent& a, const UnifiedEvent& b) {
    return a.type == b.type && a.time == b.time && a.x == b.x && a.y == b.y && a.flags == b.flags &&
           a.vk == b.vk && a.down == b.down && a.wheel == b.wheel;
}

std::vector<UnifiedEvent>& CurrentEventsLocked() { return profiles[currentProfileIdx.load()].events; }

void DiscardUndoLocked() {
    g_ContinueUndoProfile = -1;
    g_ContinueUndoBefore.clear();
    g_ContinueUndoAfter.clear();
}

// True when the squared distance of the two points is at most 100. The axis distances are
// tested first so that extreme coordinates cannot overflow the squares.
bool WithinTenPoints(const UnifiedEvent& a, const UnifiedEvent& b) {
    // Unsigned differences are exact for any two 64-bit values.
    uint64_t dx = a.x >= b.x ? uint64_t(a.x) - uint64_t(b.x) : uint64_t(b.x) - uint64_t(a.x);
    uint64_t dy = a.y >= b.y ? uint64_t(a.y) - uint64_t(b.y) : uint64_t(b.y) - uint64_t(a.y);
    if (dx > 10 || dy > 10) return false;
    return dx * dx + dy * dy <= 100;
}

}  // namespace

void StartFreshRecording() {
    // A recording trusts no pair of notices: the lock state is read afresh when it starts.
    PlatformRefreshSessionLock();
    std::lock_guard<std::mutex> lock(profileMutex);
    DiscardUndoLocked();
    CurrentEventsLocked().clear();
    MarkSessionChanged();
    g_RecordFirstNewIdx = 0;
    MarkRecordStartTime();
    isRecording.exchange(true);
}

void StartContinuedRecording() {
    PlatformRefreshSessionLock();
    std::lock_guard<std::mutex> lock(profileMutex);
    DiscardUndoLocked();
    g_ContinueUndoBefore = CurrentEventsLocked();
    g_ContinueUndoProfile = currentProfileIdx.load();
    g_RecordFirstNewIdx = g_ContinueUndoBefore.size();
    MarkRecordStartTime();
    isRecording.exchange(true);
}

void UndoContinuedRecording() {
    std::lock_guard<std::mutex> lock(profileMutex);
    if (!CanUndoContinueLocked()) return;
    CurrentEventsLocked() = g_ContinueUndoBefore;
    MarkSessionChanged();
    DiscardUndoLocked();
}

namespace {

// The recording's end on its own clock: now, or its latest event when that was stamped later.
double RecordingEndTime(const std::vector<UnifiedEvent>& events, size_t k) {
    double end = RecordElapsedSeconds();
    for (size_t i = k; i < events.size(); ++i) end = std::max(end, events[i].time);
    return end;
}

void FinishRecordingLocked(bool dropQuitShortcut) {
    std::vector<UnifiedEvent>& events = CurrentEventsLocked();
    if (dropQuitShortcut) DropEndingShortcut(events, g_RecordFirstNewIdx);
    // A macro that ends with a key still down would leave it down after every pass.
    ReleaseHeldInput(events, g_RecordFirstNewIdx, RecordingEndTime(events, g_RecordFirstNewIdx));
    RetimeRecordedEvents(events, g_RecordFirstNewIdx, 0.1, PlatformDoubleClickSeconds() + 0.05);
    if (g_ContinueUndoProfile >= 0) g_ContinueUndoAfter = events;
    g_RecordFirstNewIdx = 0;
    MarkSessionChanged();
}

}  // namespace

void StopRecording() {
    {
        // Cleared under the lock, together with the retiming: the event tap stops appending, and an
        // event edit (refused while recording) cannot slip in between and shift the first new index.
        // Only the one that ends the recording retimes it (the shut-down may have got there first).
        std::lock_guard<std::mutex> lock(profileMutex);
        if (isRecording.exchange(false)) FinishRecordingLocked(false);
    }
    StopToolsIfEnabled();
}

void FinishRunningRecording() {
    std::lock_guard<std::mutex> lock(profileMutex);
    if (isRecording.exchange(false)) FinishRecordingLocked(true);
}

void FinishRecording() {
    std::lock_guard<std::mutex> lock(profileMutex);
    FinishRecordingLocked(false);
}

namespace {

bool IsKeyPress(const UnifiedEvent& e) { return e.type == kEventKeyboard && e.down; }

bool IsControlKey(int32_t vk) { return vk == 17 || vk == 162 || vk == 163; }

// The letter of the quit or close shortcut: named Q or W by the current layout, or at the place
// of Q or W, which the shortcut also answers to when the layout types no Latin letter there.
bool IsShortcutLetter(int32_t vk) {
    if (vk == 81 || vk == 87) return true;
    const std::string name = GetKeyName(vk);
    return name == "Q" || name == "W";
}

// The release flag of a recorded button press; 0 for anything else (the side buttons too).
uint64_t ReleaseFlagOf(const UnifiedEvent& e) {
    if (e.type != kEventMouseClick) return 0;
    switch (e.flags) {
        case kMouseLeftDown: return kMouseLeftUp;
        case kMouseRightDown: return kMouseRightUp;
        case kMouseMiddleDown: return kMouseMiddleUp;
        default: return 0;
    }
}

}  // namespace

void ReleaseHeldInput(std::vector<UnifiedEvent>& events, size_t k, double endTime) {
    // What is held, in the order it was pressed: a key by its vk, a button by its release flag.
    struct Held {
        bool key;
        int32_t vk;
        uint64_t releaseFlag;
    };
    std::vector<Held> held;
    auto forget = [&held](const Held& h) {
        held.erase(std::remove_if(held.begin(), held.end(),
                                  [&h](const Held& o) {
                                      return o.key == h.key && (h.key ? o.vk == h.vk : o.releaseFlag == h.releaseFlag);
                                  }),
                   held.end());
    };
    int64_t lastX = 0, lastY = 0;
    for (size_t i = k; i < events.size(); ++i) {
        const UnifiedEvent& e = events[i];
        if (e.type == kEventAbsMove || e.type == kEventMouseClick) {
            lastX = e.x;
            lastY = e.y;
        }
        if (e.type == kEventKeyboard) {
            const Held h{true, e.vk, 0};
            forget(h);
            if (e.down) held.push_back(h);
        } else if (const uint64_t release = ReleaseFlagOf(e)) {
            forget({false, 0, release});
            held.push_back({false, 0, release});
        } else if (e.type == kEventMouseClick) {
            forget({false, 0, e.flags});
        }
    }
    for (auto h = held.rbegin(); h != held.rend(); ++h) {
        UnifiedEvent e{};
        e.time = endTime;
        if (h->key) {
            e.type = kEventKeyboard;
            e.vk = h->vk;
        } else {
            e.type = kEventMouseClick;
            e.x = lastX;
            e.y = lastY;
            e.flags = h->releaseFlag;
        }
        events.push_back(e);
    }
}

void DropEndingShortcut(std::vector<UnifiedEvent>& events, size_t k) {
    std::vector<size_t> keys;  // the key events of the recording, by index
    for (size_t i = k; i < events.size(); ++i)
        if (events[i].type == kEventKeyboard) keys.push_back(i);
    size_t letters = keys.size();
    while (letters > 0 && IsKeyPress(events[keys[letters - 1]]) && IsShortcutLetter(events[keys[letters - 1]].vk) &&
           events[keys[letters - 1]].vk == events[keys.back()].vk)
        --letters;
    size_t controls = letters;
    while (controls > 0 && IsKeyPress(events[keys[controls - 1]]) && IsControlKey(events[keys[controls - 1]].vk))
        --controls;
    if (letters < keys.size() && controls == letters) {
        // No Control press right before the letter: it belongs to the shortcut only when a
        // Control key pressed earlier is still held.
        std::vector<int32_t> heldControls;
        for (size_t j = 0; j < letters; ++j) {
            const UnifiedEvent& e = events[keys[j]];
            if (!IsControlKey(e.vk)) continue;
            heldControls.erase(std::remove(heldControls.begin(), heldControls.end(), e.vk), heldControls.end());
            if (e.down) heldControls.push_back(e.vk);
        }
        if (heldControls.empty()) return;
    }
    std::vector<bool> drop(events.size(), false);
    for (size_t j = controls; j < keys.size(); ++j) drop[keys[j]] = true;
    size_t out = 0;
    for (size_t i = 0; i < events.size(); ++i)
        if (!drop[i]) events[out++] = events[i];
    events.resize(out);
}

void RetimeRecordedEvents(std::vector<UnifiedEvent>& events, size_t k, double gap, double window) {
    const size_t n = events.size();
    if (n <= k) return;
    double base = 0;
    if (k > 0) {
        double latest = events[0].time;
        for (size_t i = 1; i < k; ++i)
            if (events[i].time > latest) latest = events[i].time;
        base = gap + latest;
    }
    double newMin = events[k].time;
    for (size_t i = k + 1; i < n; ++i)
        if (events[i].time < newMin) newMin = events[i].time;
    double shift = newMin - base;
    if (k > 0 && window > 0) {
        const UnifiedEvent* lastOld = nullptr;
        for (size_t i = 0; i < k; ++i)
            if (IsButtonPress(events[i]) && (!lastOld || events[i].time >= lastOld->time)) lastOld = &events[i];
        const UnifiedEvent* firstNew = nullptr;
        for (size_t i = k; i < n; ++i)
            if (IsButtonPress(events[i]) && (!firstNew || events[i].time < firstNew->time)) firstNew = &events[i];
        if (lastOld && firstNew && lastOld->flags == firstNew->flags) {
            double d = (firstNew->time - shift) - lastOld->time;
            if (d < window) shift -= window - d;
        }
    }
    for (size_t i = k; i < n; ++i) events[i].time -= shift;
}

bool CanUndoContinueLocked() {
    if (g_ContinueUndoProfile != currentProfileIdx.load()) return false;
    if (isRecording.load() || isPlaying.load()) return false;
    const std::vector<UnifiedEvent>& events = CurrentEventsLocked();
    if (events.size() != g_ContinueUndoAfter.size()) return false;
    for (size_t i = 0; i < events.size(); ++i)
        if (!SameEvent(events[i], g_ContinueUndoAfter[i])) return false;
    return true;
}

void RecordToolToggle(int tool, bool on) {
    const double t = RecordElapsedSeconds();
    std::lock_guard<std::mutex> lock(profileMutex);
    // A recording that stopped meanwhile has been retimed: an event appended now would land
    // outside it.
    if (!isRecording.load()) return;
    UnifiedEvent e{};
    e.type = kEventToolToggle;
    e.time = t;
    e.vk = tool;
    e.down = on;
    CurrentEventsLocked().push_back(e);
    MarkSessionChanged();
}

void ApplyTrackerUpdate(const std::string& text) {
    std::vector<std::string> f = SplitString(text, ',');
    if (f.size() < 8) return;
    bRecordMouseMovement.store(f[0] == "true");
    bRecordMouseClicks.store(f[1] == "true");
    bRecordMouseScroll.store(f[2] == "true");
    bRecordKeyboard.store(f[3] == "true");
    bUseRelativeMouse.store(f[4] == "true");
    float speed = 0;
    if (!ParsePlaybackSpeed(f[5], speed)) return;
    fPlaybackSpeed.store(speed);
    bLoopSequence.store(f[6] == "true");
    int32_t loopMs = 0;
    if (!ParseInt32(f[7], loopMs)) return;
    iLoopIntervalMs.store(loopMs);
}

bool OptimizeMacro() {
    std::lock_guard<std::mutex> lock(profileMutex);
    // The running recording's retiming indexes into this list; thinning it now would retime
    // the wrong events.
    if (isRecording.load()) return false;
    if (profiles.empty()) return true;
    std::vector<UnifiedEvent>& events = CurrentEventsLocked();
    if (events.empty()) return true;
    std::vector<UnifiedEvent> kept;
    kept.reserve(events.size());
    const size_t n = events.size();
    for (size_t i = 0; i < n; ++i) {
        const UnifiedEvent& e = events[i];
        bool droppable = e.type == kEventAbsMove && i > 0 && i + 1 < n && events[i + 1].type == kEventAbsMove &&
                         !kept.empty() && kept.back().type == kEventAbsMove && WithinTenPoints(e, kept.back());
        if (!droppable) kept.push_back(e);
    }
    events = std::move(kept);
    MarkSessionChanged();
    return true;
}
