// Number text of macro files and import replies, always in the C locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The default stream formatting of a double: six significant digits, the shorter of fixed
// and exponent form, no trailing zeros ("0.5", "1234.57", "1.23457e+06").
std::string FormatDefaultDouble(double value);
// As FormatDefaultDouble, but a value that is not finite is written as 0 (JSON has no nan/inf).
std::string FormatFiniteDouble(double value);

// Integer fields read like strtol/strtoull: leading white space, an optional sign, decimal
// digits up to the first other character (the rest ignored). False when no digit follows the
// sign or the value does not fit. The unsigned form accepts "-" and wraps modulo 2^64.
bool ParseInt32Field(std::string_view field, int32_t& out);
bool ParseInt64Field(std::string_view field, int64_t& out);
bool ParseUint64Field(std::string_view field, uint64_t& out);
// A decimal floating-point number after leading white space, the rest ignored. False when no
// number starts the field, when it lies outside the range of a double, or when it is not
// finite ("inf", "nan"): event times must stay usable as times.
bool ParseTimeField(std::string_view field, double& out);
