// Reading the short texts the FFmpeg tools print: numbers as the
// tools write them, and the quoted form of a raw value in a log line.
// Locale-independent; pure functions, any thread.
#pragma once

#include <cstdint>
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

// A count the tools print ("133120"): unsigned decimal digits only, nullopt
// for anything else and for a value beyond 63 bits, so that a garbled line
// can never become a count by overflowing.
std::optional<std::int64_t> parse_count(std::string_view text);

// A value shown between single quotes in a log line ('N/A', ''); double
// quotes when it holds a single quote and no double quote; backslashes and
// control characters escaped.
std::string quoted_value(std::string_view text);

// The line without the "[hevc_nvenc @ 0x55d0bd8de700] " tags that ffmpeg's
// log puts before a component's words, one or more of them, and without its
// surrounding blanks.
std::string_view without_log_tags(std::string_view line);

// Whether a line (without its tags) is one of those ffmpeg prints after any
// failure, whatever its cause ("Conversion failed!", and from ffmpeg 7 on
// "Error while opening encoder - maybe incorrect parameters ...", "Could not
// open encoder before EOF", "Task finished with error code: -22 ...",
// "Nothing was written into output file ..."). The line that names the cause
// comes before them.
bool is_generic_failure_line(std::string_view line);

}  // namespace zephrane
