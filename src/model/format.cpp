#include "model/format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace zephrane {

std::string format_size(double size_bytes) {
  static constexpr std::array<const char*, 5> kUnits{"B", "KB", "MB", "GB", "TB"};
  double value = size_bytes;
  char buffer[64];
  for (const char* unit : kUnits) {
    if (value < 1024.0) {
      std::snprintf(buffer, sizeof buffer, "%.2f %s", value, unit);
      return buffer;
    }
    value /= 1024.0;
  }
  std::snprintf(buffer, sizeof buffer, "%.2f PB", value);
  return buffer;
}

std::string format_time(double seconds) {
  if (!(seconds > 0.0)) return "00:00:00";  // also NaN
  // Clamp before converting so a huge or infinite estimate cannot overflow.
  const double capped = std::min(std::floor(seconds), 3.6e15);
  const auto whole = static_cast<std::int64_t>(capped);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", static_cast<long long>(whole / 3600),
                static_cast<long long>(whole % 3600 / 60), static_cast<long long>(whole % 60));
  return buffer;
}

}  // namespace zephrane
