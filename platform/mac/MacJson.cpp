#include "platform/mac/MacJson.h"

#include <cstring>
#include <string_view>

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";  // U+FFFD

bool IsBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':';
}

// True when a well-formed UTF-8 sequence starts at text[i] (a byte of 0x80 or more): no
// overlong form, no surrogate, nothing past U+10FFFF. used is its length, or for an ill-formed
// one the length of its maximal subpart (the bytes that one U+FFFD stands for).
bool WellFormedUtf8At(std::string_view text, size_t i, size_t& used) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    unsigned char low = 0x80;  // range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        used = 1;
        return false;
    }
    for (size_t k = 1; k < length; ++k) {
        const auto c = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) {
            used = k;
            return false;
        }
    }
    used = length;
    return true;
}

enum class ScanState { kValue, kLiteral, kString, kEscape };
enum class ScanAction { kNone, kStart, kEnd, kStartStruct, kEndStruct };

// Walks the depth-1 members of the text (or its first depth-1 item when firstItem is set).
// Keys and values alternate because ':' and ',' are blanks. For each key, match(keyStart, keyLen)
// (raw bytes between the key's quotes) answers a slot number, or -1 to skip its value; the value
// of a matched key is handed to found(slot, valueStart, valueLen), which answers true to end the
// scan. Returns true when found ended it, false on a lexical error or when the text ends first.
template <typename Match, typename Found>
bool ScanDepthOneValues(const std::string& text, bool firstItem, Match match, Found found) {
    ScanState state = ScanState::kValue;
    int pending = firstItem ? 0 : 1;  // 0: next start is the value; 1: next start is a key
    int depth = 0;
    int slot = 0;
    bool inKey = false;
    bool haveValue = false;
    size_t keyStart = 0;
    size_t valueStart = 0;
    const size_t n = text.size();

    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        ScanAction action = ScanAction::kNone;
        switch (state) {
        case ScanState::kValue:
            if (IsBlank(c)) continue;
            if (c == '"') {
                action = ScanAction::kStart;
                state = ScanState::kString;
            } else if (c == '{' || c == '[') {
                action = ScanAction::kStartStruct;
            } else if (c == '}' || c == ']') {
                action = ScanAction::kEndStruct;
            } else if (c == 't' || c == 'f' || c == 'n' || c == '-' || (c >= '0' && c <= '9')) {
                action = ScanAction::kStart;
                state = ScanState::kLiteral;
            } else {
                return false;
            }
            break;
        case ScanState::kLiteral:
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ']' || c == '}' || c == ':') {
                // The terminator is not part of the literal; scan it again in value position.
                state = ScanState::kValue;
                --i;
                action = ScanAction::kEnd;
                break;
            }
            if (c < 0x20 || c > 0x7E) return false;
            // A literal byte is then judged like a string byte: a quote ends the literal
            // (included in it) and a backslash starts an escape.
            [[fallthrough]];
        case ScanState::kString:
            if (c < 0x20 || c == 0x7F) return false;
            if (c == '"') {
                action = ScanAction::kEnd;
                state = ScanState::kValue;
            } else if (c == '\\') {
                state = ScanState::kEscape;
            } else if (c >= 0x80) {
                size_t used = 0;
                if (!WellFormedUtf8At(text, i, used)) return false;
                i += used - 1;
            }
            break;
        case ScanState::kEscape:
            if (!std::strchr("\"\\/bfnrtu", c) || c == 0) return false;
            state = ScanState::kString;
            break;
        }

        if (action == ScanAction::kEndStruct) --depth;
        if (depth == 1) {
            if (action == ScanAction::kStart || action == ScanAction::kStartStruct) {
                if (pending == 0) {
                    valueStart = i;
                    haveValue = true;
                } else if (pending == 1) {
                    keyStart = i;
                    inKey = true;
                } else {
                    --pending;
                }
            } else if (action == ScanAction::kEnd || action == ScanAction::kEndStruct) {
                if (haveValue && pending == 0) {
                    if (found(slot, valueStart, i + 1 - valueStart)) return true;
                    haveValue = false;
                    pending = 1;
                } else if (inKey) {
                    // Raw bytes between the key's delimiters; escapes are not resolved.
                    slot = match(keyStart + 1, i - keyStart - 1);
                    pending = slot >= 0 ? 0 : 2;
                    inKey = false;
                }
            }
        }
        if (action == ScanAction::kStartStruct) ++depth;
    }
    return false;
}

// Locates the raw text of the value that follows the first depth-1 member named key (or the
// first depth-1 item when key is empty).
bool FindRawValue(const std::string& text, const std::string& key, size_t& valueStart, size_t& valueLen) {
    return ScanDepthOneValues(
        text, key.empty(),
        [&](size_t start, size_t len) { return len == key.size() && text.compare(start, len, key) == 0 ? 0 : -1; },
        [&](int, size_t start, size_t len) {
            valueStart = start;
            valueLen = len;
            return true;
        });
}

// Resolves the escapes of a complete string literal (quotes included). A \u escape, or a
// literal that is not closed, gives false.
bool UnescapeString(const std::string& text, size_t start, size_t len, std::string& out) {
    out.clear();
    size_t i = start + 1;
    const size_t end = start + len - 1;
    if (len < 2 || text[end] != '"') return false;
    while (i < end) {
        char c = text[i];
        if (c == '\\') {
            ++i;
            switch (text[i]) {
            case 'b': c = '\b'; break;
            case 'f': c = '\f'; break;
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case '\\': c = '\\'; break;
            case '/': c = '/'; break;
            case '"': c = '"'; break;
            default: return false;
            }
        }
        out.push_back(c);
        ++i;
    }
    return true;
}

// The value as JsonParseField answers it: a string with its escapes resolved ("" for a \u
// escape), any other value as its raw text.
std::string ValueText(const std::string& text, size_t start, size_t len) {
    if (text[start] != '"') return text.substr(start, len);
    std::string value;
    if (!UnescapeString(text, start, len, value)) return "";
    return value;
}

}  // namespace

std::string PageSafeUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t used = 1;
        if (static_cast<unsigned char>(text[i]) < 0x80 || WellFormedUtf8At(text, i, used))
            out.append(text, i, used);
        else
            out += kReplacementCharacter;
        i += used;
    }
    return out;
}

std::string JsonEscapeForBind(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80) {
            size_t used = 1;
            if (WellFormedUtf8At(text, i, used))
                out.append(text, i, used);
            else
                out += kReplacementCharacter;
            i += used - 1;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out.push_back(kHexDigits[c >> 4]);
                out.push_back(kHexDigits[c & 0xF]);
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
    return out;
}

std::string JsonForScript(const std::string& json) {
    std::string out;
    out.reserve(json.size());
    for (const char c : json) {
        if (c == '<') out += "\\u003c";
        else out.push_back(c);
    }
    return out;
}

std::string JsonParseField(const std::string& text, const std::string& key) {
    size_t start = 0;
    size_t len = 0;
    if (!FindRawValue(text, key, start, len)) return "";
    return ValueText(text, start, len);
}

std::vector<std::string> JsonParseFields(const std::string& text, const std::vector<std::string>& keys) {
    std::vector<std::string> values(keys.size());
    std::vector<bool> done(keys.size(), false);
    size_t left = keys.size();
    if (left == 0) return values;
    ScanDepthOneValues(
        text, false,
        [&](size_t start, size_t len) {
            for (size_t k = 0; k < keys.size(); ++k)
                if (!done[k] && !keys[k].empty() && len == keys[k].size() && text.compare(start, len, keys[k]) == 0)
                    return static_cast<int>(k);
            return -1;
        },
        [&](int slot, size_t start, size_t len) {
            // Every key equal to this one takes the same first value.
            for (size_t k = static_cast<size_t>(slot); k < keys.size(); ++k) {
                if (done[k] || keys[k] != keys[static_cast<size_t>(slot)]) continue;
                values[k] = ValueText(text, start, len);
                done[k] = true;
                --left;
            }
            return left == 0;
        });
    return values;
}

std::string BindMessage(const std::string& message) {
    if (message.empty()) return "";
    return JsonEscapeForBind(message);
}
