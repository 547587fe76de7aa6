// The batch's totals as the window's statistics line shows them, for every
// front end that shows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/records.h"

namespace zephrane {

struct BatchTotals {
  std::size_t total = 0;  // every file of the list, whatever its status
  std::size_t encoded = 0;
  std::size_t skipped = 0;
  std::size_t failed = 0;
  // What the encoded files saved: each one's original size less its new
  // size, a file without a new size left out. Negative when the copies
  // came out larger.
  std::int64_t saved = 0;
};

// Counts `files` by status. Pure.
BatchTotals batch_totals(const std::vector<FileInfo>& files);

// "Total: 12 | Encoded: 3 | Skipped: 8 | Failed: 1 | Space Saved: 1.20 GB". Pure.
std::string totals_text(const BatchTotals& totals);

}  // namespace zephrane
