// Reading the short texts the FFmpeg tools print: numbers as the
// tools write them, and the quoted form of a raw value in a log line.
// Locale-independent; pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "process/trim.h"

namespace zephrane {

// A finite decimal number ("1234.5", "0.000000", "+3", "-2e3"); nullopt for
// anything else ("N/A", "", "inf", "1.5s"). The whole text must be the number.
std::optional<double> parse_decimal(std::string_view text);

// An optionally signed run of decimal digits ("5000000", "-7"), as a double so
// that a value beyond 64 bits still reads; nullopt for anything else.
std::optional<double> parse_integer(std::string_view text);

// A value shown between single quotes in a log line ('N/A', ''); double
// quotes when it holds a single quote and no double quote; backslashes and
// control characters escaped.
std::string quoted_value(std::string_view text);

}  // namespace zephrane
