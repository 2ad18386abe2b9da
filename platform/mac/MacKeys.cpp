// Key table, key names and the layout cache.
#include "platform/mac/MacKeys.h"

#include <array>
#include <locale.h>
#include <mutex>
#include <unistd.h>
#include <wctype.h>

namespace {

struct KeyPair {
    int32_t vk;
    int32_t keyCode;
};

// The order matters: the first pair wins in each direction.
constexpr KeyPair kKeys[] = {
    {8, 51}, {9, 48}, {13, 36},
    {160, 56}, {16, 56}, {161, 60}, {162, 59}, {17, 59}, {163, 62}, {164, 58}, {18, 58}, {165, 61},
    {91, 55}, {92, 54}, {20, 57},
    {27, 53}, {32, 49},
    {33, 116}, {34, 121}, {35, 119}, {36, 115}, {37, 123}, {38, 126}, {39, 124}, {40, 125},
    {45, 114}, {47, 114}, {46, 117}, {12, 71}, {144, 71},
    {48, 29}, {49, 18}, {50, 19}, {51, 20}, {52, 21}, {53, 23}, {54, 22}, {55, 26}, {56, 28}, {57, 25},
    {65, 0}, {66, 11}, {67, 8}, {68, 2}, {69, 14}, {70, 3}, {71, 5}, {72, 4}, {73, 34}, {74, 38},
    {75, 40}, {76, 37}, {77, 46}, {78, 45}, {79, 31}, {80, 35}, {81, 12}, {82, 15}, {83, 1}, {84, 17},
    {85, 32}, {86, 9}, {87, 13}, {88, 7}, {89, 16}, {90, 6},
    {96, 82}, {97, 83}, {98, 84}, {99, 85}, {100, 86}, {101, 87}, {102, 88}, {103, 89}, {104, 91}, {105, 92},
    {106, 67}, {107, 69}, {109, 78}, {110, 65}, {111, 75},
    {112, 122}, {113, 120}, {114, 99}, {115, 118}, {116, 96}, {117, 97}, {118, 98}, {119, 100},
    {120, 101}, {121, 109}, {122, 103}, {123, 111}, {124, 105}, {125, 107}, {126, 113}, {127, 106},
    {128, 64}, {129, 79}, {130, 80}, {131, 90},
    {173, 74}, {174, 73}, {175, 72},
    {186, 41}, {187, 24}, {188, 43}, {189, 27}, {190, 47}, {191, 44}, {192, 50},
    {219, 33}, {220, 42}, {221, 30}, {222, 39}, {226, 10},
};
static_assert(std::size(kKeys) == 116);

struct Tables {
    std::array<int32_t, 256> vkToKeyCode;
    std::array<int32_t, 128> keyCodeToVk;
    Tables() {
        vkToKeyCode.fill(-1);
        keyCodeToVk.fill(0);
        for (const KeyPair& pair : kKeys) {
            if (vkToKeyCode[pair.vk] == -1) vkToKeyCode[pair.vk] = pair.keyCode;
            if (pair.keyCode < 128 && keyCodeToVk[pair.keyCode] == 0) keyCodeToVk[pair.keyCode] = pair.vk;
        }
    }
};

const Tables& T() {
    static const Tables t;
    return t;
}

std::array<std::string, 128> g_LayoutCache;
std::mutex g_LayoutMutex;

bool OnUiThread() { return gettid() == getpid(); }

// Decodes UTF-8 into code points; false on a malformed sequence.
bool DecodeUtf8(const std::string& text, std::u32string& out) {
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        if (extra < 0 || i + extra >= text.size()) return false;
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc >> 6) != 0x2) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        out.push_back(cp);
        i += extra + 1;
    }
    return true;
}

void EncodeUtf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Unicode upper case independent of the process locale.
char32_t UpperCase(char32_t cp) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8) return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8));
    return cp >= 'a' && cp <= 'z' ? cp - 'a' + 'A' : cp;
}

// Letters whose upper case is more than one character (the unconditional full mappings of
// Unicode's special casing outside Greek), which a one-to-one mapping leaves unchanged: the
// German sharp s is named "SS".
struct FullUpper {
    char32_t cp;
    const char* upper;  // UTF-8
};
constexpr FullUpper kFullUpper[] = {
    {0x00DF, "SS"},
    {0x0149, "\xCA\xBCN"},
    {0x01F0, "J\xCC\x8C"},
    {0x0587, "\xD4\xB5\xD5\x92"},
    {0x1E96, "H\xCC\xB1"},
    {0x1E97, "T\xCC\x88"},
    {0x1E98, "W\xCC\x8A"},
    {0x1E99, "Y\xCC\x8A"},
    {0x1E9A, "A\xCA\xBE"},
    {0xFB00, "FF"},
    {0xFB01, "FI"},
    {0xFB02, "FL"},
    {0xFB03, "FFI"},
    {0xFB04, "FFL"},
    {0xFB05, "ST"},
    {0xFB06, "ST"},
    {0xFB13, "\xD5\x84\xD5\x86"},
    {0xFB14, "\xD5\x84\xD4\xB5"},
    {0xFB15, "\xD5\x84\xD4\xBB"},
    {0xFB16, "\xD5\x8E\xD5\x86"},
    {0xFB17, "\xD5\x84\xD4\xBD"},
};

void AppendUpperCase(char32_t cp, std::string& out) {
    for (const FullUpper& full : kFullUpper) {
        if (full.cp == cp) {
            out += full.upper;
            return;
        }
    }
    EncodeUtf8(UpperCase(cp), out);
}

// A key's layout text as a name: upper-cased; empty when it is malformed, longer than a key
// can type (4 UTF-16 units, 31 bytes) or holds a space, a control character, a double quote
// or a backslash.
std::string LayoutNameFromText(const std::string& raw) {
    std::u32string points;
    if (raw.empty() || !DecodeUtf8(raw, points)) return "";
    size_t utf16Units = 0;
    std::string upper;
    for (char32_t cp : points) {
        utf16Units += cp > 0xFFFF ? 2 : 1;
        AppendUpperCase(cp, upper);
    }
    if (utf16Units > 4 || upper.size() > 31) return "";
    for (char c : upper) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x21 || c == '"' || c == '\\') return "";
    }
    return upper;
}

std::string LayoutCharForKeyLive(int keyCode) { return LayoutNameFromText(MacLayoutKeyText(keyCode)); }

std::string LayoutCharForKey(int keyCode) {
    if (keyCode < 0) return "";
    if (OnUiThread()) return LayoutCharForKeyLive(keyCode);
    if (keyCode >= 128) return "";
    std::lock_guard<std::mutex> lock(g_LayoutMutex);
    return g_LayoutCache[keyCode];
}

void RefreshLayoutCache() {
    std::array<std::string, 128> fresh;
    for (int keyCode = 0; keyCode < 128; ++keyCode) fresh[keyCode] = LayoutCharForKeyLive(keyCode);
    std::lock_guard<std::mutex> lock(g_LayoutMutex);
    g_LayoutCache.swap(fresh);
}

void OnLayoutChanged() { RefreshLayoutCache(); }

const char* FixedKeyName(int vk) {
    switch (vk) {
        case 8: return "Delete";
        case 9: return "Tab";
        case 12: case 144: return "Clear";
        case 13: return "Return";
        case 16: case 160: return "Shift";
        case 17: case 162: return "Control";
        case 18: case 164: return "Option";
        case 20: return "Caps Lock";
        case 27: return "Esc";
        case 32: return "Space";
        case 33: return "Page Up";
        case 34: return "Page Down";
        case 35: return "End";
        case 36: return "Home";
        case 37: return "Left";
        case 38: return "Up";
        case 39: return "Right";
        case 40: return "Down";
        case 45: case 47: return "Help";
        case 46: return "Forward Delete";
        case 91: return "Command";
        case 92: return "Right Command";
        case 106: return "Num *";
        case 107: return "Num +";
        case 109: return "Num -";
        case 110: return "Num .";
        case 111: return "Num /";
        case 161: return "Right Shift";
        case 163: return "Right Control";
        case 165: return "Right Option";
        case 173: return "Mute";
        case 174: return "Volume Down";
        case 175: return "Volume Up";
        default: return nullptr;
    }
}

const char* PunctuationFallback(int vk) {
    switch (vk) {
        case 186: return ";";
        case 187: return "=";
        case 188: return ",";
        case 189: return "-";
        case 190: return ".";
        case 191: return "/";
        case 219: return "[";
        case 220: return "Backslash";
        case 221: return "]";
        case 222: return "'";
        case 226: return "Section";
        default: return nullptr;
    }
}

}  // namespace

int VkToMacKeyCode(int vk) {
    if (vk < 0 || vk > 255) return -1;
    return T().vkToKeyCode[vk];
}

int MacKeyCodeToVk(int keyCode) {
    if (keyCode < 0 || keyCode > 127) return 0;
    return T().keyCodeToVk[keyCode];
}

std::string MacKeyName(int vk) {
    switch (vk) {
        case 1: return "Left Mouse";
        case 2: return "Right Mouse";
        case 4: return "Middle Mouse";
        case 5: return "Mouse 4 (Side)";
        case 6: return "Mouse 5 (Side)";
        case 192: return "`";
        default: break;
    }
    if (vk >= 112 && vk <= 135) return "F" + std::to_string(vk - 111);
    if (vk >= 96 && vk <= 105) return "Num " + std::to_string(vk - 96);
    if (const char* fixed = FixedKeyName(vk)) return fixed;
    int keyCode = VkToMacKeyCode(vk);
    if (keyCode >= 0) {
        std::string layoutChar = LayoutCharForKey(keyCode);
        if (!layoutChar.empty()) return layoutChar;
    }
    if ((vk >= 65 && vk <= 90) || (vk >= 48 && vk <= 57)) return std::string(1, static_cast<char>(vk));
    if (const char* punctuation = PunctuationFallback(vk)) return punctuation;
    return "Key[" + std::to_string(vk) + "]";
}

std::string GetKeyName(int vk) { return MacKeyName(vk); }

void MacKeysWatchLayout() {
    RefreshLayoutCache();
    MacWatchKeyboardLayout(OnLayoutChanged);
}

bool MacIsCapsLockKey(int keyCode) { return keyCode == 57; }

uint64_t MacModifierDeviceMask(int keyCode) {
    switch (keyCode) {
        case 54: return 0x10;
        case 55: return 0x08;
        case 56: return 0x02;
        case 58: return 0x20;
        case 59: return 0x01;
        case 60: return 0x04;
        case 61: return 0x40;
        case 62: return 0x2000;
        default: return 0;
    }
}
