#include "persistence/StateFiles.h"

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

// The UI and IPC threads may rewrite the same file at once; one lock per file keeps their
// writes from interleaving. Nothing is locked between processes.
std::mutex g_StatusFileMutex;
std::mutex g_ThemeFileMutex;
std::mutex g_MacroEventsFileMutex;

std::string DataFilePath(const char* name) { return MacDataDir() + "/" + name; }

void RewriteFile(std::mutex& fileMutex, const std::string& path, const std::string& text) {
    std::lock_guard<std::mutex> lock(fileMutex);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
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
    RewriteFile(g_StatusFileMutex, GetTrackerStatusFilePath(), json);
}
void SaveThemeToFile(const std::string& key) { RewriteFile(g_ThemeFileMutex, GetThemeFilePath(), key); }
void SaveMacroEventsToFile(const std::string& json) {
    RewriteFile(g_MacroEventsFileMutex, GetMacroEventsFilePath(), json);
}

std::string LoadTrackerStatusFromFile() { return ReadFirstLineOr(GetTrackerStatusFilePath(), kIdleTrackerStatusJson); }
std::string LoadThemeFromFile() { return ReadFirstLineOr(GetThemeFilePath(), kDefaultThemeKey); }
std::string LoadMacroEventsFromFile() { return ReadFirstLineOr(GetMacroEventsFilePath(), "[]"); }
