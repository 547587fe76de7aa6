// The expected text of a file the program writes: lines joined by the
// platform's line ending, with no line break after the last.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace zephrane::testing {

inline std::string lines(const std::vector<std::string>& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0) out += line_ending();
    out += text[i];
  }
  return out;
}

}  // namespace zephrane::testing
