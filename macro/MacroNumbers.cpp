#include "macro/MacroNumbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace {

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Skips white space and one sign; returns false for a negative sign in *negative.
std::string_view SkipSpaceAndSign(std::string_view text, bool& negative) {
    size_t i = 0;
    while (i < text.size() && IsCSpace(text[i])) ++i;
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    return text.substr(i);
}

// Reads the leading decimal digits. False when there is none or the magnitude overflows 64 bits.
bool ReadMagnitude(std::string_view digits, uint64_t& magnitude) {
    magnitude = 0;
    size_t i = 0;
    bool overflow = false;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i) {
        const uint64_t d = static_cast<uint64_t>(digits[i] - '0');
        if (magnitude > (kMax - d) / 10) overflow = true;
        else magnitude = magnitude * 10 + d;
    }
    return i > 0 && !overflow;
}

template <typename T>
bool ParseSigned(std::string_view field, T& out) {
    bool negative = false;
    uint64_t magnitude = 0;
    if (!ReadMagnitude(SkipSpaceAndSign(field, negative), magnitude)) return false;
    const uint64_t maxPositive = static_cast<uint64_t>(std::numeric_limits<T>::max());
    if (negative) {
        if (magnitude > maxPositive + 1) return false;
        // Negate in unsigned arithmetic so the most negative value needs no overflow.
        out = static_cast<T>(static_cast<int64_t>(0 - magnitude));
    } else {
        if (magnitude > maxPositive) return false;
        out = static_cast<T>(magnitude);
    }
    return true;
}

}  // namespace

std::string FormatDefaultDouble(double value) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
    return std::string(buf, res.ptr);
}

std::string FormatFiniteDouble(double value) {
    return FormatDefaultDouble(std::isfinite(value) ? value : 0.0);
}

bool ParseInt32Field(std::string_view field, int32_t& out) { return ParseSigned(field, out); }

bool ParseInt64Field(std::string_view field, int64_t& out) { return ParseSigned(field, out); }

bool ParseUint64Field(std::string_view field, uint64_t& out) {
    bool negative = false;
    uint64_t magnitude = 0;
    if (!ReadMagnitude(SkipSpaceAndSign(field, negative), magnitude)) return false;
    out = negative ? 0 - magnitude : magnitude;
    return true;
}

bool ParseTimeField(std::string_view field, double& out) {
    bool negative = false;
    const std::string_view rest = SkipSpaceAndSign(field, negative);
    // from_chars takes no "+" and would accept a second "-" that strtod refuses.
    if (rest.empty() || rest[0] == '+' || rest[0] == '-') return false;
    double value = 0;
    const auto res = std::from_chars(rest.data(), rest.data() + rest.size(), value,
                                     std::chars_format::general);
    if (res.ec != std::errc() || !std::isfinite(value)) return false;
    out = negative ? -value : value;
    return true;
}
