#include "update/UpdateStage.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "BuildConfig.h"
#include "platform/mac/MacPlatform.h"
#include "update/UpdateCrypto.h"
#include "update/UpdateSeal.h"

extern char** environ;

namespace {

constexpr const char kResourcesSuffix[] = "/Contents/Resources";

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> ListFolder(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (!dir) return names;
    while (dirent* d = readdir(dir)) {
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) names.push_back(d->d_name);
    }
    closedir(dir);
    return names;
}

// Writes the volume's pending data to the disk, so that a power loss after the swap cannot
// leave the app's path holding files that never reached it.
void SyncVolume(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    syncfs(fd);
    close(fd);
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);
    return 0;
}

// ---- zip central directory ----

uint32_t Le(const std::string& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

bool ReadRange(FILE* f, long offset, size_t length, std::string& out) {
    out.assign(length, '\0');
    return std::fseek(f, offset, SEEK_SET) == 0 && std::fread(out.data(), 1, length, f) == length;
}

bool SafeZipName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos ||
        name.find('\\') != std::string::npos)
        return false;
    std::string trimmed = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
    std::stringstream parts(trimmed);
    std::string part;
    while (std::getline(parts, part, '/'))
        if (part.empty() || part == "." || part == "..") return false;
    return !trimmed.empty() && trimmed.back() != '/';
}

}  // namespace

std::string NoWriteAccessMessage(const std::string& parent) {
    return "Update failed: your Mac account can't change apps in " + parent + ". Download the new version from " +
           PLM_WEB_HOST + " instead.";
}

std::string OwnAppPath() {
    const std::string resources = MacResourceDir();
    if (!EndsWith(resources, kResourcesSuffix)) return "";
    return resources.substr(0, resources.size() - std::strlen(kResourcesSuffix));
}

std::string ParentFolder(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string UpdateTempDir() {
    const char* dir = std::getenv("TMPDIR");
    if (dir && dir[0] == '/') {
        std::string d = dir;
        while (d.size() > 1 && d.back() == '/') d.pop_back();
        return d;
    }
    return "/tmp";
}

std::string DownloadFolderPrefix() { return std::string("Pelmora-update-") + PLM_BUNDLE_ID + "-"; }
std::string StagingFolderPrefix() { return std::string(".") + PLM_BUNDLE_ID + "-update-"; }
std::string OldCopyPrefix() { return std::string(".") + PLM_BUNDLE_ID + "-old-"; }

std::string MakeTempFolder(const std::string& dir, const std::string& prefix) {
    // mkdtemp fills six characters; two more come from the secure generator.
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::vector<uint8_t> random = SecureRandomBytes(2);
    if (dir.empty() || random.size() != 2) return "";
    std::string path = dir + "/" + prefix;
    for (uint8_t b : random) path += kChars[b % 62];
    path += "XXXXXX";
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) return "";
    return buffer.data();
}

bool IsOwnRealDirectory(const std::string& path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

void RemoveTree(const std::string& path) {
    if (path.empty() || !IsOwnRealDirectory(path)) return;
    nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

pid_t SpawnUpdateTool(const std::vector<std::string>& argv, bool quiet, bool newSession) {
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return -1;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | (newSession ? POSIX_SPAWN_SETSID : 0));
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

bool RunTool(const std::vector<std::string>& argv) {
    const pid_t pid = SpawnUpdateTool(argv, true, false);
    if (pid < 0) return false;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    return r == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ReadPlistString(const std::string& appPath, const std::string& key) {
    std::ifstream in(appPath + "/Contents/Info.plist", std::ios::binary);
    if (!in) return "";
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string needle = "<key>" + key + "</key>";
    size_t at = text.find(needle);
    if (at == std::string::npos) return "";
    at += needle.size();
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    if (text.compare(at, 8, "<string>") != 0) return "";
    at += 8;
    const size_t end = text.find("</string>", at);
    if (end == std::string::npos) return "";
    const std::string raw = text.substr(at, end - at);
    static const std::pair<const char*, char> kEntities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string value;
    for (size_t i = 0; i < raw.size();) {
        bool replaced = false;
        for (const auto& [entity, c] : kEntities) {
            if (raw.compare(i, std::strlen(entity), entity) == 0) {
                value += c;
                i += std::strlen(entity);
                replaced = true;
                break;
            }
        }
        if (!replaced) value += raw[i++];
    }
    return value;
}

bool ZipListingIsSafe(const std::string& archive) {
    FILE* f = std::fopen(archive.c_str(), "rbe");
    if (!f) return false;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    bool ok = false;
    std::string tail, cd;
    // The end record is in the last 22 + 65535 bytes (a comment may follow it).
    const long tailLength = std::min<long>(size, 22 + 65535);
    if (size >= 22 && ReadRange(f, size - tailLength, static_cast<size_t>(tailLength), tail)) {
        size_t eocd = tail.rfind(std::string("PK\x05\x06", 4));
        if (eocd != std::string::npos && eocd + 22 <= tail.size()) {
            const uint32_t count = Le(tail, eocd + 10, 2);
            const uint32_t cdSize = Le(tail, eocd + 12, 4);
            const uint32_t cdOffset = Le(tail, eocd + 16, 4);
            // Zip64 archives are refused: an update is far below its limits.
            if (count != 0xFFFF && cdOffset != 0xFFFFFFFF && static_cast<long>(cdOffset) + cdSize <= size &&
                ReadRange(f, static_cast<long>(cdOffset), cdSize, cd))
                ok = true;
            std::set<std::string> names, links;
            size_t at = 0;
            for (uint32_t i = 0; ok && i < count; ++i) {
                if (at + 46 > cd.size() || cd.compare(at, 4, std::string("PK\x01\x02", 4)) != 0) { ok = false; break; }
                const uint32_t madeBy = Le(cd, at + 4, 2) >> 8;
                const uint32_t flags = Le(cd, at + 8, 2);
                const size_t nameLength = Le(cd, at + 28, 2);
                const size_t extra = Le(cd, at + 30, 2), comment = Le(cd, at + 32, 2);
                const uint32_t mode = madeBy == 3 ? Le(cd, at + 38, 4) >> 16 : 0;
                if (at + 46 + nameLength > cd.size() || (flags & 1) != 0) { ok = false; break; }
                std::string name = cd.substr(at + 46, nameLength);
                at += 46 + nameLength + extra + comment;
                const bool isDir = !name.empty() && name.back() == '/';
                if (!SafeZipName(name)) { ok = false; break; }
                if (isDir) name.pop_back();
                const uint32_t type = mode & S_IFMT;
                if (type != 0 && type != S_IFREG && type != S_IFDIR && type != S_IFLNK) { ok = false; break; }
                if (!names.insert(name).second) { ok = false; break; }
                if (type == S_IFLNK) links.insert(name);
            }
            // Nothing may be unpacked through a link of the archive.
            for (const std::string& name : names) {
                for (size_t slash = name.find('/'); ok && slash != std::string::npos; slash = name.find('/', slash + 1))
                    if (links.count(name.substr(0, slash))) ok = false;
            }
        }
    }
    std::fclose(f);
    return ok;
}

bool UnpackedTreeIsContained(const std::string& folder) {
    char rootBuffer[PATH_MAX];
    if (!realpath(folder.c_str(), rootBuffer)) return false;
    const std::string root = rootBuffer;
    std::vector<std::string> pending{folder};
    while (!pending.empty()) {
        const std::string dir = pending.back();
        pending.pop_back();
        for (const std::string& name : ListFolder(dir)) {
            const std::string path = dir + "/" + name;
            struct stat st{};
            if (lstat(path.c_str(), &st) != 0 || st.st_uid != geteuid()) return false;
            if (S_ISDIR(st.st_mode)) {
                pending.push_back(path);
            } else if (S_ISLNK(st.st_mode)) {
                char target[PATH_MAX];
                if (!realpath(path.c_str(), target)) return false;
                const std::string resolved = target;
                if (resolved != root && resolved.compare(0, root.size() + 1, root + "/") != 0) return false;
            } else if (!S_ISREG(st.st_mode)) {
                return false;
            }
        }
    }
    return true;
}

std::string MacDownloadAndStageUpdate(const UpdateManifestInfo& info, const UpdateProgressFn& progress,
                                      std::string& stagedApp) {
    stagedApp.clear();
    if (info.url.compare(0, 8, "https://") != 0) return kMsgBadLink;
    const std::string app = OwnAppPath();
    const std::string parent = ParentFolder(app);
    struct statvfs volume{};
    if (app.size() < 5 || !EndsWith(app, ".app") || parent.empty() ||
        app.find("/AppTranslocation/") != std::string::npos || statvfs(app.c_str(), &volume) != 0 ||
        (volume.f_flag & ST_RDONLY) != 0)
        return kMsgCantUpdateHere;
    if (access(parent.c_str(), W_OK) != 0 || access(app.c_str(), W_OK) != 0) return NoWriteAccessMessage(parent);

    const std::string download = MakeTempFolder(UpdateTempDir(), DownloadFolderPrefix());
    if (download.empty()) return kMsgNoTempFolder;
    const std::string archive = download + "/update.zip";
    int fd = open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!file) {
        if (fd >= 0) close(fd);
        RemoveTree(download);
        return kMsgCantSave;
    }
    std::string ignored;
    const bool fetched = HttpsGet(info.url, kUpdateDownloadLimit, file, &progress, ignored);
    const bool closed = std::fclose(file) == 0;
    if (!fetched || !closed) {
        RemoveTree(download);
        return kMsgIncomplete;
    }
    if (Sha256FileHexLower(archive) != info.sha256) {
        RemoveTree(download);
        return kMsgHashMismatch;
    }
    const std::string staging = MakeTempFolder(parent, StagingFolderPrefix());
    if (staging.empty()) {
        RemoveTree(download);
        return kMsgCantUpdateHere;
    }
    const bool unpacked = ZipListingIsSafe(archive) &&
                          RunTool({"/usr/bin/unzip", "-qq", "-n", archive, "-d", staging}) &&
                          UnpackedTreeIsContained(staging);
    RemoveTree(download);
    if (!unpacked) {
        RemoveTree(staging);
        return kMsgCantUnpack;
    }
    const std::string appName = app.substr(parent.size() + 1);
    const std::vector<std::string> entries = ListFolder(staging);
    const std::string staged = staging + "/" + appName;
    if (entries.size() != 1 || entries[0] != appName || !IsOwnRealDirectory(staged)) {
        RemoveTree(staging);
        return kMsgNotThisApp;
    }
    // The quarantine attribute has no meaning here: nothing to remove before the check.
    if (!StagedAppIsTrusted(staged)) {
        RemoveTree(staging);
        return kMsgNotSigned;
    }
    if (ReadPlistString(staged, "CFBundleShortVersionString") != info.version.substr(0, info.version.find('-'))) {
        RemoveTree(staging);
        return kMsgWrongVersion;
    }
    SyncVolume(staging);
    stagedApp = staged;
    return "";
}
