// The main process's side of the timeline editor.
#include <mutex>
#include <set>
#include <vector>

#include "app/PageBridge.h"
#include "engine/AppState.h"
#include "engine/EngineJson.h"
#include "engine/TimelineBusy.h"
#include "persistence/StateFiles.h"
#include "platform/mac/MacJson.h"
#include "platform/mac/MacKeys.h"
#include "platform/mac/MacPlatform.h"
#include "timeline/Timeline.h"
#include "timeline/TimelineFiles.h"
#include "timeline/TimelineSaveDoc.h"

namespace {

// What the editor's copy came from: the last export.
struct TimelineExportState {
    std::string nonce;
    int32_t profileIdx = -1;
    std::string profileName;
    std::vector<UnifiedEvent> events;  // replaced by the saved list after a successful apply
    // The profile list's names at the export, so that a save never lands on another profile
    // that took the exported one's place (one deleted or added meanwhile).
    std::vector<std::string> profileNames;
};

// Taken before profileMutex, never after it.
std::mutex g_TimelineMutex;
TimelineExportState g_TimelineExport;

std::vector<std::string> ProfileNamesLocked() {
    std::vector<std::string> names;
    names.reserve(profiles.size());
    for (const MacroProfile& p : profiles) names.push_back(p.name);
    return names;
}

std::string LoadDocument(const std::string& name, int32_t index, const std::vector<UnifiedEvent>& events) {
    if (events.size() > kTimelineMaxEvents)
        return "{\"error\":" +
               JsonEscapeForBind("This macro has " + std::to_string(events.size()) +
                                 " events - more than the Timeline Editor's limit of " +
                                 std::to_string(kTimelineMaxEvents) + ".") +
               "}";
    std::set<int32_t> keys;
    for (const UnifiedEvent& e : events)
        if (e.type == kEventKeyboard) keys.insert(e.vk);
    std::string keyNames = "{";
    for (int32_t vk : keys) {
        if (keyNames.size() > 1) keyNames += ',';
        keyNames += "\"" + std::to_string(vk) + "\":" + JsonEscapeForBind(GetKeyName(vk));
    }
    keyNames += '}';
    return "{\"profile\":" + JsonEscapeForBind(name) + ",\"profileIdx\":" + std::to_string(index) +
           ",\"keys\":" + keyNames + ",\"events\":" + TimelineEventsToJson(events) + "}";
}

// The checks of an apply against the snapshot and the profile list, in their order; the
// message of the first that fails, empty when the document may be stored. Both locks held.
std::string ApplyRefusalLocked(const TimelineSaveDoc& doc) {
    if (doc.loadNonce != g_TimelineExport.nonce)
        return "Not saved: this editor's copy is out of date. Revert to reload the macro.";
    if (isRecording.load()) return "Not saved: Pelmora is recording. Stop it first, then save again.";
    if (isPlaying.load()) return "Not saved: Pelmora is playing. Stop it first, then save again.";
    const int32_t index = g_TimelineExport.profileIdx;
    if (index < 0 || static_cast<size_t>(index) >= profiles.size() ||
        profiles[static_cast<size_t>(index)].name != g_TimelineExport.profileName)
        return "Not saved: the profile this macro came from was renamed or deleted.";
    if (ProfileNamesLocked() != g_TimelineExport.profileNames)
        return "Not saved: a profile was added or deleted since this macro was loaded. Revert to reload the macro.";
    if (!SameTimelineEvents(profiles[static_cast<size_t>(index)].events, g_TimelineExport.events))
        return "Not saved: the macro was changed outside the editor since it was loaded (recorded, imported or "
               "edited). Revert loads the current version.";
    return "";
}

void WriteResult(const std::string& nonce, bool ok, const std::string& message) {
    WriteTimelineFileAtomic(TimelineDataFilePath("timeline-result.txt"),
                            nonce + "\n" + (ok ? "ok" : "error") + "\n" + message);
}

}  // namespace

std::string OpenTimelineEditorWindow(int masterPid) {
    if (int editor = OpenTimelineEditorPid()) {
        MacActivateProcess(editor);
        return "";
    }
    // A new editor that finds another one holding the lock brings that one forward and ends.
    const int spawned = MacSpawnTimelineEditor(masterPid);
    if (spawned == 0) return BindMessage("Couldn't open the Timeline Editor.");
    TimelineEditorSpawned(spawned);
    return "";
}

void HandleTimelineExport(const std::string& nonce) {
    if (!IsTimelineNonce(nonce)) return;
    std::string name;
    int32_t index = 0;
    std::vector<UnifiedEvent> events;
    {
        std::lock_guard<std::mutex> timeline(g_TimelineMutex);
        {
            std::lock_guard<std::mutex> lock(profileMutex);
            index = currentProfileIdx.load();
            if (index < 0 || static_cast<size_t>(index) >= profiles.size()) return;
            const MacroProfile& profile = profiles[static_cast<size_t>(index)];
            name = profile.name;
            events = profile.events;
            g_TimelineExport.profileNames = ProfileNamesLocked();
        }
        g_TimelineExport.nonce = nonce;
        g_TimelineExport.profileIdx = index;
        g_TimelineExport.profileName = name;
        g_TimelineExport.events = events;
    }
    WriteTimelineFileAtomic(TimelineDataFilePath("timeline-load.txt"), nonce + "\n" + LoadDocument(name, index, events));
}

void HandleTimelineApply(const std::string& nonce) {
    if (!IsTimelineNonce(nonce)) return;
    const std::string savePath = TimelineDataFilePath("timeline-save.json");
    std::string text;
    const bool read = ReadTimelineFile(savePath, text, kTimelineDocCap);
    PlatformDeleteFile(savePath);
    if (!read) return WriteResult(nonce, false, "Couldn't read the edited macro.");
    TimelineSaveDoc doc;
    std::string problem = ParseTimelineSaveDoc(text, doc);
    text = std::string();
    if (!problem.empty()) return WriteResult(nonce, false, "Not saved: " + problem);
    if (doc.nonce != nonce) return WriteResult(nonce, false, "Not saved: the save request was out of date. Try again.");
    std::string profileName;
    const size_t count = doc.events.size();
    {
        std::lock_guard<std::mutex> timeline(g_TimelineMutex);
        std::lock_guard<std::mutex> lock(profileMutex);
        problem = ApplyRefusalLocked(doc);
        if (problem.empty()) {
            MacroProfile& profile = profiles[static_cast<size_t>(g_TimelineExport.profileIdx)];
            profile.events = doc.events;
            MarkSessionChanged();
            g_TimelineExport.events = std::move(doc.events);
            profileName = profile.name;
        }
    }
    if (!problem.empty()) return WriteResult(nonce, false, problem);
    // With its fingerprint, so that the status poll does not write the same list again.
    WriteMacroEventsFile(MacroEventsJsonIfChanged);
    PostScriptToMainPage("if (typeof refreshExpertList === 'function') refreshExpertList();");
    WriteResult(nonce, true, "Saved " + std::to_string(count) + " events to \"" + profileName + "\".");
}

void MacHandleTimelineAck(const std::string& sequence) {
    if (!IsTimelineAckText(sequence)) return;
    const int64_t value = std::stoll(sequence);
    int64_t current = g_TimelineAckedSeq.load();
    while (value > current && !g_TimelineAckedSeq.compare_exchange_weak(current, value)) {
    }
    { std::lock_guard<std::mutex> lock(g_TimelineAckMutex); }
    g_TimelineAckCv.notify_all();
}
