#include "engine/Profiles.h"

#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "engine/AppState.h"
#include "engine/EngineJson.h"
#include "engine/ParseNumber.h"
#include "persistence/SessionFile.h"
#include "persistence/SettingsLines.h"
#include "persistence/StateFiles.h"
#include "platform/mac/MacJson.h"

namespace {

constexpr auto kAutosavePeriod = std::chrono::seconds(5);

// The autosave sleeps the whole period; the shut-down wakes it (WakeSessionAutosave).
std::mutex g_AutosaveMutex;
std::condition_variable g_AutosaveCv;

locale_t CLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

// strtod in the C locale: leading white space, text after the number ignored. A time that is
// not finite would poison playback and the event-list JSON, so it does not parse either.
bool ParseEventTime(const std::string& field, double& out) {
    const char* start = field.c_str();
    char* stop = nullptr;
    errno = 0;
    const double value = strtod_l(start, &stop, CLocale());
    if (stop == start || errno == ERANGE || !std::isfinite(value)) return false;
    out = value;
    return true;
}

void ApplyProfileSettingsLine(const std::string& line) {
    if (line.empty()) {
        ResetSpammerKeySpamDefaults();
    } else {
        DeserializeProfileSettings(line);
    }
}

bool ValidProfileIndexLocked(int32_t index) {
    return index >= 0 && static_cast<size_t>(index) < profiles.size();
}

// The current profile's events; the caller holds profileMutex and has checked the index.
std::vector<UnifiedEvent>& CurrentEventsLocked() {
    return profiles[static_cast<size_t>(currentProfileIdx.load())].events;
}

// With the list's fingerprint, so that the next status look does not write the same list again.
void PublishMacroEvents() { WriteMacroEventsFile(MacroEventsJsonIfChanged); }

}  // namespace

// The profile operations test isRecording under profileMutex, which a recording takes to start:
// a recording cannot begin between the test and the change.

std::string BindClearProfile() {
    std::lock_guard<std::mutex> lock(profileMutex);
    if (isRecording.load() || !ValidProfileIndexLocked(currentProfileIdx.load())) return "";
    ResetSpammerKeySpamDefaults();
    MacroProfile& profile = profiles[static_cast<size_t>(currentProfileIdx.load())];
    profile.events.clear();
    profile.settings = SerializeProfileSettings();
    MarkSessionChanged();
    return "";
}

std::string BindAddProfile(const std::string& argument) {
    std::string name = ParseJSString(argument);
    if (name.empty()) return "";
    std::string line = SerializeProfileSettings();
    std::lock_guard<std::mutex> lock(profileMutex);
    if (isRecording.load()) return "";
    profiles.push_back(MacroProfile{std::move(name), std::move(line), {}});
    currentProfileIdx.store(static_cast<int32_t>(profiles.size() - 1));
    MarkSessionChanged();
    return "";
}

std::string BindDeleteProfile() {
    std::string nextSettings;
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        const int32_t index = currentProfileIdx.load();
        if (isRecording.load() || !ValidProfileIndexLocked(index)) return "";
        MacroProfile& current = profiles[static_cast<size_t>(index)];
        if (current.name == kDefaultProfileName) {
            // The default profile is never removed: deleting it clears it.
            ResetSpammerKeySpamDefaults();
            current.events.clear();
            current.settings = SerializeProfileSettings();
            MarkSessionChanged();
            return "";
        }
        if (profiles.size() < 2) return "";
        profiles.erase(profiles.begin() + index);
        if (static_cast<size_t>(index) >= profiles.size()) currentProfileIdx.store(static_cast<int32_t>(profiles.size() - 1));
        MarkSessionChanged();
        nextSettings = profiles[static_cast<size_t>(currentProfileIdx.load())].settings;
    }
    ApplyProfileSettingsLine(nextSettings);
    return "";
}

std::string BindSwitchProfile(const std::string& argument) {
    int32_t index = 0;
    if (!ParseInt32(ParseJSString(argument), index)) return "";
    std::string settings;
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        if (isRecording.load() || !ValidProfileIndexLocked(index)) return "";
        currentProfileIdx.store(index);
        MarkSessionChanged();
        settings = profiles[static_cast<size_t>(index)].settings;
    }
    ApplyProfileSettingsLine(settings);
    return "";
}

std::string BindGetProfiles() {
    std::string out = "{\"current\":";
    std::lock_guard<std::mutex> lock(profileMutex);
    out += std::to_string(currentProfileIdx.load());
    out += ",\"names\":[";
    for (size_t i = 0; i < profiles.size(); ++i) {
        if (i > 0) out.push_back(',');
        out += JsonEscapeForBind(profiles[i].name);
    }
    out += "],\"cap\":-1,\"defaultName\":\"Default Tracking Profile\"}";
    return out;
}

std::string BindGetMacroEvents(const std::string& argument) {
    const std::vector<std::string> fields = SplitString(ParseJSString(argument), ',');
    int32_t first = -1, count = -1;
    if ((fields.size() != 2 && fields.size() != 3) || !ParseInt32(fields[0], first) || !ParseInt32(fields[1], count) ||
        first < 0 || count < 0) {
        std::string json;
        WriteMacroEventsFile([&json](uint64_t previous, std::string& list) {
            const uint64_t events = MacroEventsJsonIfChanged(previous, list);
            json = list;
            return events;
        });
        return json;
    }
    uint64_t known = 0;  // no list has the version 0
    if (fields.size() == 3 && fields[2].size() == 16 &&
        fields[2].find_first_not_of("0123456789abcdef") == std::string::npos)
        known = std::strtoull(fields[2].c_str(), nullptr, 16);
    // The panels read the whole list from the file: write it when it changed.
    RefreshMacroEventsFile(MacroEventsJsonIfChanged);
    return BuildMacroEventsPageJson(static_cast<size_t>(first), static_cast<size_t>(count), known);
}

std::string BindDeleteEvent(const std::string& argument) {
    int32_t index = 0;
    if (!ParseInt32(ParseJSString(argument), index)) return "";
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        // A running recording appends to this list and retimes it by index when it stops.
        if (!isRecording.load() && ValidProfileIndexLocked(currentProfileIdx.load())) {
            std::vector<UnifiedEvent>& events = CurrentEventsLocked();
            if (index >= 0 && static_cast<size_t>(index) < events.size()) events.erase(events.begin() + index);
            MarkSessionChanged();
        }
    }
    PublishMacroEvents();
    return "";
}

std::string BindUpdateEventTime(const std::string& argument) {
    const std::vector<std::string> fields = SplitString(ParseJSString(argument), ',');
    int32_t index = 0;
    double time = 0;
    if (fields.size() == 2 && ParseInt32(fields[0], index) && ParseEventTime(fields[1], time)) {
        std::lock_guard<std::mutex> lock(profileMutex);
        if (!isRecording.load() && ValidProfileIndexLocked(currentProfileIdx.load())) {
            std::vector<UnifiedEvent>& events = CurrentEventsLocked();
            if (index >= 0 && static_cast<size_t>(index) < events.size()) events[static_cast<size_t>(index)].time = time;
            MarkSessionChanged();
        }
    }
    PublishMacroEvents();
    return "";
}

void SessionAutosaveThread() {
    const auto stopped = [] { return !g_AppRunning.load(); };
    std::unique_lock<std::mutex> lock(g_AutosaveMutex);
    while (!stopped()) {
        if (g_AutosaveCv.wait_until(lock, std::chrono::steady_clock::now() + kAutosavePeriod, stopped)) return;
        lock.unlock();
        SaveSessionState();
        lock.lock();
    }
}

void WakeSessionAutosave() {
    // Taking the mutex orders the caller's clearing of g_AppRunning before the waiter's test.
    { std::lock_guard<std::mutex> lock(g_AutosaveMutex); }
    g_AutosaveCv.notify_all();
}
