#include "themes/Themes.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "app/CurrentTheme.h"
#include "engine/AppState.h"
#include "panels/Panels.h"
#include "persistence/StateFiles.h"
#include "platform/mac/MacJson.h"
#include "platform/mac/MacPlatform.h"

std::map<std::string, CustomThemeDef> g_CustomThemes;
std::recursive_mutex g_ThemesMutex;

namespace {

const char kThemeExtension[] = ".plmtheme";
constexpr size_t kExtensionLength = 9;
constexpr int kLastNumberedCopy = 999;

const char kNotAThemeFileMessage[] = "Pelmora only imports .plmtheme theme files.";
const char kBadKeyMessage[] =
    "That theme file's name uses characters Pelmora doesn't allow in a theme key - only letters, digits, spaces, "
    "and _ - . ( ) are permitted. Rename the file and try again.";
const char kNumberedKeyTooLongMessage[] =
    "That theme file's name is too long to number - a different theme file of that name is already installed, "
    "and the numbered name would pass the 64 characters Pelmora allows in a theme key. Rename the file with a "
    "shorter name and try again.";
const char kInvalidThemeMessage[] =
    "That theme file failed validation and was not imported - it may be corrupted, too large, or contain a value "
    "outside what a theme file is allowed to carry.";
const char kCopyFailedMessage[] = "Could not copy that theme file into Pelmora's themes folder.";

bool EndsWithLowered(const std::string& path, const char* ext) {
    if (path.size() < kExtensionLength) return false;
    for (size_t i = 0; i < kExtensionLength; ++i) {
        char c = path[path.size() - kExtensionLength + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != ext[i]) return false;
    }
    return true;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string StemOf(const std::string& name) { return name.substr(0, name.size() - kExtensionLength); }

// The entry exists in any form, a dangling symlink included.
bool EntryExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// path is a regular file (a symlink to one counts) holding exactly text.
bool FileHoldsText(const std::string& path, const std::string& text) {
    std::string held;
    return PlatformReadRegularFile(path, text.size(), held) == RegularFileRead::kRead && held == text;
}

// Writes text to a new file of the folder, created with O_EXCL under a name no theme scan lists;
// its path, or "" on failure (nothing left behind).
std::string WriteTemporaryCopy(const std::string& dir, const std::string& text) {
    std::string path = dir + "/.installing-XXXXXX.tmp";
    int fd = mkostemps(path.data(), 4, O_CLOEXEC);
    if (fd < 0) return "";
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const bool ok = done == text.size() && fsync(fd) == 0;
    if (close(fd) != 0 || !ok) {
        unlink(path.c_str());
        return "";
    }
    return path;
}

// Puts the complete temporary file at dest unless dest already exists: a hard link, which never
// replaces anything; where the file system has none, a rename after a fresh existence test.
// 1 placed, 0 dest is taken, -1 failure.
int PlaceWithoutReplacing(const std::string& tmp, const std::string& dest) {
    if (link(tmp.c_str(), dest.c_str()) == 0) return 1;
    if (errno == EEXIST) return 0;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return -1;
    if (EntryExists(dest)) return 0;
    return rename(tmp.c_str(), dest.c_str()) == 0 ? 1 : -1;
}

// Copies text into the folder as base, or as the first free numbered name; the installed file's
// name, or a message.
std::string CopyIntoFolder(const std::string& dir, const std::string& base, const std::string& text,
                           std::string& installedName) {
    const std::string tmp = WriteTemporaryCopy(dir, text);
    if (tmp.empty()) return kCopyFailedMessage;
    const std::string stem = StemOf(base);
    std::string message = kCopyFailedMessage;  // when every name up to the last number is taken
    for (int n = 1; n <= kLastNumberedCopy; ++n) {
        const std::string candidateKey = n == 1 ? stem : stem + " (" + std::to_string(n) + ")";
        const std::string name = n == 1 ? base : candidateKey + kThemeExtension;
        if (EntryExists(dir + "/" + name)) continue;
        // A numbered key must pass the key rule too: it names the file and reaches the pages. The
        // stem passed it and the suffix is made of allowed characters, so only its length fails.
        if (!IsValidThemeKeyCharset(candidateKey)) {
            message = kNumberedKeyTooLongMessage;
            break;
        }
        const int placed = PlaceWithoutReplacing(tmp, dir + "/" + name);
        if (placed == 0) continue;
        if (placed < 0) break;
        installedName = name;
        message.clear();
        break;
    }
    unlink(tmp.c_str());  // a no-op after a rename
    return message;
}

// Serialises installs, so that one install's name search and placing end before the next begins.
std::mutex g_InstallMutex;

// The skin's file identity as digits and dots; "" without a skin.
std::string SkinIdOf(const CustomThemeDef& def) {
    if (!def.hasSkin) return "";
    const ThemeFileIdentity& id = def.identity;
    return std::to_string(id.device) + "." + std::to_string(id.inode) + "." + std::to_string(id.size) + "." +
           std::to_string(id.mtimeNs);
}

}  // namespace

std::string GetThemesDirPath() {
    std::string dir = MacDataDir() + "/themes";
    mkdir(dir.c_str(), 0700);
    return dir;
}

void ScanCustomThemes() {
    std::map<std::string, CustomThemeDef> table;
    const std::string dir = GetThemesDirPath();
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (entry->d_type == DT_DIR) continue;
            if (name.size() < kExtensionLength + 1 || !HasPlmThemeExtension(name)) continue;
            const std::string key = StemOf(name);
            if (!IsValidThemeKeyCharset(key)) continue;
            CustomThemeDef def;
            if (ParseAndValidatePlmTheme(dir + "/" + name, def, nullptr)) table[key] = def;
        }
        closedir(d);
    }
    std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
    g_CustomThemes.swap(table);
    EmptySkinCacheUnlessUnchangedLocked();
}

std::string BindGetCustomThemes() {
    std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
    std::string out = "[";
    for (const auto& [key, def] : g_CustomThemes) {
        if (out.size() > 1) out += ",";
        out += "{\"key\":" + JsonEscapeForBind(key) + ",\"name\":" + JsonEscapeForBind(def.name) +
               ",\"bgMain\":" + JsonEscapeForBind(def.bgMain) + ",\"bgPanel\":" + JsonEscapeForBind(def.bgPanel) +
               ",\"bgHeader\":" + JsonEscapeForBind(def.bgHeader) + ",\"accent\":" + JsonEscapeForBind(def.accent) +
               ",\"accentHover\":" + JsonEscapeForBind(def.accentHover) + ",\"text\":" + JsonEscapeForBind(def.text) +
               ",\"font\":" + JsonEscapeForBind(def.font) + ",\"hasSkin\":" + (def.hasSkin ? "true" : "false") +
               ",\"skinId\":\"" + SkinIdOf(def) + "\"}";
    }
    return PageSafeJson(out + "]");
}

std::string InstallThemeFile(const std::string& sourcePath, std::string& key) {
    if (!HasPlmThemeExtension(sourcePath)) return kNotAThemeFileMessage;
    const std::string base = BaseName(sourcePath);
    if (!IsValidThemeKeyCharset(StemOf(base))) return kBadKeyMessage;
    // Read and validated without g_ThemesMutex: a large theme takes a while, and the pages' list
    // and skin requests need the lock meanwhile.
    CustomThemeDef def;
    std::string text;
    if (!ParseAndValidatePlmTheme(sourcePath, def, &text)) return kInvalidThemeMessage;
    std::lock_guard<std::mutex> installing(g_InstallMutex);
    const std::string dir = GetThemesDirPath();
    std::string name = base;
    // The same file installed under its own name is registered again, not copied.
    if (!FileHoldsText(dir + "/" + base, text)) {
        // The bytes validated are the bytes installed, whatever happens to the source meanwhile.
        const std::string message = CopyIntoFolder(dir, base, text, name);
        if (!message.empty()) return message;
    }
    // The entry names the installed file as it now is, so the rescan that its arrival starts
    // finds it unchanged and the skin cache keeps it.
    def.path = dir + "/" + name;
    ReadThemeFileIdentity(def.path, def.identity);
    std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
    g_CustomThemes[StemOf(name)] = def;
    key = StemOf(name);
    return "";
}

void MakeInstalledThemeCurrent(const std::string& key) {
    SetCurrentTheme(key);
    SaveThemeToFile(key);
    NotifyChildWindowsThemesChanged();
}

std::string ImportThemeFromPath(const std::string& path) {
    std::string key;
    const std::string message = InstallThemeFile(path, key);
    if (message.empty() && !key.empty()) MakeInstalledThemeCurrent(key);
    return message;
}

std::string BindDeleteTheme(const std::string& arg) {
    std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
    const std::string key = ParseJSString(arg);
    if (g_CustomThemes.find(key) == g_CustomThemes.end()) return "";
    // Table keys passed the key rule, so the key is safe as a file name. Every file of the
    // key goes, whatever the case of its extension.
    const std::string dir = GetThemesDirPath();
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name.size() == key.size() + kExtensionLength && name.compare(0, key.size(), key) == 0 &&
                HasPlmThemeExtension(name))
                names.push_back(name);
        }
        closedir(d);
    }
    for (const std::string& name : names) PlatformDeleteFile(dir + "/" + name);
    g_CustomThemes.erase(key);
    if (SkinCacheKey() == key) EmptySkinCache();
    if (CopyCurrentTheme() == key) {
        SetCurrentTheme("pelmora");
        SaveThemeToFile("pelmora");
    }
    NotifyChildWindowsThemesChanged();
    return "";
}

void NotifyChildWindowsThemesChanged() { SignalAllPanels(SIGUSR1); }

bool HasPlmThemeExtension(const std::string& path) { return EndsWithLowered(path, kThemeExtension); }

bool HasPlmMacroExtension(const std::string& path) { return EndsWithLowered(path, ".plmmacro"); }

std::string PageSafeJson(std::string json) { return JsonForScript(json); }
