#include "persistence/StateFiles.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/mac/MacPlatform.h"

std::string g_SessionStateFilePath;

const char* const kIdleTrackerStatusJson =
    "{\"state\":\"Idle\",\"count\":0,\"restore\":[],\"hkRec\":\"\",\"hkPlay\":\"\",\"hkAuto\":\"\","
    "\"hkKeySpam\":\"\",\"keySpamTargets\":[],\"keySpamChord\":false,\"ksCap\":0,\"reassigning\":\"\","
    "\"panelHover\":false,\"autoClicking\":false,\"keySpamming\":false}";
const char* const kDefaultThemeKey = "pelmora";

namespace {

// The file as this process left it after its last write: when it still looks so, it still
// holds that write's text.
struct WrittenFile {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
};

WrittenFile Look(const std::string& path) {
    struct stat st {};
    WrittenFile file;
    if (stat(path.c_str(), &st) != 0) return file;
    file = {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    return file;
}

bool SameFile(const WrittenFile& a, const WrittenFile& b) {
    return a.known && b.known && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

// One state file. The UI and IPC threads may rewrite the same file at once; its lock keeps
// their writes from interleaving. Nothing is locked between processes.
struct StateFile {
    std::mutex m;
    WrittenFile written;       // after our last write
    std::string lastText;      // status.txt: that write's text
    uint64_t lastEvents = 0;   // macroevents.txt: the events fingerprint of that write; 0 none
};
StateFile g_StatusFile, g_ThemeFile, g_MacroEventsFile;

std::string DataFilePath(const char* name) { return MacDataDir() + "/" + name; }

// Replaces the file whole, so that a panel reading it never sees half a write. The caller holds
// file.m.
void RewriteFileLocked(StateFile& file, const std::string& path, const std::string& text) {
    file.written = {};
    file.lastEvents = 0;
    if (!PlatformReplaceFile(path, text)) return;
    file.written = Look(path);
}

void RewriteFile(StateFile& file, const std::string& path, const std::string& text) {
    std::lock_guard<std::mutex> lock(file.m);
    RewriteFileLocked(file, path, text);
}

std::string ReadFirstLineOr(const std::string& path, const char* fallback) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fallback;
    std::string line;
    std::getline(in, line);
    return line.empty() ? std::string(fallback) : line;
}

}  // namespace

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string GetSessionStateFilePath() { return g_SessionStateFilePath; }
std::string GetAppSettingsFilePath() { return DataFilePath("appsettings.txt"); }
std::string GetTrackerStatusFilePath() { return DataFilePath("status.txt"); }
std::string GetThemeFilePath() { return DataFilePath("theme.txt"); }
std::string GetMacroEventsFilePath() { return DataFilePath("macroevents.txt"); }
std::string GetPanelSettingsFilePath() { return DataFilePath("panelsettings.txt"); }

void SaveTrackerStatusToFile(const std::string& json) {
    const std::string path = GetTrackerStatusFilePath();
    std::lock_guard<std::mutex> lock(g_StatusFile.m);
    // Polled twice a second all day: a status equal to the one the file still holds is not
    // written again.
    if (json == g_StatusFile.lastText && SameFile(g_StatusFile.written, Look(path))) return;
    RewriteFileLocked(g_StatusFile, path, json);
    g_StatusFile.lastText = g_StatusFile.written.known ? json : std::string();
}
void SaveThemeToFile(const std::string& key) { RewriteFile(g_ThemeFile, GetThemeFilePath(), key); }
void SaveMacroEventsToFile(const std::string& json) { RewriteFile(g_MacroEventsFile, GetMacroEventsFilePath(), json); }

namespace {

// Writes the current events' list unless, when asked to skip it, the file still holds it.
void UpdateMacroEventsFile(const std::function<uint64_t(uint64_t, std::string&)>& listIfChanged, bool skipUnchanged) {
    const std::string path = GetMacroEventsFilePath();
    std::lock_guard<std::mutex> lock(g_MacroEventsFile.m);
    const uint64_t previous =
        skipUnchanged && SameFile(g_MacroEventsFile.written, Look(path)) ? g_MacroEventsFile.lastEvents : 0;
    std::string list;
    const uint64_t events = listIfChanged(previous, list);
    if (previous != 0 && events == previous) return;
    RewriteFileLocked(g_MacroEventsFile, path, list);
    if (g_MacroEventsFile.written.known) g_MacroEventsFile.lastEvents = events;
}

}  // namespace

void RefreshMacroEventsFile(const std::function<uint64_t(uint64_t previous, std::string& list)>& listIfChanged) {
    UpdateMacroEventsFile(listIfChanged, true);
}
void WriteMacroEventsFile(const std::function<uint64_t(uint64_t previous, std::string& list)>& listIfChanged) {
    UpdateMacroEventsFile(listIfChanged, false);
}

std::string LoadTrackerStatusFromFile() { return ReadFirstLineOr(GetTrackerStatusFilePath(), kIdleTrackerStatusJson); }
std::string LoadThemeFromFile() { return ReadFirstLineOr(GetThemeFilePath(), kDefaultThemeKey); }
std::string LoadMacroEventsFromFile() { return ReadFirstLineOr(GetMacroEventsFilePath(), "[]"); }
