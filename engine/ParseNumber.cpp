#include "engine/ParseNumber.h"

#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <cmath>
#include <limits>

namespace {

locale_t CLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

// strtol reading; end is where the number stopped.
bool ReadInt32(const std::string& field, int32_t& out, const char*& end) {
    const char* start = field.c_str();
    char* stop = nullptr;
    errno = 0;
    long long v = strtoll_l(start, &stop, 10, CLocale());
    end = stop;
    if (stop == start || errno == ERANGE) return false;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
    out = static_cast<int32_t>(v);
    return true;
}

}  // namespace

bool ParseInt32(const std::string& field, int32_t& out) {
    const char* end = nullptr;
    return ReadInt32(field, out, end);
}

bool ParseWholeInt32(const std::string& field, int32_t& out) {
    const char* end = nullptr;
    int32_t v = 0;
    if (!ReadInt32(field, v, end) || end != field.c_str() + field.size()) return false;
    out = v;
    return true;
}

bool ParseFloat32(const std::string& field, float& out) {
    const char* start = field.c_str();
    char* stop = nullptr;
    errno = 0;
    float v = strtof_l(start, &stop, CLocale());
    if (stop == start) return false;
    // ERANGE with HUGE_VALF is an overflow; with a small result it is an underflow, which
    // strtof has already rounded to the nearest float.
    if (errno == ERANGE && std::isinf(v)) return false;
    out = v;
    return true;
}

bool ParsePlaybackSpeed(const std::string& field, float& out) { return ParseFloat32(field, out); }
