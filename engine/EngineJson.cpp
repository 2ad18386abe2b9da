#include "engine/EngineJson.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/AppState.h"
#include "engine/Recording.h"
#include "platform/mac/MacJson.h"
#include "platform/mac/MacKeys.h"

namespace {

// Appends "key": with the comma that separates it from the previous member.
struct JsonObject {
    std::string& out;
    bool first = true;
};

void Key(JsonObject& object, const char* key) {
    if (!object.first) object.out.push_back(',');
    object.first = false;
    object.out.push_back('"');
    object.out.append(key);
    object.out.append("\":");
}

template <typename T>
void AppendInteger(std::string& out, T value) {
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, r.ptr);
}

void Int(JsonObject& object, const char* key, int64_t value) {
    Key(object, key);
    AppendInteger(object.out, value);
}

void Bool(JsonObject& object, const char* key, bool value) {
    Key(object, key);
    object.out.append(value ? "true" : "false");
}

// Raw JSON text: a fixed word in quotes, an escaped string or a caller's array.
void Raw(JsonObject& object, const char* key, const std::string& json) {
    Key(object, key);
    object.out.append(json);
}

// The default stream formatting (six significant digits); nan and inf are not JSON.
void AppendShortNumber(std::string& out, double value) {
    if (!std::isfinite(value)) value = 0;
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    out.append(buffer, r.ptr);
}

// Six decimals, as %f; nan and inf are not JSON.
void AppendSixDecimals(std::string& out, double value) {
    if (!std::isfinite(value)) value = 0;
    char buffer[400];  // the largest double has 309 integer digits
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    out.append(buffer, r.ptr);
}

const char* StateWord() {
    if (isRecording.load()) return "\"Recording\"";
    if (isPlaying.load()) return "\"Playing\"";
    return "\"Idle\"";
}

const char* ReassignWord(int32_t target) {
    switch (target) {
    case 1: return "\"rec\"";
    case 2: return "\"play\"";
    case 3: return "\"auto\"";
    case 4: return "\"keyspamhotkey\"";
    case 5: return "\"keyspamtarget\"";
    case 6: return "\"unlock\"";
    default: return "\"\"";
    }
}

std::string KeyNameJson(int32_t vk) { return JsonEscapeForBind(GetKeyName(vk)); }

std::string KeySpamTargetsJson() {
    const int32_t count = std::clamp(keySpamTargetCount.load(), 0, kMaxKeySpamTargets);
    std::string out = "[";
    for (int32_t i = 0; i < count; ++i) {
        if (i > 0) out.push_back(',');
        out.append(KeyNameJson(keySpamTargets[i].load()));
    }
    out.push_back(']');
    return out;
}

const MacroProfile* CurrentProfileLocked() {
    const int32_t index = currentProfileIdx.load();
    if (index < 0 || static_cast<size_t>(index) >= profiles.size()) return nullptr;
    return &profiles[static_cast<size_t>(index)];
}

void AppendDescription(std::string& out, const UnifiedEvent& event) {
    auto appendPoint = [&](const char* xLabel, const char* yLabel) {
        out.append(xLabel);
        AppendInteger(out, event.x);
        out.append(yLabel);
        AppendInteger(out, event.y);
    };
    switch (event.type) {
    case kEventAbsMove:
        appendPoint("Abs Move to X:", " Y:");
        break;
    case kEventRelMove:
        appendPoint("Rel Move dX:", " dY:");
        break;
    case kEventMouseClick:
        appendPoint("Mouse Click at X:", " Y:");
        break;
    case kEventKeyboard:
        out.append("Keyboard VK: ");
        AppendInteger(out, event.vk);
        out.append(event.down ? " (DOWN)" : " (UP)");
        break;
    case kEventScroll:
        out.append("Mouse Scroll Delta: ");
        AppendInteger(out, event.wheel);
        break;
    case kEventToolToggle:
        out.append(event.vk == kToolKeySpammer ? "Key Spammer " : "Autoclicker ");
        out.append(event.down ? "ON" : "OFF");
        break;
    default:
        break;
    }
}

}  // namespace

std::string BuildTrackerStatusJson(const std::string& restore, const std::string& panelsOut) {
    std::string out = "{";
    JsonObject o{out};
    const MacroProfile* profile = CurrentProfileLocked();
    Raw(o, "state", StateWord());
    Int(o, "count", profile ? static_cast<int64_t>(profile->events.size()) : 0);
    Raw(o, "restore", restore);
    Raw(o, "hkRec", KeyNameJson(vkRecord.load()));
    Raw(o, "hkPlay", KeyNameJson(vkPlay.load()));
    Raw(o, "hkAuto", KeyNameJson(vkAutoClicker.load()));
    Raw(o, "hkKeySpam", KeyNameJson(vkKeySpamHotkey.load()));
    Raw(o, "hkUnlock", KeyNameJson(vkUnlock.load()));
    Bool(o, "lockOn", g_HotkeyLockEnabled.load());
    Bool(o, "unlocked", g_HotkeysUnlocked.load());
    Raw(o, "keySpamTargets", KeySpamTargetsJson());
    Bool(o, "keySpamChord", keySpamChordMode.load());
    Int(o, "ksCap", -1);
    Raw(o, "reassigning", ReassignWord(currentReassign.load()));
    Bool(o, "panelHover", g_PanelHoverActive.load());
    Bool(o, "autoClicking", isAutoClicking.load());
    Bool(o, "keySpamming", isKeySpamming.load());
    Bool(o, "canUndoContinue", profile && CanUndoContinueLocked());
    Raw(o, "out", panelsOut);
    out.push_back('}');
    return out;
}

std::string BuildSettingsJson() {
    std::string out = "{";
    JsonObject o{out};
    Int(o, "sh", autoClickIntervalHours.load());
    Int(o, "sm", autoClickIntervalMins.load());
    Int(o, "ss", autoClickIntervalSecs.load());
    Int(o, "sms", autoClickIntervalMs.load());
    Int(o, "sbtn", autoClickerButtonIdx.load());
    Int(o, "stype", autoClickClickType.load());
    Int(o, "rptMode", autoClickRepeatMode.load());
    Int(o, "rptTimes", autoClickRepeatTimes.load());
    Int(o, "locMode", autoClickLocationMode.load());
    Int(o, "fixedX", autoClickFixedX.load());
    Int(o, "fixedY", autoClickFixedY.load());
    Bool(o, "tmv", bRecordMouseMovement.load());
    Bool(o, "tclk", bRecordMouseClicks.load());
    Bool(o, "tscr", bRecordMouseScroll.load());
    Bool(o, "tkey", bRecordKeyboard.load());
    Bool(o, "trel", bUseRelativeMouse.load());
    Key(o, "tspd");
    AppendShortNumber(out, fPlaybackSpeed.load());
    Bool(o, "tloop", bLoopSequence.load());
    Int(o, "tloopMs", iLoopIntervalMs.load());
    Int(o, "ksh", keySpamIntervalHours.load());
    Int(o, "ksm", keySpamIntervalMins.load());
    Int(o, "kss", keySpamIntervalSecs.load());
    Int(o, "ksms", keySpamIntervalMs.load());
    Int(o, "ksRptMode", keySpamRepeatMode.load());
    Int(o, "ksRptTimes", keySpamRepeatTimes.load());
    Bool(o, "holdAuto", g_HoldModeAuto.load());
    Bool(o, "holdKeySpam", g_HoldModeKeySpam.load());
    out.push_back('}');
    return out;
}

namespace {

// The MacroEventList items of the current profile's events [first, end), each after a ",".
// The caller holds profileMutex.
void AppendMacroEventItemsLocked(std::string& out, size_t first, size_t end) {
    const MacroProfile* profile = CurrentProfileLocked();
    if (!profile) return;
    end = std::min(end, profile->events.size());
    if (first >= end) return;
    out.reserve(out.size() + (end - first) * 64 + 2);
    for (size_t id = first; id < end; ++id) {
        const UnifiedEvent& event = profile->events[id];
        out.append(",{\"id\":");
        AppendInteger(out, id);
        out.append(",\"time\":");
        AppendSixDecimals(out, event.time);
        out.append(",\"desc\":\"");
        AppendDescription(out, event);
        out.append("\"}");
    }
}

// The caller holds profileMutex.
std::string MacroEventsJsonLocked() {
    std::string out;
    AppendMacroEventItemsLocked(out, 0, SIZE_MAX);
    if (out.empty()) return "[]";
    out[0] = '[';
    out.push_back(']');
    return out;
}

void Mix(uint64_t& h, uint64_t value) {
    h = (h ^ value) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
}

// Every field of every event, in order: equal fingerprints mean an equal list (but for a
// 64-bit collision).
uint64_t MacroEventsFingerprintLocked() {
    uint64_t h = 0xCBF29CE484222325ull;
    const MacroProfile* profile = CurrentProfileLocked();
    Mix(h, profile ? profile->events.size() : ~0ull);
    if (profile) {
        for (const UnifiedEvent& e : profile->events) {
            uint64_t time = 0;
            std::memcpy(&time, &e.time, sizeof time);
            Mix(h, static_cast<uint32_t>(e.type));
            Mix(h, time);
            Mix(h, static_cast<uint64_t>(e.x));
            Mix(h, static_cast<uint64_t>(e.y));
            Mix(h, e.flags);
            Mix(h, static_cast<uint64_t>(static_cast<uint32_t>(e.vk)) << 1 | (e.down ? 1 : 0));
            Mix(h, static_cast<uint32_t>(e.wheel));
        }
    }
    return h != 0 ? h : 1;
}

}  // namespace

std::string BuildMacroEventsJson() {
    std::lock_guard<std::mutex> lock(profileMutex);
    return MacroEventsJsonLocked();
}

std::string BuildMacroEventsPageJson(size_t first, size_t count, uint64_t known) {
    std::lock_guard<std::mutex> lock(profileMutex);
    const uint64_t version = MacroEventsFingerprintLocked();
    const MacroProfile* profile = CurrentProfileLocked();
    std::string out = "{\"count\":";
    AppendInteger(out, profile ? profile->events.size() : 0);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(version));
    out.append(",\"version\":\"").append(hex).append("\"");
    if (version == known) return out + ",\"same\":true}";
    out.append(",\"first\":");
    AppendInteger(out, first);
    out.append(",\"events\":");
    const size_t at = out.size();
    AppendMacroEventItemsLocked(out, first, count > SIZE_MAX - first ? SIZE_MAX : first + count);
    if (out.size() == at) return out + "[]}";
    out[at] = '[';
    return out + "]}";
}

uint64_t MacroEventsJsonIfChanged(uint64_t previous, std::string& list) {
    std::lock_guard<std::mutex> lock(profileMutex);
    const uint64_t fingerprint = MacroEventsFingerprintLocked();
    if (fingerprint != previous) list = MacroEventsJsonLocked();
    return fingerprint;
}
