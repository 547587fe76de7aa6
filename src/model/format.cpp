/*
 * Turns sizes and durations into display text. Decimals go through fixed_decimal, built on
 * std::to_chars, so the locale cannot change the point; format_time prints whole numbers only.
 */
#include "model/format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace zephrane {

std::string fixed_decimal(double value, int decimals) {
  // Room for the 309 digits of the largest double, its sign and decimals.
  std::array<char, 400> buffer{};
  const auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
  return std::string(buffer.data(), end);
}

std::string format_size(double size_bytes) {
  static constexpr std::array<const char*, 5> kUnits{"B", "KB", "MB", "GB", "TB"};
  double value = size_bytes;
  for (const char* unit : kUnits) {
    // 1536 fails this test once and becomes "1.50 KB"; 1023.999 passes it and shows as "1024.00
    // B".
    if (value < 1024.0) return fixed_decimal(value, 2) + " " + unit;
    value /= 1024.0;
  }
  return fixed_decimal(value, 2) + " PB";
}

std::string format_time(double seconds) {
  if (!(seconds > 0.0)) return "00:00:00";  // also NaN
  // Clamp before converting so a huge or infinite estimate cannot overflow.
  const double capped = std::min(std::floor(seconds), 3.6e15);
  // 3661.9 is floored to 3661 and printed as "01:01:01"; at the cap the hours reach thirteen
  // digits, which the buffer holds.
  const auto whole = static_cast<std::int64_t>(capped);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", static_cast<long long>(whole / 3600),
                static_cast<long long>(whole % 3600 / 60), static_cast<long long>(whole % 60));
  return buffer;
}

std::pair<std::string, std::string> seconds_that_differ(double a, double b) {
  // 1.001 and 1.002 need three places. Equal amounts stop at one, and the limit of six ends the
  // search for amounts that differ by less.
  int places = 1;
  while (places < 6 && a != b && fixed_decimal(a, places) == fixed_decimal(b, places)) ++places;
  return {fixed_decimal(a, places), fixed_decimal(b, places)};
}

}  // namespace zephrane
