#include "fuzz/FuzzSupport.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "engine/AppState.h"
#include "macro/MacroImport.h"
#include "persistence/AppSettings.h"
#include "persistence/SettingsLines.h"
#include "persistence/StateFiles.h"

namespace {

std::string g_Dir;
std::string g_DefaultSettings;
std::string g_DefaultAppSettings;

void RemoveDir() {
    std::error_code ec;
    std::filesystem::remove_all(g_Dir, ec);
}

std::string Printable(std::string_view text) {
    std::string out;
    for (unsigned char c : text.substr(0, 4000)) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    if (text.size() > 4000) out += "...";
    return out;
}

// One JSON value at text[pos..]; pos ends after it. Depth-limited so deep input cannot overflow.
bool Value(std::string_view t, size_t& pos, int depth);

void Blank(std::string_view t, size_t& pos) {
    while (pos < t.size() && (t[pos] == ' ' || t[pos] == '\t' || t[pos] == '\n' || t[pos] == '\r')) ++pos;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The length of the UTF-8 sequence at t[at] (a byte of 0x80 or more) when it encodes one scalar
// value in its shortest form, else 0. Decodes the value and checks it, unlike the code under test.
size_t Utf8Length(std::string_view t, size_t at) {
    const unsigned char lead = static_cast<unsigned char>(t[at]);
    size_t length = 0;
    uint32_t cp = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > t.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char c = static_cast<unsigned char>(t[at + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    const uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < shortest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

bool String(std::string_view t, size_t& pos, std::string* out) {
    if (pos >= t.size() || t[pos] != '"') return false;
    ++pos;
    while (pos < t.size()) {
        const unsigned char c = static_cast<unsigned char>(t[pos++]);
        if (c == '"') return true;
        if (c < 0x20) return false;
        if (c >= 0x80) {
            const size_t length = Utf8Length(t, pos - 1);
            if (length == 0) return false;
            if (out) out->append(t.substr(pos - 1, length));
            pos += length - 1;
            continue;
        }
        if (c != '\\') {
            if (out) out->push_back(static_cast<char>(c));
            continue;
        }
        if (pos >= t.size()) return false;
        const char e = t[pos++];
        const char* simple = "\"\\/bfnrt";
        const char* mapped = "\"\\/\b\f\n\r\t";
        if (const char* at = std::char_traits<char>::find(simple, 8, e)) {
            if (out) out->push_back(mapped[at - simple]);
        } else if (e == 'u') {
            if (pos + 4 > t.size()) return false;
            for (size_t i = 0; i < 4; ++i)
                if (!IsHex(t[pos + i])) return false;
            const unsigned long cp = std::stoul(std::string(t.substr(pos, 4)), nullptr, 16);
            pos += 4;
            if (out) {
                if (cp >= 0x80) return false;
                out->push_back(static_cast<char>(cp));
            }
        } else {
            return false;
        }
    }
    return false;
}

bool Number(std::string_view t, size_t& pos) {
    const size_t start = pos;
    if (pos < t.size() && t[pos] == '-') ++pos;
    if (pos >= t.size()) return false;
    if (t[pos] == '0') {
        ++pos;
    } else if (t[pos] >= '1' && t[pos] <= '9') {
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') ++pos;
    } else {
        return false;
    }
    auto digits = [&] {
        const size_t from = pos;
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') ++pos;
        return pos > from;
    };
    if (pos < t.size() && t[pos] == '.') {
        ++pos;
        if (!digits()) return false;
    }
    if (pos < t.size() && (t[pos] == 'e' || t[pos] == 'E')) {
        ++pos;
        if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) ++pos;
        if (!digits()) return false;
    }
    return pos > start;
}

bool Value(std::string_view t, size_t& pos, int depth) {
    if (depth > 200) return false;
    Blank(t, pos);
    if (pos >= t.size()) return false;
    const char c = t[pos];
    if (c == '"') return String(t, pos, nullptr);
    if (c == '{' || c == '[') {
        const char close = c == '{' ? '}' : ']';
        ++pos;
        Blank(t, pos);
        if (pos < t.size() && t[pos] == close) {
            ++pos;
            return true;
        }
        for (;;) {
            if (c == '{') {
                Blank(t, pos);
                if (!String(t, pos, nullptr)) return false;
                Blank(t, pos);
                if (pos >= t.size() || t[pos] != ':') return false;
                ++pos;
            }
            if (!Value(t, pos, depth + 1)) return false;
            Blank(t, pos);
            if (pos >= t.size()) return false;
            if (t[pos] == close) {
                ++pos;
                return true;
            }
            if (t[pos] != ',') return false;
            ++pos;
        }
    }
    for (const char* word : {"true", "false", "null"}) {
        const std::string_view w(word);
        if (t.substr(pos, w.size()) == w) {
            pos += w.size();
            return true;
        }
    }
    return Number(t, pos);
}

}  // namespace

void FuzzSetUp() {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/pelmora-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) FuzzFail("mkdtemp", pattern);
    g_Dir = pattern;
    std::atexit(RemoveDir);
    setenv("XDG_DATA_HOME", g_Dir.c_str(), 1);
    setenv("HOME", g_Dir.c_str(), 1);
    g_SessionStateFilePath = g_Dir + "/Pelmora/session.dat";
    std::filesystem::create_directories(g_Dir + "/Pelmora");
    g_DefaultSettings = SerializeSettings();
    SaveAppSettings();
    g_DefaultAppSettings = FuzzReadFile(GetAppSettingsFilePath());
    FuzzResetEngine();
}

const std::string& FuzzDir() { return g_Dir; }

void FuzzResetAppOptions() {
    // The defaults' own file names every option.
    FuzzWriteFile(GetAppSettingsFilePath(), g_DefaultAppSettings);
    LoadAppSettings();
}

void FuzzResetEngine() {
    DeserializeSettings(g_DefaultSettings);
    currentReassign.store(0);
    capturedReassignKey.store(0);
    isPickingLocation.store(false);
    for (std::atomic<bool>* flag : {&isRecording, &isPlaying, &isAutoClicking, &isKeySpamming})
        flag->store(false);
    g_HotkeysUnlocked.store(false);
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles.clear();
        currentProfileIdx.store(0);
    }
    EnsureDefaultProfileExists();
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles[0].settings = SerializeProfileSettings();
    }
    std::lock_guard<std::mutex> lock(g_PendingMacroImportMutex);
    g_PendingMacroImport = PendingMacroImport{};
}

void FuzzCheckProfiles() {
    std::lock_guard<std::mutex> lock(profileMutex);
    FUZZ_CHECK(!profiles.empty());
    bool hasDefault = false;
    for (const MacroProfile& p : profiles) hasDefault = hasDefault || p.name == kDefaultProfileName;
    FUZZ_CHECK(hasDefault);
    const int32_t index = currentProfileIdx.load();
    FUZZ_CHECK(index >= 0 && static_cast<size_t>(index) < profiles.size());
}

void FuzzWriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) FuzzFail("writing a file", path);
}

std::string FuzzReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FuzzIsJson(std::string_view text) {
    size_t pos = 0;
    if (!Value(text, pos, 0)) return false;
    Blank(text, pos);
    return pos == text.size();
}

bool FuzzIsUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t length = Utf8Length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

bool FuzzDecodeJsonString(std::string_view literal, std::string& out) {
    size_t pos = 0;
    out.clear();
    return String(literal, pos, &out) && pos == literal.size();
}

std::vector<std::string> FuzzSplitAll(const std::string& text, char delimiter) {
    std::vector<std::string> items(1);
    for (char c : text) {
        if (c == delimiter)
            items.emplace_back();
        else
            items.back().push_back(c);
    }
    return items;
}

bool FuzzIsWholeNumberText(std::string_view field) {
    size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || (field[i] >= '\t' && field[i] <= '\r'))) ++i;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) ++i;
    const size_t digits = i;
    while (i < field.size() && field[i] >= '0' && field[i] <= '9') ++i;
    return i > digits && i == field.size();
}

void FuzzFail(const char* what, std::string_view first, std::string_view second) {
    std::fprintf(stderr, "\nFUZZ FINDING: %s\n", what);
    if (!first.empty() || !second.empty()) std::fprintf(stderr, "  first:  \"%s\"\n", Printable(first).c_str());
    if (!second.empty()) std::fprintf(stderr, "  second: \"%s\"\n", Printable(second).c_str());
    std::fflush(stderr);
    std::abort();
}
