#include "persistence/SessionFile.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "persistence/SettingsLines.h"
#include "persistence/StateFiles.h"
#include "platform/mac/MacPlatform.h"

namespace {

constexpr std::string_view kSettingsPrefix = "SETTINGS:";
constexpr std::string_view kCurrentPrefix = "CURRENT:";
constexpr std::string_view kProfilePrefix = "PROFILE:";
constexpr std::string_view kProfileSettingsPrefix = "PROFILESETTINGS:";
constexpr size_t kReadChunk = 1 << 20;

// Serialises the writers of "session.dat" (the autosave and the shut-down save may overlap).
// Taken only after profileMutex has been released.
std::mutex g_SessionWriteMutex;
uint64_t g_SessionSnapshotCount = 0;  // guarded by profileMutex

// What a save reads of the profiles, cheap enough to take under profileMutex on every autosave:
// the change count, and each profile's event storage as a check on writers that append.
struct ProfilesStamp {
    uint64_t changes = 0;
    int32_t current = 0;
    std::vector<std::pair<const void*, size_t>> events;
    bool operator==(const ProfilesStamp& other) const {
        return changes == other.changes && current == other.current && events == other.events;
    }
};

// The file as the last save left it; guarded by g_SessionWriteMutex.
struct WrittenFile {
    bool valid = false;
    uint64_t snapshot = 0;
    std::string path;
    ProfilesStamp stamp;
    std::string settingsLine;
    size_t textHash = 0;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
};
WrittenFile g_Written;

bool StartsWith(std::string_view text, std::string_view prefix) {
    // The first byte settles it for nearly every line (event lines start with a digit).
    return text.size() >= prefix.size() && text[0] == prefix[0] && text.compare(0, prefix.size(), prefix) == 0;
}

// White space as the C locale's isspace.
const char* SkipSpace(const char* p, const char* end) {
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    return p;
}

// Decimal digits at p as an unsigned 64-bit value; false when there are none or the value does
// not fit. stop is the first byte after the digits.
bool ReadDigits(const char* p, const char* end, uint64_t& value, const char*& stop) {
    // Up to 19 digits cannot overflow; only longer runs need the checked conversion.
    const char* q = p;
    uint64_t v = 0;
    while (q < end && q - p < 19 && *q >= '0' && *q <= '9') v = v * 10 + uint64_t(*q++ - '0');
    if (q == p) return false;
    if (q < end && *q >= '0' && *q <= '9') {
        const auto r = std::from_chars(p, end, v);
        if (r.ec != std::errc()) return false;
        q = r.ptr;
    }
    value = v;
    stop = q;
    return true;
}

// The standard integer reading in the C locale: white space, one sign, decimal digits, the
// rest ignored; no digits or out of range fails. An unsigned field takes a minus sign as
// strtoull does (negation modulo 2^64).
template <typename T>
bool ParseLeadingInteger(const char* p, const char* end, T& out, const char*& stop) {
    p = SkipSpace(p, end);
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    uint64_t magnitude = 0;
    if (!ReadDigits(p, end, magnitude, stop)) return false;
    if constexpr (std::is_signed_v<T>) {
        const uint64_t limit = uint64_t(std::numeric_limits<T>::max()) + (negative ? 1u : 0u);
        if (magnitude > limit) return false;
        out = negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude);
    } else {
        if (magnitude > std::numeric_limits<T>::max()) return false;
        out = negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude);
    }
    return true;
}

locale_t CLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

// The standard double reading in the C locale (as strtod): white space, one sign, the number,
// the rest ignored; no number or out of range fails.
bool ParseLeadingDouble(const char* p, const char* end, double& out, const char*& stop) {
    p = SkipSpace(p, end);
    const char* number = p;
    if (p < end && *p == '+') {
        ++p;
        number = p;
        if (p < end && (*p == '+' || *p == '-')) return false;
    }
    const char* digits = (p < end && *p == '-') ? p + 1 : p;
    if (end - digits >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        // Hexadecimal floats are rare enough to go through strtod on a bounded copy.
        const std::string copy(p, end);
        errno = 0;
        char* copyStop = nullptr;
        const double value = strtod_l(copy.c_str(), &copyStop, CLocale());
        if (copyStop == copy.c_str() || errno == ERANGE) return false;
        stop = p + (copyStop - copy.c_str());
        out = value;
        return true;
    }
    double value = 0;
    const auto r = std::from_chars(number, end, value);
    if (r.ec != std::errc()) return false;
    stop = r.ptr;
    out = value;
    return true;
}

template <typename T>
void AppendInteger(std::string& out, T value) {
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, r.ptr);
}

void AppendProfile(std::string& out, const MacroProfile& profile) {
    out.append(kProfilePrefix).append(profile.name).push_back('\n');
    if (!profile.settings.empty()) out.append(kProfileSettingsPrefix).append(profile.settings).push_back('\n');
    for (const UnifiedEvent& event : profile.events) {
        AppendEventLine(out, event);
        out.push_back('\n');
    }
}

ProfilesStamp StampProfilesLocked() {
    ProfilesStamp stamp;
    stamp.changes = g_SessionChangeCount.load();
    stamp.current = currentProfileIdx.load();
    stamp.events.reserve(profiles.size());
    for (const MacroProfile& profile : profiles) stamp.events.emplace_back(profile.events.data(), profile.events.size());
    return stamp;
}

// Everything after the SETTINGS line, from a copy of the profiles.
void AppendProfiles(std::string& out, int32_t current, const std::vector<MacroProfile>& list) {
    size_t eventCount = 0;
    for (const MacroProfile& profile : list) eventCount += profile.events.size();
    out.reserve(out.size() + eventCount * 32 + list.size() * 128 + 32);
    out.append(kCurrentPrefix);
    AppendInteger(out, current);
    out.push_back('\n');
    for (const MacroProfile& profile : list) AppendProfile(out, profile);
}

// True when path is still the file the last save wrote: same file, size and modification time.
bool StillAsWrittenLocked(const std::string& path) {
    if (!g_Written.valid || path != g_Written.path) return false;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    return st.st_dev == g_Written.device && st.st_ino == g_Written.inode && st.st_size == g_Written.size &&
           st.st_mtim.tv_sec == g_Written.modified.tv_sec && st.st_mtim.tv_nsec == g_Written.modified.tv_nsec;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void SyncDirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    g_SessionFileSync(fd);
    close(fd);
}

// Writes text to a temporary file beside path, flushes it to disk and renames it over path, so
// the file is always either the old or the new text in full.
bool ReplaceFileWhole(const std::string& path, const std::string& text) {
    const std::string temp = path + ".tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, text.data(), text.size());
    // The modification time to the nanosecond, where the kernel stamps writes with a coarser
    // clock: a later write of the same size within the same tick still changes it, so the
    // autosave sees the file is no longer as it left it.
    timespec now[2] = {};
    if (clock_gettime(CLOCK_REALTIME, &now[1]) == 0) {
        now[0].tv_nsec = UTIME_OMIT;
        futimens(fd, now);
    }
    ok = g_SessionFileSync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (ok) ok = g_SessionFileRename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    SyncDirectoryOf(path);
    return true;
}

// Events copied per hold of profileMutex (under 2 MB), and the copies started again after a
// change before one is made in a single hold.
constexpr size_t kCopyChunk = 32768;
constexpr int kChunkedCopyAttempts = 3;

struct SessionCopy {
    std::vector<MacroProfile> profiles;
    int32_t current = 0;
    ProfilesStamp stamp;
    uint64_t snapshot = 0;
};

// Copies the profiles for a save, so a recording never waits for more than a short copy. The
// events go in chunks, profileMutex taken for each, into storage allocated (and its pages
// touched) beforehand. The copy holds together because every writer but the recorder's append
// bumps g_SessionChangeCount, which starts the copy again; what the recorder appended meanwhile
// is copied at the end. firstLock takes the lock for the first hold (false: not taken, no copy).
bool CopyProfilesForSave(std::unique_lock<std::mutex>& lock, const std::function<bool()>& firstLock, SessionCopy& out) {
    if (!firstLock()) return false;
    for (int attempt = 0;; ++attempt) {
        if (!lock.owns_lock()) lock.lock();
        if (attempt >= kChunkedCopyAttempts) {
            out.profiles = profiles;
            break;
        }
        const uint64_t changes = g_SessionChangeCount.load();
        std::vector<MacroProfile> copy(profiles.size());
        std::vector<size_t> sizes(profiles.size());
        for (size_t i = 0; i < profiles.size(); ++i) {
            copy[i].name = profiles[i].name;
            copy[i].settings = profiles[i].settings;
            sizes[i] = profiles[i].events.size();
        }
        lock.unlock();
        for (size_t i = 0; i < copy.size(); ++i) copy[i].events.resize(sizes[i]);
        bool intact = true;
        for (size_t i = 0; i < copy.size() && intact; ++i) {
            for (size_t from = 0; from < sizes[i] && intact; from += kCopyChunk) {
                const size_t to = std::min(sizes[i], from + kCopyChunk);
                std::unique_lock<std::mutex> chunk(profileMutex);
                intact = g_SessionChangeCount.load() == changes && profiles[i].events.size() >= to;
                if (intact) std::copy(profiles[i].events.begin() + from, profiles[i].events.begin() + to, copy[i].events.begin() + from);
                chunk.unlock();
                if (g_SessionCopyChunkHook) g_SessionCopyChunkHook();
            }
        }
        if (!intact) continue;
        lock.lock();
        if (g_SessionChangeCount.load() != changes) continue;
        for (size_t i = 0; i < copy.size() && intact; ++i) {
            const std::vector<UnifiedEvent>& events = profiles[i].events;
            intact = events.size() >= sizes[i];
            if (intact) copy[i].events.insert(copy[i].events.end(), events.begin() + sizes[i], events.end());
        }
        if (!intact) continue;
        out.profiles = std::move(copy);
        break;
    }
    out.current = currentProfileIdx.load();
    out.stamp = StampProfilesLocked();
    out.snapshot = ++g_SessionSnapshotCount;
    lock.unlock();
    return true;
}

bool SaveSession(bool waitForLock) {
    const std::string path = GetSessionStateFilePath();
    if (path.empty()) return false;  // start-up has not named the file yet
    std::string settingsLine = SerializeSettings();
    std::unique_lock<std::mutex> lock(profileMutex, std::defer_lock);
    const auto takeLock = [&] {
        if (waitForLock) lock.lock();
        return lock.owns_lock() || lock.try_lock();
    };
    if (!waitForLock) {
        // Nothing changed since the last save and its file is still there as written: the
        // autosave has nothing to do. The shut-down save always compares the whole text.
        if (!takeLock()) return false;
        const ProfilesStamp stamp = StampProfilesLocked();
        lock.unlock();
        std::lock_guard<std::mutex> writeLock(g_SessionWriteMutex);
        if (g_Written.valid && g_Written.stamp == stamp && g_Written.settingsLine == settingsLine &&
            StillAsWrittenLocked(path))
            return true;
    }
    // The profiles are copied and turned into text after the lock is released, so a recording or
    // an edit waits for a short copy at most, never for the formatting or the write.
    SessionCopy copy;
    if (!CopyProfilesForSave(lock, takeLock, copy)) return false;
    const uint64_t snapshot = copy.snapshot;
    ProfilesStamp stamp = std::move(copy.stamp);
    std::string text;
    text.append(kSettingsPrefix).append(settingsLine).push_back('\n');
    AppendProfiles(text, copy.current, copy.profiles);
    std::vector<MacroProfile>().swap(copy.profiles);
    const size_t textHash = std::hash<std::string_view>()(text);

    std::lock_guard<std::mutex> writeLock(g_SessionWriteMutex);
    // A later snapshot already on disk holds everything this one does; it must not be replaced.
    if (snapshot < g_Written.snapshot) return true;
    const bool unchanged = g_Written.valid && g_Written.textHash == textHash &&
                           g_Written.size == static_cast<off_t>(text.size()) && StillAsWrittenLocked(path);
    if (!unchanged) {
        if (!ReplaceFileWhole(path, text)) return false;
        struct stat st {};
        g_Written.valid = stat(path.c_str(), &st) == 0;
        g_Written.path = path;
        g_Written.device = st.st_dev;
        g_Written.inode = st.st_ino;
        g_Written.size = st.st_size;
        g_Written.modified = st.st_mtim;
        g_Written.textHash = textHash;
    }
    g_Written.snapshot = snapshot;
    g_Written.stamp = std::move(stamp);
    g_Written.settingsLine = std::move(settingsLine);
    return true;
}

// Reads a file line by line through a bounded buffer, so loading a large session never holds
// the whole file in memory. Lines are split at line feeds; the last line may lack one.
struct LineReader {
    std::FILE* file = nullptr;
    size_t chunk = kReadChunk;  // bytes asked for per read
    std::string buffer;
    size_t pos = 0;
    bool atEnd = false;
};

// A reader of file whose reads are sized to the file (one byte more, so the first short read
// marks the end), at most kReadChunk: a small session never fills a large buffer.
LineReader ReaderFor(std::FILE* file) {
    LineReader reader;
    reader.file = file;
    struct stat st {};
    if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0)
        reader.chunk = std::min<size_t>(static_cast<size_t>(st.st_size) + 1, kReadChunk);
    return reader;
}

bool NextLine(LineReader& reader, std::string_view& line) {
    size_t searchFrom = reader.pos;
    for (;;) {
        const char* base = reader.buffer.data();
        const void* nl = std::memchr(base + searchFrom, '\n', reader.buffer.size() - searchFrom);
        if (nl) {
            const size_t at = static_cast<const char*>(nl) - base;
            line = std::string_view(base + reader.pos, at - reader.pos);
            reader.pos = at + 1;
            return true;
        }
        if (reader.atEnd) {
            if (reader.pos >= reader.buffer.size()) return false;
            line = std::string_view(base + reader.pos, reader.buffer.size() - reader.pos);
            reader.pos = reader.buffer.size();
            return true;
        }
        reader.buffer.erase(0, reader.pos);
        reader.pos = 0;
        searchFrom = reader.buffer.size();
        const size_t old = reader.buffer.size();
        reader.buffer.resize(old + reader.chunk);
        const size_t got = std::fread(reader.buffer.data() + old, 1, reader.chunk, reader.file);
        reader.buffer.resize(old + got);
        if (got < reader.chunk) reader.atEnd = true;
    }
}

// A copy of the file's data at to, flushed to disk.
bool CopyFileFlushed(const std::string& from, const std::string& to) {
    if (!PlatformCopyFile(from, to)) return false;
    const int fd = open(to.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = g_SessionFileSync(fd) == 0;
    return close(fd) == 0 && synced;
}

// The name of kept file n: path + kUnreadCopySuffix, then that + ".1" to ".<kUnreadCopyLimit - 1>".
std::string UnreadCopyName(const std::string& path, int n) {
    return n == 0 ? path + kUnreadCopySuffix : path + kUnreadCopySuffix + "." + std::to_string(n);
}

// A load cut short by memory: the next save would replace the file with the part that was read,
// so the whole file is kept beside it first, under the first free kept name: a second name for
// the same bytes, or a copy where the file system has no hard links. Kept files already there
// stay as they are: each is the whole file of an earlier load cut short, and the file read now
// may hold what was added since. The same file kept already is not kept twice.
void KeepUnreadSessionFile(const std::string& path) {
    const auto report = [&path](const std::string& outcome) {
        std::fprintf(stderr, "Pelmora could not read all of %s (out of memory): it starts with what it read%s\n",
                     path.c_str(), outcome.c_str());
    };
    try {
        struct stat current {};
        const bool known = stat(path.c_str(), &current) == 0;
        std::string kept;
        for (int n = 0; n < kUnreadCopyLimit && kept.empty(); ++n) {
            const std::string name = UnreadCopyName(path, n);
            struct stat st {};
            if (lstat(name.c_str(), &st) != 0) {
                if (errno == ENOENT) kept = name;
            } else if (known && st.st_dev == current.st_dev && st.st_ino == current.st_ino) {
                report(", and the whole file is already kept as " + name);
                return;
            }
        }
        if (kept.empty()) {
            const std::string first = UnreadCopyName(path, 0);
            report("; the rest is lost at the next save, as the whole file could not be kept: " + first + " and " + first +
                   ".1 to ." + std::to_string(kUnreadCopyLimit - 1) + ", kept by earlier starts, are all still there");
            return;
        }
        const std::string temp = kept + ".tmp";
        unlink(temp.c_str());
        const bool copied = g_SessionFileLink(path.c_str(), temp.c_str()) == 0 || CopyFileFlushed(path, temp);
        if (copied && g_SessionFileRename(temp.c_str(), kept.c_str()) == 0) {
            SyncDirectoryOf(kept);
            report(", and the whole file is kept as " + kept);
        } else {
            const std::string error = std::strerror(errno);
            unlink(temp.c_str());
            report("; the rest is lost at the next save, as the whole file could not be kept as " + kept + " (" + error + ")");
        }
    } catch (const std::bad_alloc&) {
        std::fputs("Pelmora could not read all of its session file (out of memory), nor keep the whole file\n", stderr);
    }
}

// The shortest line that can hold an event: eight one-digit fields and their seven commas.
constexpr size_t kShortestEventLine = 15;

bool CouldBeEventLine(std::string_view line) {
    return line.size() >= kShortestEventLine && std::count(line.begin(), line.end(), ',') >= 7;
}

// The number of candidate event lines of each profile, in file order, read the way
// LoadSessionState reads the file; the file position is back at the start afterwards. Sizing
// each macro once saves the copies and the spare capacity of a growing vector. Only lines that
// could hold an event count, so a damaged file never sizes more than its bytes can fill.
std::vector<size_t> CountEventLinesPerProfile(std::FILE* file) {
    LineReader reader = ReaderFor(file);
    std::vector<size_t> counts;
    std::string_view line;
    for (int skipped = 0; skipped < 2 && NextLine(reader, line); ++skipped) {
    }
    while (NextLine(reader, line)) {
        if (line.empty() || StartsWith(line, kProfileSettingsPrefix)) continue;
        if (StartsWith(line, kProfilePrefix)) {
            counts.push_back(0);
        } else if (!counts.empty() && CouldBeEventLine(line)) {
            ++counts.back();
        }
    }
    std::rewind(file);
    return counts;
}

void CloseProfile(std::vector<MacroProfile>& loaded) {
    // Skipped lines leave spare capacity; more than a sixteenth is worth a copy to give back.
    if (loaded.empty()) return;
    std::vector<UnifiedEvent>& events = loaded.back().events;
    if (events.capacity() - events.size() > events.size() / 16) {
        try {
            events.shrink_to_fit();
        } catch (const std::bad_alloc&) {
            // Keeping the spare capacity costs nothing but memory.
        }
    }
}

}  // namespace

int (*g_SessionFileSync)(int) = [](int fd) { return fsync(fd); };
int (*g_SessionFileRename)(const char*, const char*) = [](const char* from, const char* to) { return rename(from, to); };
int (*g_SessionFileLink)(const char*, const char*) = [](const char* from, const char* to) { return link(from, to); };
void (*g_SessionCopyChunkHook)() = nullptr;

void AppendEventLine(std::string& out, const UnifiedEvent& event) {
    // Built in a local buffer and appended once: this runs for every event under profileMutex.
    // 160 bytes hold the longest line (about 120).
    char line[160];
    char* p = line;
    char* const end = line + sizeof line;
    auto comma = [&] {
        if (p < end) *p++ = ',';
    };
    p = std::to_chars(p, end, event.type).ptr;
    comma();
    p = std::to_chars(p, end, event.time, std::chars_format::general, 6).ptr;
    comma();
    p = std::to_chars(p, end, event.x).ptr;
    comma();
    p = std::to_chars(p, end, event.y).ptr;
    comma();
    p = std::to_chars(p, end, event.flags).ptr;
    comma();
    p = std::to_chars(p, end, event.vk).ptr;
    comma();
    p = std::to_chars(p, end, event.down ? 1 : 0).ptr;
    comma();
    p = std::to_chars(p, end, event.wheel).ptr;
    out.append(line, p);
}

bool ParseEventLine(std::string_view line, UnifiedEvent& event) {
    // A number never runs past a comma, so each field is read from its start to the line's end
    // and the rest of the field (text after the number) is skipped up to the next comma.
    const char* p = line.data();
    const char* const end = p + line.size();
    bool ok = true;
    int32_t down = 0;
    UnifiedEvent e{};
    auto next = [&](const char* stop) {
        if (stop < end && *stop == ',') return stop + 1;
        const void* comma = std::memchr(stop, ',', end - stop);
        if (!comma) ok = false;
        return comma ? static_cast<const char*>(comma) + 1 : end;
    };
    const char* stop = nullptr;
    ok = ParseLeadingInteger(p, end, e.type, stop) && ok;
    if (ok) p = next(stop);
    // No stored event has a time that is not finite: such a line is a bad line.
    ok = ok && ParseLeadingDouble(p, end, e.time, stop) && std::isfinite(e.time);
    if (ok) p = next(stop);
    ok = ok && ParseLeadingInteger(p, end, e.x, stop);
    if (ok) p = next(stop);
    ok = ok && ParseLeadingInteger(p, end, e.y, stop);
    if (ok) p = next(stop);
    ok = ok && ParseLeadingInteger(p, end, e.flags, stop);
    if (ok) p = next(stop);
    ok = ok && ParseLeadingInteger(p, end, e.vk, stop);
    if (ok) p = next(stop);
    ok = ok && ParseLeadingInteger(p, end, down, stop);
    if (ok) p = next(stop);
    ok = ok && ParseLeadingInteger(p, end, e.wheel, stop);
    if (!ok) return false;
    e.down = down != 0;
    event = e;
    return true;
}

bool SaveSessionState() { return SaveSession(false); }

bool SaveSessionStateWaiting() { return SaveSession(true); }

bool LoadSessionState() {
    const std::string path = GetSessionStateFilePath();
    std::FILE* const file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{file};
    int32_t savedIndex = 0;
    std::vector<MacroProfile> loaded;
    // Memory running out part-way ends the reading: the session starts with what was read.
    try {
        LineReader reader = ReaderFor(file);
        // Only a size hint: a line count that is off changes nothing but the speed.
        const std::vector<size_t> sizes = CountEventLinesPerProfile(reader.file);

        std::string_view line;
        if (!NextLine(reader, line) || !StartsWith(line, kSettingsPrefix)) return false;
        DeserializeSettings(std::string(line.substr(kSettingsPrefix.size())));

        if (NextLine(reader, line) && StartsWith(line, kCurrentPrefix)) {
            const std::string_view rest = line.substr(kCurrentPrefix.size());
            const char* stop = nullptr;
            if (!ParseLeadingInteger(rest.data(), rest.data() + rest.size(), savedIndex, stop)) savedIndex = 0;
        }

        while (NextLine(reader, line)) {
            if (line.empty()) continue;
            if (StartsWith(line, kProfilePrefix)) {
                CloseProfile(loaded);
                loaded.push_back(MacroProfile{std::string(line.substr(kProfilePrefix.size())), {}, {}});
                if (loaded.size() <= sizes.size()) {
                    try {
                        loaded.back().events.reserve(sizes[loaded.size() - 1]);
                    } catch (const std::bad_alloc&) {
                        // Too large to size at once: the events are added one by one.
                    }
                }
            } else if (StartsWith(line, kProfileSettingsPrefix)) {
                if (!loaded.empty()) loaded.back().settings = std::string(line.substr(kProfileSettingsPrefix.size()));
            } else if (!loaded.empty()) {
                UnifiedEvent event;
                if (ParseEventLine(line, event)) loaded.back().events.push_back(event);
            }
        }
    } catch (const std::bad_alloc&) {
        KeepUnreadSessionFile(path);
    } catch (const std::length_error&) {
        KeepUnreadSessionFile(path);
    }
    CloseProfile(loaded);
    if (loaded.empty()) return false;

    const int32_t count = static_cast<int32_t>(loaded.size());
    const int32_t index = savedIndex >= 0 && savedIndex < count ? savedIndex : 0;
    std::string liveProfileLine;
    try {
        if (loaded[static_cast<size_t>(index)].settings.empty()) liveProfileLine = SerializeProfileSettings();
    } catch (const std::bad_alloc&) {
    }
    std::vector<MacroProfile> previous;
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        previous.swap(profiles);
        profiles = std::move(loaded);
        currentProfileIdx.store(index);
        if (profiles[static_cast<size_t>(index)].settings.empty()) profiles[static_cast<size_t>(index)].settings = std::move(liveProfileLine);
        MarkSessionChanged();
    }
    return true;
}
