#include "update/UpdateStage.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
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

// ---- removal ----

// A folder being emptied: its name in its parent, its identity, and the subfolders left to empty.
struct FolderLevel {
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<std::string> folders;
};

// name in folder when it is a real folder (never through a link): an O_PATH descriptor, or -1.
int OpenFolderNoFollow(int folder, const char* name) {
    return openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Gives this user's folder at fd (O_PATH) owner read, write and search, removes its entries that
// are no folders, and lists its subfolders in level. unzip restores an archive's folder modes
// (0500, 0000), and an ordinary user can empty only a folder they may write and read.
void EmptyFolderLevel(int fd, FolderLevel& level) {
    struct stat st{};
    if (fstat(fd, &st) != 0) return;
    level.device = st.st_dev;
    level.inode = st.st_ino;
    // fchmod refuses an O_PATH descriptor; its /proc link names the same folder, never a link.
    if (st.st_uid == geteuid() && (st.st_mode & S_IRWXU) != S_IRWXU)
        chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), (st.st_mode | S_IRWXU) & 07777);
    const int listing = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0) close(listing);
        return;
    }
    std::vector<std::string> others;
    while (dirent* d = readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        struct stat entry{};
        const bool folder = fstatat(fd, d->d_name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(entry.st_mode);
        (folder ? level.folders : others).push_back(d->d_name);
    }
    closedir(dir);
    for (const std::string& name : others) unlinkat(fd, name.c_str(), 0);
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

// One entry of the central directory, with what unzip makes of its attributes.
struct ZipItem {
    std::string name;
    uint32_t method = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint64_t localOffset = 0;
    uint64_t directoryStart = 0;
    uint32_t mode = 0;  // the Unix mode unzip gives it, 0 when it takes none from the archive
    bool link = false;  // unzip restores it as a symbolic link
};

// unzip's attribute mapping: the hosts whose mode it takes from the upper half of the external
// attributes (or, when that half is 0, from an ASi Unix extra field), the hosts among them from
// which it restores links, and MS-DOS, whose upper half counts when its owner bits agree with
// the DOS flags.
uint32_t UnzipMode(uint32_t host, uint32_t attributes, const std::string& extra, bool folderName, bool& link) {
    link = false;
    switch (host) {
        case 18:  // THEOS: the file type is kept for folders only
            attributes &= 0xF1FFFFFFu;
            attributes &= (attributes & 0xF0000000u) == 0x40000000u ? 0x41FFFFFFu : 0x01FFFFFFu;
            [[fallthrough]];
        case 2: case 3: case 5: case 12: case 13: case 16: case 17: case 30: {
            uint32_t mode = attributes >> 16;
            for (size_t at = 0; mode == 0 && at + 4 <= extra.size();) {
                const uint32_t id = Le(extra, at, 2), length = Le(extra, at + 2, 2);
                if (length > extra.size() - at - 4) break;
                if (id == 0x756e && length >= 6) {
                    mode = Le(extra, at + 8, 2);
                    break;
                }
                if (id == 0x756e || id == 0x000c) return 0;  // the DOS flags count instead
                at += 4 + length;
            }
            link = S_ISLNK(mode) && (host == 2 || host == 3 || host == 5 || host == 16 || host == 30);
            return mode;
        }
        case 0: {
            const uint32_t mode = attributes >> 16;
            const bool folder = (attributes & 0x10) != 0 || folderName;
            const uint32_t owner = 0400 | ((attributes & 1) == 0 ? 0200 : 0) | (folder ? 0100 : 0);
            if ((mode & 0700) != owner) return 0;
            link = S_ISLNK(mode);
            return mode;
        }
        default:
            return 0;
    }
}

// Info-ZIP's Unicode Path extra field: unzip names the entry by it, not by the header's name.
bool HasUnicodePathField(const std::string& extra) {
    for (size_t at = 0; at + 4 <= extra.size(); at += 4 + Le(extra, at + 2, 2))
        if (Le(extra, at, 2) == 0x7075) return true;
    return false;
}

// The central directory's entries: false for a damaged, encrypted or Zip64 archive, one with
// bytes between the directory and its end record, or one whose entries do not fill the
// directory exactly or differ in number from the end record's count. unzip reads every entry
// in the directory whatever that count says (it accepts a count off by a multiple of 65536).
// False too when an entry's central or local header has a Unicode Path field: the name checked
// must be the name unzip writes.
bool ReadZipListing(const std::string& archive, std::vector<ZipItem>& items) {
    items.clear();
    FILE* f = std::fopen(archive.c_str(), "rbe");
    if (!f) return false;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::string tail, cd;
    bool ok = false;
    // The end record is in the last 22 + 65535 bytes (a comment may follow it).
    const long tailLength = std::min<long>(size, 22 + 65535);
    uint32_t count = 0, cdOffset = 0;
    if (size >= 22 && ReadRange(f, size - tailLength, static_cast<size_t>(tailLength), tail)) {
        const size_t eocd = tail.rfind(std::string("PK\x05\x06", 4));
        if (eocd != std::string::npos && eocd + 22 <= tail.size()) {
            count = Le(tail, eocd + 10, 2);
            const uint32_t cdSize = Le(tail, eocd + 12, 4);
            cdOffset = Le(tail, eocd + 16, 4);
            // Zip64 archives are refused: an update is far below its limits.
            ok = count != 0xFFFF && cdOffset != 0xFFFFFFFF &&
                 static_cast<long>(cdOffset) + cdSize == size - tailLength + static_cast<long>(eocd) &&
                 ReadRange(f, static_cast<long>(cdOffset), cdSize, cd);
        }
    }
    size_t at = 0;
    // One entry beyond the count is enough to refuse the archive.
    while (ok && at < cd.size() && items.size() <= count) {
        if (at + 46 > cd.size() || cd.compare(at, 4, std::string("PK\x01\x02", 4)) != 0) {
            ok = false;
            break;
        }
        ZipItem item;
        const uint32_t host = Le(cd, at + 4, 2) >> 8, flags = Le(cd, at + 8, 2);
        item.method = Le(cd, at + 10, 2);
        item.crc = Le(cd, at + 16, 4);
        item.compressedSize = Le(cd, at + 20, 4);
        item.size = Le(cd, at + 24, 4);
        const size_t nameLength = Le(cd, at + 28, 2);
        const size_t extra = Le(cd, at + 30, 2), comment = Le(cd, at + 32, 2);
        const uint32_t attributes = Le(cd, at + 38, 4);
        item.localOffset = Le(cd, at + 42, 4);
        item.directoryStart = cdOffset;
        if (at + 46 + nameLength + extra > cd.size() || (flags & 1) != 0 || item.compressedSize == 0xFFFFFFFF ||
            item.size == 0xFFFFFFFF || item.localOffset == 0xFFFFFFFF) {
            ok = false;
            break;
        }
        item.name = cd.substr(at + 46, nameLength);
        const std::string extraField = cd.substr(at + 46 + nameLength, extra);
        std::string local, localExtra;
        if (HasUnicodePathField(extraField) || !ReadRange(f, static_cast<long>(item.localOffset), 30, local) ||
            local.compare(0, 4, std::string("PK\x03\x04", 4)) != 0 ||
            !ReadRange(f, static_cast<long>(item.localOffset) + 30 + Le(local, 26, 2), Le(local, 28, 2), localExtra) ||
            HasUnicodePathField(localExtra)) {
            ok = false;
            break;
        }
        item.mode = UnzipMode(host, attributes, extraField, !item.name.empty() && item.name.back() == '/', item.link);
        at += 46 + nameLength + extra + comment;
        items.push_back(std::move(item));
    }
    std::fclose(f);
    return ok && at == cd.size() && items.size() == count;
}

// The raw deflate stream of compressed bytes at offset ends within them and inflates to exactly
// size bytes. Stops as soon as it would give more.
bool InflatesToExactly(FILE* f, uint64_t offset, uint64_t compressed, uint64_t size) {
    if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0) return false;
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    std::vector<unsigned char> in(65536), out(65536);
    uint64_t left = compressed, produced = 0;
    int status = Z_OK;
    while (status == Z_OK && produced <= size) {
        if (z.avail_in == 0 && left > 0) {
            const size_t n = std::fread(in.data(), 1, static_cast<size_t>(std::min<uint64_t>(left, in.size())), f);
            if (n == 0) break;
            left -= n;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(n);
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        status = inflate(&z, Z_NO_FLUSH);
        produced += out.size() - z.avail_out;
    }
    inflateEnd(&z);
    return status == Z_STREAM_END && produced == size;
}

}  // namespace

std::string NoRoomMessage(uint64_t bytes) {
    return "Update failed: the disk that holds Pelmora does not have the " + std::to_string((bytes + 999999) / 1000000) +
           " MB of free space that the update needs. Free some space and try again.";
}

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
    const size_t slash = path.rfind('/');
    const std::string parentPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int parent = open(parentPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    int fd = parent >= 0 ? OpenFolderNoFollow(parent, name.c_str()) : -1;
    // Depth first, holding only the current folder open: a deep tree needs no more descriptors.
    // Going back up through ".." stops when that is not the folder it came from (it was moved).
    std::vector<FolderLevel> levels;
    if (fd >= 0) {
        levels.push_back(FolderLevel{name, 0, 0, {}});
        EmptyFolderLevel(fd, levels.back());
    }
    while (!levels.empty()) {
        if (!levels.back().folders.empty()) {
            const std::string sub = std::move(levels.back().folders.back());
            levels.back().folders.pop_back();
            const int child = OpenFolderNoFollow(fd, sub.c_str());
            if (child < 0) continue;
            close(fd);
            fd = child;
            levels.push_back(FolderLevel{sub, 0, 0, {}});
            EmptyFolderLevel(fd, levels.back());
            continue;
        }
        const int up = levels.size() == 1 ? dup(parent) : openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = up;
        struct stat st{};
        if (up < 0 || (levels.size() > 1 && (fstat(up, &st) != 0 || st.st_dev != levels[levels.size() - 2].device ||
                                             st.st_ino != levels[levels.size() - 2].inode)))
            break;
        unlinkat(up, levels.back().name.c_str(), AT_REMOVEDIR);
        levels.pop_back();
    }
    if (fd >= 0) close(fd);
    if (parent >= 0) close(parent);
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

bool ZipListingIsSafe(const std::string& archive, ZipTotals* totals) {
    std::vector<ZipItem> items;
    if (!ReadZipListing(archive, items)) return false;
    std::set<std::string> names, links;
    ZipTotals sum;
    for (const ZipItem& item : items) {
        std::string name = item.name;
        if (!SafeZipName(name)) return false;
        if (name.back() == '/') name.pop_back();
        const uint32_t type = item.mode & S_IFMT;
        if (type != 0 && type != S_IFREG && type != S_IFDIR && type != S_IFLNK) return false;
        if (!names.insert(name).second) return false;
        if (item.link) links.insert(name);
        sum.bytes += item.size;
        sum.diskBytes += (item.size + 4095) / 4096 * 4096 + 4096;
    }
    // Nothing may be unpacked through a link of the archive.
    for (const std::string& name : names)
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
            if (links.count(name.substr(0, slash))) return false;
    if (totals) *totals = sum;
    return true;
}

bool ZipDataMatchesListing(const std::string& archive) {
    std::vector<ZipItem> items;
    if (!ReadZipListing(archive, items)) return false;
    FILE* f = std::fopen(archive.c_str(), "rbe");
    if (!f) return false;
    bool ok = true;
    for (const ZipItem& item : items) {
        std::string local, name;
        if (!ReadRange(f, static_cast<long>(item.localOffset), 30, local) ||
            local.compare(0, 4, std::string("PK\x03\x04", 4)) != 0) {
            ok = false;
            break;
        }
        const uint32_t flags = Le(local, 6, 2), method = Le(local, 8, 2);
        const uint64_t nameLength = Le(local, 26, 2), extraLength = Le(local, 28, 2);
        const uint64_t data = item.localOffset + 30 + nameLength + extraLength;
        // The local header must tell what the listing tells: unzip reads some fields from each.
        ok = ReadRange(f, static_cast<long>(item.localOffset + 30), nameLength, name) && name == item.name &&
             method == item.method && (flags & 1) == 0 &&
             ((flags & 8) != 0 || (Le(local, 14, 4) == item.crc && Le(local, 18, 4) == item.compressedSize &&
                                   Le(local, 22, 4) == item.size)) &&
             data + item.compressedSize <= item.directoryStart;
        if (ok && method == 0) ok = item.compressedSize == item.size;
        else if (ok && method == 8) ok = InflatesToExactly(f, data, item.compressedSize, item.size);
        else ok = false;
        if (!ok) break;
    }
    std::fclose(f);
    return ok;
}

std::string UnpackRefusal(const std::string& archive, const std::string& folder) {
    ZipTotals totals;
    if (!ZipListingIsSafe(archive, &totals)) return kMsgCantUnpack;
    if (totals.bytes > kUpdateUnpackLimit) return kMsgTooLarge;
    struct statvfs volume{};
    if (statvfs(folder.c_str(), &volume) != 0) return kMsgCantUnpack;
    const uint64_t needed = totals.diskBytes + kUpdateUnpackReserve;
    if (static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize < needed) return NoRoomMessage(needed);
    // Last, as it reads every entry's data: what unzip will write is what the listing declares.
    if (!ZipDataMatchesListing(archive)) return kMsgCantUnpack;
    return "";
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
    // Before anything is unpacked: a safe listing that adds up to at most the unpack limit, room
    // for it beside the app, and data that gives exactly what the listing declares.
    const std::string refusal = UnpackRefusal(archive, parent);
    if (!refusal.empty()) {
        RemoveTree(download);
        return refusal;
    }
    const std::string staging = MakeTempFolder(parent, StagingFolderPrefix());
    if (staging.empty()) {
        RemoveTree(download);
        return kMsgCantUpdateHere;
    }
    const bool unpacked = RunTool({"/usr/bin/unzip", "-qq", "-n", archive, "-d", staging});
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
    if (!UnpackedTreeIsContained(staging)) {
        RemoveTree(staging);
        return kMsgCantUnpack;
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
