#include "timeline/TimelineSaveDoc.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "timeline/TimelineFiles.h"

namespace {

constexpr size_t kMaxStringChars = 257;
constexpr size_t kMaxNumberChars = 40;
constexpr double kMaxTime = 1000000.0;
constexpr double kMaxPosition = 1000000.0;
constexpr double kMaxWheel = 1000000.0;
constexpr double kMaxFlags = 4294967295.0;

const char kNotExpectedFormat[] = "The edited macro is not in the expected format.";
const char kMalformedDocument[] = "Malformed document.";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// strtod in the C locale, whatever the process locale is.
double StrtodC(const char* text, char** end) {
    static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return strtod_l(text, end, c);
}

// A cursor over the document; the first failure's message wins.
struct Reader {
    const std::string& text;
    size_t pos = 0;
    std::string err;

    void SkipBlanks() {
        while (pos < text.size() && IsBlank(text[pos])) ++pos;
    }
    bool Peek(char c) {
        SkipBlanks();
        return pos < text.size() && text[pos] == c;
    }
    bool Eat(char c) {
        if (!Peek(c)) return false;
        ++pos;
        return true;
    }
    void Fail(const std::string& message) {
        if (err.empty()) err = message;
    }
    // A quoted run of printable ASCII without backslashes, at most 257 characters.
    bool String(std::string& out) {
        out.clear();
        if (!Eat('"')) {
            Fail("Expected a string.");
            return false;
        }
        for (;;) {
            if (pos >= text.size()) {
                Fail("Unterminated string.");
                return false;
            }
            const char c = text[pos];
            if (c == '"') {
                ++pos;
                return true;
            }
            const auto u = static_cast<unsigned char>(c);
            if (u < 32 || u > 126 || c == '\\') {
                Fail("Unexpected character in a string.");
                return false;
            }
            if (out.size() == kMaxStringChars) {
                Fail("A string is too long.");
                return false;
            }
            out += c;
            ++pos;
        }
    }
    // A JSON number token (the longest prefix of that form) into out; false for a token that is
    // missing, cut short, longer than 40 characters, or not converted whole to a finite value.
    bool Number(double& out) {
        SkipBlanks();
        const size_t start = pos;
        size_t p = pos;
        const size_t n = text.size();
        bool negative = false;
        if (p < n && text[p] == '-') {
            negative = true;
            ++p;
        }
        if (p >= n || !IsDigit(text[p])) return false;
        if (text[p] == '0') {
            ++p;
        } else {
            while (p < n && IsDigit(text[p])) ++p;
        }
        bool integral = true;
        if (p < n && text[p] == '.') {
            integral = false;
            ++p;
            if (p >= n || !IsDigit(text[p])) return false;
            while (p < n && IsDigit(text[p])) ++p;
        }
        if (p < n && (text[p] == 'e' || text[p] == 'E')) {
            integral = false;
            ++p;
            if (p < n && (text[p] == '+' || text[p] == '-')) ++p;
            if (p >= n || !IsDigit(text[p])) return false;
            while (p < n && IsDigit(text[p])) ++p;
        }
        const size_t length = p - start;
        if (length > kMaxNumberChars) return false;
        pos = p;
        const size_t digits = length - (negative ? 1 : 0);
        if (integral && digits <= 15) {
            // Exact in a double: no conversion needed.
            int64_t value = 0;
            for (size_t i = start + (negative ? 1 : 0); i < p; ++i) value = value * 10 + (text[i] - '0');
            out = static_cast<double>(negative ? -value : value);
            return true;
        }
        const char* first = text.data() + start;
        double value = 0;
        const auto parsed = std::from_chars(first, first + length, value);
        if (parsed.ec == std::errc() && parsed.ptr == first + length) {
            out = value;
            return true;
        }
        // Out of range for the fast reader: strtod decides (an underflow reads as a finite 0).
        char token[kMaxNumberChars + 1];
        text.copy(token, length, start);
        token[length] = '\0';
        char* end = nullptr;
        value = StrtodC(token, &end);
        if (end != token + length || !std::isfinite(value)) return false;
        out = value;
        return true;
    }
};

bool Integral(double v) { return std::floor(v) == v; }
bool IntegralWithin(double v, double lo, double hi) { return Integral(v) && v >= lo && v <= hi; }

// Checks one event's eight values; the message text, or nullptr when they are usable.
const char* EventValueProblem(const double (&v)[8]) {
    if (!IntegralWithin(v[0], 0, 5)) return "unknown event type.";
    if (!IntegralWithin(v[2], -kMaxPosition, kMaxPosition) || !IntegralWithin(v[3], -kMaxPosition, kMaxPosition))
        return "position is out of range.";
    if (!IntegralWithin(v[4], 0, kMaxFlags)) return "mouse flags are out of range.";
    if (!IntegralWithin(v[5], 0, 255)) return "key code is out of range.";
    if (!IntegralWithin(v[6], 0, 1)) return "the down flag must be 0 or 1.";
    if (!IntegralWithin(v[7], -kMaxWheel, kMaxWheel)) return "scroll amount is out of range.";
    return nullptr;
}

// The "events" member's value: a list of eight-number arrays. Empty on success.
std::string ReadEvents(Reader& r, std::vector<UnifiedEvent>& events) {
    if (!r.Eat('[')) return "events must be a list.";
    if (r.Eat(']')) return "";
    for (;;) {
        const size_t index = events.size();
        if (index == kTimelineMaxEvents)
            return "Too many events (the limit is " + std::to_string(kTimelineMaxEvents) + ").";
        if (!r.Eat('[')) return EventError(index, "expected [type, time, x, y, flags, vk, down, wheel].");
        double v[8];
        for (int i = 0; i < 8; ++i) {
            if (i > 0 && !r.Eat(',')) return EventError(index, "needs exactly 8 values.");
            if (!r.Number(v[i])) return EventError(index, "has a value that is not a number.");
        }
        if (!r.Eat(']')) return EventError(index, "needs exactly 8 values.");
        if (const char* problem = EventValueProblem(v)) return EventError(index, problem);
        UnifiedEvent e;
        e.type = static_cast<int32_t>(v[0]);
        e.time = v[1];
        e.x = static_cast<int64_t>(v[2]);
        e.y = static_cast<int64_t>(v[3]);
        e.flags = static_cast<uint64_t>(v[4]);
        e.vk = static_cast<int32_t>(v[5]);
        e.down = v[6] != 0;
        e.wheel = static_cast<int32_t>(v[7]);
        events.push_back(e);
        if (r.Eat(',')) continue;
        if (!r.Eat(']')) return "events list is malformed.";
        return "";
    }
}

// One member (key, ":" and value) into parsed; empty on success.
std::string ReadMember(Reader& r, TimelineSaveDoc& parsed, bool& haveNonce, bool& haveLoadNonce,
                       bool& haveEvents) {
    std::string key;
    if (!r.String(key)) return r.err.empty() ? kMalformedDocument : r.err;
    if (!r.Eat(':')) return kMalformedDocument;
    if (key == "nonce" || key == "loadNonce") {
        bool& seen = key == "nonce" ? haveNonce : haveLoadNonce;
        if (seen) return "Duplicate key: " + key + ".";
        seen = true;
        std::string& value = key == "nonce" ? parsed.nonce : parsed.loadNonce;
        if (!r.String(value) || !IsTimelineNonce(value)) return "Malformed " + key + ".";
        return "";
    }
    if (key == "events") {
        if (haveEvents) return "Duplicate key: events.";
        haveEvents = true;
        return ReadEvents(r, parsed.events);
    }
    return "Unexpected key in the edited macro.";
}

template <typename T>
void AppendInteger(std::string& out, T value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void AppendTime(std::string& out, double time) {
    if (!std::isfinite(time)) time = 0;
    char buffer[32];
    // The same text as printf's "%.15g" in the C locale.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, time, std::chars_format::general, 15);
    out.append(buffer, result.ptr);
}

bool SameTime(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

std::string EventError(size_t index, const std::string& text) {
    return "Event " + std::to_string(index + 1) + ": " + text;
}

std::string ParseTimelineSaveDoc(const std::string& text, TimelineSaveDoc& doc) {
    if (text.size() > kTimelineMaxDocBytes) return "The edited macro is too large to save.";
    Reader r{text, 0, {}};
    if (!r.Eat('{')) return kNotExpectedFormat;
    TimelineSaveDoc parsed;
    bool haveNonce = false, haveLoadNonce = false, haveEvents = false;
    if (!r.Peek('}')) {
        do {
            std::string problem = ReadMember(r, parsed, haveNonce, haveLoadNonce, haveEvents);
            if (!problem.empty()) return problem;
        } while (r.Eat(','));
    }
    if (!r.Eat('}')) return kNotExpectedFormat;
    r.SkipBlanks();
    if (r.pos != text.size()) return "Unexpected data after the edited macro.";
    if (!haveNonce || !haveLoadNonce || !haveEvents) return "The edited macro is missing a field.";
    std::string problem = ValidateTimelineEvents(parsed.events);
    if (!problem.empty()) return problem;
    doc = std::move(parsed);
    return "";
}

std::string ValidateTimelineEvents(const std::vector<UnifiedEvent>& events) {
    if (events.size() > kTimelineMaxEvents)
        return "Too many events (" + std::to_string(events.size()) + "; the limit is " +
               std::to_string(kTimelineMaxEvents) + ").";
    for (size_t i = 0; i < events.size(); ++i) {
        const UnifiedEvent& e = events[i];
        if (e.type < 0 || e.type >= 6) return EventError(i, "unknown event type.");
        // Written so that a NaN fails too.
        if (!(std::isfinite(e.time) && e.time >= 0 && e.time <= kMaxTime)) return EventError(i, "time is out of range.");
        if (i > 0 && e.time < events[i - 1].time) return EventError(i, "times are out of order.");
        if (e.x < -kMaxPosition || e.x > kMaxPosition || e.y < -kMaxPosition || e.y > kMaxPosition)
            return EventError(i, "position is out of range.");
        if (e.vk < 0 || e.vk >= 256) return EventError(i, "key code is out of range.");
        if (e.wheel < -kMaxWheel || e.wheel > kMaxWheel) return EventError(i, "scroll amount is out of range.");
    }
    return "";
}

std::string TimelineEventsToJson(const std::vector<UnifiedEvent>& events) {
    std::string out;
    out.reserve(events.size() * 40 + 2);
    out += '[';
    for (size_t i = 0; i < events.size(); ++i) {
        const UnifiedEvent& e = events[i];
        if (i > 0) out += ',';
        out += '[';
        AppendInteger(out, e.type);
        out += ',';
        AppendTime(out, e.time);
        out += ',';
        AppendInteger(out, e.x);
        out += ',';
        AppendInteger(out, e.y);
        out += ',';
        AppendInteger(out, e.flags);
        out += ',';
        AppendInteger(out, e.vk);
        out += e.down ? ",1," : ",0,";
        AppendInteger(out, e.wheel);
        out += ']';
    }
    out += ']';
    return out;
}

bool SameTimelineEvents(const std::vector<UnifiedEvent>& a, const std::vector<UnifiedEvent>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const UnifiedEvent& x = a[i];
        const UnifiedEvent& y = b[i];
        if (x.type != y.type || !SameTime(x.time, y.time) || x.x != y.x || x.y != y.y || x.flags != y.flags ||
            x.vk != y.vk || x.down != y.down || x.wheel != y.wheel)
            return false;
    }
    return true;
}
