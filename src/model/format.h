// Formatters with which every size and every duration is shown.
#pragma once

#include <string>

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

}  // namespace zephrane
