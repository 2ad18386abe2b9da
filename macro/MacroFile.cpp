#include "macro/MacroFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "macro/MacroNumbers.h"
#include "persistence/SessionFile.h"
#include "persistence/SettingsLines.h"
#include "platform/mac/MacPlatform.h"

const char* const kMcrRefusedMessage =
    ".mcr files are no longer supported. Re-export that profile as .plmmacro from whatever "
    "version of Pelmora created it, then import that instead.";
const char* const kMacroFileOpenFailedMessage = "Couldn't open that macro file.";
const char* const kMacroFileMissingNameMessage = "That macro file is missing its profile name.";
const char* const kMacroFileNotRegularMessage =
    "That isn't a regular file, so Pelmora didn't read it as a macro file.";
const char* const kMacroFileTooLargeMessage =
    "That macro file is too large to import - Pelmora reads macro files of up to 1 GiB.";

namespace {

constexpr std::string_view kSettingsPrefix = "SETTINGS:";

// Creates a fresh file next to path (same folder, so the rename cannot cross file systems).
// Its name does not grow with path's own name, so any name that fits the folder can be saved.
FILE* CreateSiblingTempFile(const std::string& path, std::string& tempPath) {
    static std::atomic<unsigned> counter{0};
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = folder + ".plmmacro-" + std::to_string(getpid()) + "-" +
                   std::to_string(counter.fetch_add(1)) + ".tmp";
        // "x": never reuse or follow something already at that name.
        if (FILE* f = std::fopen(tempPath.c_str(), "wbx")) return f;
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

// The file a save to path really writes: a symbolic link is followed (also one whose target
// does not exist yet), so renaming over the result keeps the link in place.
std::string ResolveSaveTarget(const std::string& path) {
    std::string target = path;
    // As many links as the kernel itself follows before giving up (ELOOP).
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
        const ssize_t n = readlink(target.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<size_t>(n) >= link.size()) break;
        link.resize(static_cast<size_t>(n));
        const size_t slash = target.rfind('/');
        target = link[0] == '/' || slash == std::string::npos ? link : target.substr(0, slash + 1) + link;
    }
    return target;
}

// Removes one CR from the end of a line.
std::string_view TrimCr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

// Event lines are written exactly as in "session.dat"; only the reading rules differ.
std::string FormatMacroEventLine(const UnifiedEvent& event) {
    std::string line;
    AppendEventLine(line, event);
    return line;
}

bool WriteMacroFile(const std::string& path, const MacroProfile& profile) {
    // An empty first line is what the reader refuses as a missing name.
    if (profile.name.empty()) return false;
    std::string text;
    text.reserve(64 + profile.name.size() + profile.events.size() * 32);
    text += profile.name;
    // The reader drops one CR from the end of every line (CR LF files): a name that ends in a
    // CR gets one more, so it reads back whole.
    if (profile.name.back() == '\r') text += '\r';
    text += '\n';
    text += kSettingsPrefix;
    text += SerializeSettings();
    text += '\n';
    for (const UnifiedEvent& e : profile.events) {
        AppendEventLine(text, e);
        text += '\n';
    }

    const std::string target = ResolveSaveTarget(path);
    std::string tempPath;
    FILE* f = CreateSiblingTempFile(target, tempPath);
    if (!f) return false;
    // A file that is replaced keeps its mode (a private 0600 file stays private); a new one
    // gets the usual mode from the umask.
    struct stat old;
    bool ok = stat(target.c_str(), &old) != 0 || fchmod(fileno(f), old.st_mode & 07777) == 0;
    ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && ok;
    ok = std::fflush(f) == 0 && ok;
    // The data must be on disk before the rename makes it the file at path.
    ok = fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (ok) ok = std::rename(tempPath.c_str(), target.c_str()) == 0;
    if (!ok) std::remove(tempPath.c_str());
    return ok;
}

bool ParseMacroEventLine(std::string_view line, UnifiedEvent& out) {
    std::string_view fields[8];
    size_t count = 0;
    size_t pos = 0;
    while (count < 8) {
        const size_t comma = line.find(',', pos);
        if (comma == std::string_view::npos) {
            fields[count++] = line.substr(pos);
            break;
        }
        fields[count++] = line.substr(pos, comma - pos);
        pos = comma + 1;
        // A comma that ends the line opens no further field ("...,1," has seven).
        if (pos == line.size()) break;
    }
    if (count < 7) return false;

    UnifiedEvent e{};
    int32_t down = 0;
    if (!ParseInt32Field(fields[0], e.type) || !ParseTimeField(fields[1], e.time) ||
        !ParseInt64Field(fields[2], e.x) || !ParseInt64Field(fields[3], e.y) ||
        !ParseUint64Field(fields[4], e.flags) || !ParseInt32Field(fields[5], e.vk) ||
        !ParseInt32Field(fields[6], down)) {
        return false;
    }
    e.down = down != 0;
    // The wheel is optional only when the line ends right after the seventh field.
    if (count == 8 && !ParseInt32Field(fields[7], e.wheel)) return false;
    out = e;
    return true;
}

std::string ParseMacroFile(const std::string& path, MacroProfile& out) {
    std::string text;
    switch (PlatformReadRegularFile(path, kMaxMacroFileBytes, text)) {
    case RegularFileRead::kRead: break;
    case RegularFileRead::kNotRegular: return kMacroFileNotRegularMessage;
    case RegularFileRead::kTooLarge: return kMacroFileTooLargeMessage;
    case RegularFileRead::kCannotOpen:
    case RegularFileRead::kReadFailed: return kMacroFileOpenFailedMessage;
    }

    const std::string_view all(text);
    size_t pos = 0;
    // Next line, or false at the end; a last line without a line feed still counts.
    auto nextLine = [&](std::string_view& line) {
        if (pos >= all.size()) return false;
        const size_t lf = all.find('\n', pos);
        const size_t end = lf == std::string_view::npos ? all.size() : lf;
        line = TrimCr(all.substr(pos, end - pos));
        pos = end + 1;
        return true;
    };

    std::string_view line;
    if (!nextLine(line) || line.empty()) return kMacroFileMissingNameMessage;

    MacroProfile profile;
    profile.name = std::string(line);
    bool haveLine = nextLine(line);
    if (haveLine && line.substr(0, kSettingsPrefix.size()) == kSettingsPrefix) {
        profile.settings =
            ProfileSettingsFromMacroSettingsLine(std::string(line.substr(kSettingsPrefix.size())));
        haveLine = nextLine(line);
    }
    // One event per remaining line at most.
    const size_t restStart = std::min(pos, all.size());
    profile.events.reserve(static_cast<size_t>(std::count(all.begin() + restStart, all.end(), '\n')) + 1);
    for (; haveLine; haveLine = nextLine(line)) {
        UnifiedEvent e;
        if (!line.empty() && ParseMacroEventLine(line, e)) profile.events.push_back(e);
    }
    out = std::move(profile);
    return "";
}

bool HasMcrExtension(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    // ASCII only: the process locale must not change which names are refused.
    for (char& c : tail) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return tail == ".mcr";
}
