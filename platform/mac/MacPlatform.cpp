// The environment rules that need no display: the data folder, the single-instance lock, the
// file shims and the small text checks shared by the real layer and the doubles.
#include "platform/mac/MacPlatform.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <cstdlib>
#include <new>
#include <fcntl.h>
#include <pwd.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/mac/MacJson.h"

namespace {

const char kAppFolderName[] = "Pelmora";

std::string HomeDirectory() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    struct passwd pw{};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "";
}

bool IsFolder(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool IsUrlChar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    static const char kAllowed[] = "-._~:/?#[]@!$&'()*+,;=";
    for (const char* p = kAllowed; *p; ++p)
        if (c == static_cast<unsigned char>(*p)) return true;
    return false;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string DataDirPathFromEnvironment() {
    // The XDG rule: a relative XDG_DATA_HOME is invalid and ignored.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string base = (xdg && xdg[0] == '/') ? std::string(xdg) : HomeDirectory() + "/.local/share";
    return base + "/" + kAppFolderName;
}

bool CreateDirectories(const std::string& path) {
    if (path.empty()) return false;
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0700);
    mkdir(path.c_str(), 0700);
    return IsFolder(path);
}

std::string MacDataDir() {
    static const std::string dir = [] {
        std::string path = DataDirPathFromEnvironment();
        CreateDirectories(path);
        // Also when it already existed with a wider mode: the folder holds the user's macros.
        chmod(path.c_str(), 0700);
        return path;
    }();
    return dir;
}

bool LockInstanceFile(const std::string& dir) {
    CreateDirectories(dir);
    const std::string path = dir + "/instance.lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A folder that cannot be written must not keep the application from starting.
    if (fd < 0) return true;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    // The descriptor stays open: the lock lasts until the process ends, even by a crash.
    return true;
}

bool MacAcquireSingleInstanceLock() {
    static bool held = false;
    if (held) return true;
    const std::string fresh = DataDirPathFromEnvironment();
    if (!LockInstanceFile(fresh)) return false;
    const std::string dataDir = MacDataDir();
    if (dataDir != fresh && !LockInstanceFile(dataDir)) return false;
    held = true;
    return true;
}

int LockHolderPid(const std::string& procLocks, unsigned devMajor, unsigned devMinor,
                  unsigned long long inode) {
    // Lines read "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters carry "->" after
    // the number and hold nothing.
    std::istringstream lines(procLocks);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, device;
        fields >> number >> kind;
        if (kind == "->") continue;
        fields >> mode >> access >> pid >> device;
        if (kind != "FLOCK") continue;
        unsigned major = 0, minor = 0;
        unsigned long long ino = 0;
        size_t c1 = device.find(':');
        size_t c2 = device.find(':', c1 == std::string::npos ? c1 : c1 + 1);
        if (c1 == std::string::npos || c2 == std::string::npos) continue;
        const char* d = device.data();
        if (std::from_chars(d, d + c1, major, 16).ec != std::errc{} ||
            std::from_chars(d + c1 + 1, d + c2, minor, 16).ec != std::errc{} ||
            std::from_chars(d + c2 + 1, d + device.size(), ino, 10).ec != std::errc{})
            continue;
        if (major != devMajor || minor != devMinor || ino != inode) continue;
        int value = 0;
        if (std::from_chars(pid.data(), pid.data() + pid.size(), value).ec == std::errc{} &&
            value > 0)
            return value;
    }
    return 0;
}

std::string BundleResourceDirFor(const std::string& exePath) {
    const std::string marker = "/Contents/MacOS/";
    size_t at = exePath.rfind(marker);
    if (at == std::string::npos || at == 0) return "";
    if (exePath.find('/', at + marker.size()) != std::string::npos) return "";
    if (at + marker.size() >= exePath.size()) return "";
    return exePath.substr(0, at) + "/Contents/Resources";
}

bool IsOpenableUrl(const std::string& url) {
    size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!isAlpha(url[0])) return false;
    for (size_t i = 1; i < colon; ++i) {
        char c = url[i];
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    }
    if (colon + 1 >= url.size()) return false;
    for (size_t i = colon + 1; i < url.size(); ++i) {
        if (url[i] == '%') {
            if (i + 2 >= url.size() || !IsHexDigit(url[i + 1]) || !IsHexDigit(url[i + 2]))
                return false;
            i += 2;
        } else if (!IsUrlChar(static_cast<unsigned char>(url[i]))) {
            return false;
        }
    }
    return true;
}

std::string ValidUtf8OrEmpty(const std::string& text) { return PageSafeUtf8(text) == text ? text : ""; }

std::string WithExtension(const std::string& path, const std::string& ext) {
    if (path.empty() || ext.empty()) return path;
    const std::string suffix = "." + ext;
    size_t nameStart = path.rfind('/');
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    const size_t nameLength = path.size() - nameStart;
    if (nameLength > suffix.size()) {
        bool same = true;
        for (size_t i = 0; i < suffix.size() && same; ++i)
            same = LowerAscii(path[path.size() - suffix.size() + i]) == LowerAscii(suffix[i]);
        if (same) return path;
    }
    return path + suffix;
}

void PlatformApplyLaunchOnStartup(bool on) { MacApplyLaunchAtLogin(on); }

void PlatformApplyAlwaysOnTop(bool on) {
    if (g_MasterWindow) MacSetAlwaysOnTop(g_MasterWindow, on);
}

bool PlatformFileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool PlatformCopyFile(const std::string& src, const std::string& dst) {
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    // Not truncated at open: a copy onto itself must not empty the file.
    int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (out < 0) {
        close(in);
        return false;
    }
    struct stat a{}, b{};
    bool ok = fstat(in, &a) == 0 && fstat(out, &b) == 0 &&
              !(a.st_dev == b.st_dev && a.st_ino == b.st_ino) && ftruncate(out, 0) == 0;
    char buffer[65536];
    while (ok) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = WriteAll(out, buffer, static_cast<size_t>(n));
    }
    if (close(out) != 0) ok = false;
    close(in);
    return ok;
}

bool PlatformDeleteFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool PlatformReplaceFile(const std::string& path, const std::string& text, mode_t mode) {
    // A name of its own per write: two threads replacing one file never share a temporary.
    std::string temp = path + ".tmp-XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // Flushed before the rename: where the file system does not order the two itself, a power
    // cut could otherwise leave the new name on a file whose data never reached the disk.
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, text.data(), text.size()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) unlink(temp.c_str());
    return ok;
}

namespace {

// The name mkostemp gives a temporary of PlatformReplaceFile: NAME + ".tmp-" + six letters or digits.
bool IsReplaceTemporaryName(const char* name) {
    static const char kMark[] = ".tmp-";
    const size_t length = std::strlen(name), mark = sizeof kMark - 1, random = 6;
    if (length <= mark + random) return false;
    if (std::strncmp(name + length - mark - random, kMark, mark) != 0) return false;
    for (const char* c = name + length - random; *c; ++c)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9'))) return false;
    return true;
}

}  // namespace

void PlatformRemoveReplaceTemporaries(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    const int fd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        if (!IsReplaceTemporaryName(entry->d_name)) continue;
        struct stat st{};
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            unlinkat(fd, entry->d_name, 0);
    }
    closedir(dir);
}

const char* PlatformPathSeparator() { return "/"; }

ssize_t (*g_RegularFileRead)(int, void*, size_t) = [](int fd, void* buffer, size_t size) { return read(fd, buffer, size); };

RegularFileRead PlatformReadRegularFile(const std::string& path, size_t maxBytes, std::string& text) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return RegularFileRead::kCannotOpen;
    struct stat st{};
    RegularFileRead result = RegularFileRead::kRead;
    std::string data;
    if (fstat(fd, &st) != 0) {
        result = RegularFileRead::kCannotOpen;
    } else if (!S_ISREG(st.st_mode)) {
        result = RegularFileRead::kNotRegular;
    } else if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > maxBytes) {
        result = RegularFileRead::kTooLarge;
    } else {
        try {
            data.resize(static_cast<size_t>(st.st_size));
        } catch (const std::bad_alloc&) {
            result = RegularFileRead::kTooLarge;
        }
    }
    size_t got = 0;
    while (result == RegularFileRead::kRead && got < data.size()) {
        const ssize_t n = g_RegularFileRead(fd, &data[got], data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    // A file that shrank, grew or was rewritten while it was read is not the file that was
    // measured: what was read may mix two versions.
    struct stat after{};
    const bool same = fstat(fd, &after) == 0 && after.st_size == st.st_size &&
                      after.st_mtim.tv_sec == st.st_mtim.tv_sec && after.st_mtim.tv_nsec == st.st_mtim.tv_nsec;
    close(fd);
    if (result != RegularFileRead::kRead) return result;
    if (got != data.size() || !same) return RegularFileRead::kReadFailed;
    text = std::move(data);
    return RegularFileRead::kRead;
}
