// Formatters with which every size and every duration is shown.
#pragma once

#include <string>

namespace zephrane {

// Bytes as "1.50 KB": two decimals, unit "B" to "PB" chosen before rounding;
// values below 1024 (negative ones included) stay in bytes, unscaled.
std::string format_size(double size_bytes);

// Seconds as "HH:MM:SS", cut to whole seconds; 0 or less gives "00:00:00".
// A day or more keeps counting hours ("25:00:00").
std::string format_time(double seconds);

}  // namespace zephrane
