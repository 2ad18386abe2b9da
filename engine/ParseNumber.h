// Number fields of settings lines, bindings and IPC arguments, read in the C locale the way
// strtol/strtof read them: leading white space and one sign, then the number; the rest of the
// field is ignored. A field without a number, out of range or not finite does not parse.
#pragma once

#include <cstdint>
#include <string>

bool ParseInt32(const std::string& field, int32_t& out);
// As ParseInt32, but nothing may follow the digits.
bool ParseWholeInt32(const std::string& field, int32_t& out);
bool ParseFloat32(const std::string& field, float& out);
// A playback speed: a finite float greater than 0.
bool ParsePlaybackSpeed(const std::string& field, float& out);
