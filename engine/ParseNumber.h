// Number fields of settings lines, bindings and IPC arguments, read in the C locale the way
// strtol/strtof read them: leading white space and one sign, then the number; the rest of the
// field is ignored. A field without a number or out of range does not parse.
#pragma once

#include <cstdint>
#include <string>

bool ParseInt32(const std::string& field, int32_t& out);
// As ParseInt32, but nothing may follow the digits (an embedded NUL byte counts as text).
bool ParseWholeInt32(const std::string& field, int32_t& out);
// "inf" and "nan" parse as themselves; only a value too large for a float is out of range. A
// value too small for a normal float reads as strtof rounds it (a subnormal or 0), so every
// speed the settings writer prints with six digits reads back.
bool ParseFloat32(const std::string& field, float& out);
// A playback speed, as ParseFloat32: 0, negative and non-finite speeds are stored as they are
// (playback plays them at 1.0).
bool ParsePlaybackSpeed(const std::string& field, float& out);
