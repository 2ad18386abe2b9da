#include "timeline/TimelineFiles.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "persistence/StateFiles.h"
#include "platform/mac/MacPlatform.h"
#include "platform/mac/MacTimelineWindow.h"

namespace {

const char* const kTransferFiles[] = {"timeline-load.txt", "timeline-save.json", "timeline-result.txt",
                                      "timeline-state.txt"};

bool IsScanBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// One "%d"-style field from text at pos: blanks, a sign, then at least one digit; false when
// there is none or the value leaves [lo, hi]. pos moves past the number.
bool ScanInteger(const std::string& text, size_t& pos, int64_t lo, int64_t hi, int64_t& out) {
    size_t p = pos;
    while (p < text.size() && IsScanBlank(text[p])) ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    if (p >= text.size() || text[p] < '0' || text[p] > '9') return false;
    // Accumulated negatively so that the lowest value fits.
    int64_t value = 0;
    for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p) {
        const int digit = text[p] - '0';
        if (value < (INT64_MIN + digit) / 10) return false;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == INT64_MIN) return false;
        value = -value;
    }
    if (value < lo || value > hi) return false;
    out = value;
    pos = p;
    return true;
}

bool WriteAll(int fd, const std::string& content) {
    const char* data = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t n = write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string TimelineDataFilePath(const std::string& name) {
    const std::string events = GetMacroEventsFilePath();
    const size_t slash = events.find_last_of("/\\");
    return (slash == std::string::npos ? std::string() : events.substr(0, slash + 1)) + name;
}

bool WriteTimelineFileAtomic(const std::string& path, const std::string& content) {
    const std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, content) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    // rename replaces path in one step; the old file is never deleted first, so a rename that
    // fails leaves it whole.
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool ReadTimelineFile(const std::string& path, std::string& out, size_t maxBytes) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<unsigned long long>(st.st_size) > maxBytes) {
        close(fd);
        return false;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0) break;  // shrank since fstat: what is there is the file
        got += static_cast<size_t>(n);
    }
    close(fd);
    text.resize(got);
    out = std::move(text);
    return true;
}

void DeleteTimelineTransferFiles() {
    for (const char* name : kTransferFiles) unlink(TimelineDataFilePath(name).c_str());
    for (const char* name : kTransferFiles) unlink((TimelineDataFilePath(name) + ".tmp").c_str());
}

int OpenTimelineEditorPid() {
    std::string text;
    if (!ReadTimelineFile(TimelineDataFilePath("timeline.pid"), text, kTimelinePidCap)) return 0;
    int64_t pid = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        pid = pid * 10 + (c - '0');
        if (pid > INT32_MAX) return 0;
    }
    const int id = static_cast<int>(pid);
    // A pid left by an editor that was killed may name a newer process of this program (this
    // very process, or a panel): only a running timeline editor counts.
    return id > 0 && MacProcessIsThisApp(id) && MacProcessIsTimelineEditor(id) ? id : 0;
}

bool IsTimelineNonce(const std::string& text) {
    if (text.empty() || text.size() > 64) return false;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

bool IsTimelineAckText(const std::string& text) {
    if (text.empty() || text.size() > 10) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string FormatTimelineStateLine(int64_t sequence, bool busy) {
    return std::to_string(sequence) + (busy ? " 1" : " 0");
}

bool ParseTimelineStateLine(const std::string& text, int64_t& sequence, bool& busy) {
    size_t pos = 0;
    int64_t seq = 0, value = 0;
    if (!ScanInteger(text, pos, INT64_MIN, INT64_MAX, seq)) return false;
    if (!ScanInteger(text, pos, INT_MIN, INT_MAX, value)) return false;
    sequence = seq;
    busy = value != 0;
    return true;
}

std::string FormatTimelineWindowSize(int width, int height, bool zoomed) {
    return std::to_string(width) + " " + std::to_string(height) + (zoomed ? " max" : "");
}

bool ParseTimelineWindowSize(const std::string& text, int& width, int& height, bool& zoomed) {
    size_t pos = 0;
    int64_t w = 0, h = 0;
    if (!ScanInteger(text, pos, INT_MIN, INT_MAX, w) || !ScanInteger(text, pos, INT_MIN, INT_MAX, h)) return false;
    if (w < 1 || h < 1) return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    zoomed = text.find(" max") != std::string::npos;
    return true;
}
