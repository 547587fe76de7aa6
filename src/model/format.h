// Formatters with which every size and every duration is shown.
#pragma once

#include <string>
#include <utility>

namespace zephrane {

// `value` with `decimals` digits after a point ("12.500000" for 12.5 and 6),
// whatever the locale: the C library's "%f" and std::to_string write the
// locale's decimal sign ("12,500000"), which ffmpeg and ffprobe read as
// something else. "nan" or "inf" for those. Any thread.
std::string fixed_decimal(double value, int decimals);

// Bytes as "1.50 KB": two decimals (a point in every locale), unit "B" to "PB" chosen before rounding;
// values below 1024 (negative ones included) stay in bytes, unscaled.
std::string format_size(double size_bytes);

// Seconds as "HH:MM:SS", cut to whole seconds; 0 or less gives "00:00:00".
// A day or more keeps counting hours ("25:00:00").
std::string format_time(double seconds);

// Two amounts of seconds as "6.0" and "12.0": one decimal, or as many more
// (up to six) as it takes to tell two amounts that differ apart ("6.96" and
// "7.04", where one decimal makes both "7.0"), each rounded to its last
// place, never cut. Any thread.
std::pair<std::string, std::string> seconds_that_differ(double a, double b);

}  // namespace zephrane
