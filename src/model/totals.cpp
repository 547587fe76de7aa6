/*
 * Counts a batch by outcome and formats the result as one line.
 */
#include "model/totals.h"

#include "model/format.h"

namespace zephrane {

BatchTotals batch_totals(const std::vector<FileInfo>& files) {
  BatchTotals totals;
  totals.total = files.size();
  for (const FileInfo& file : files) {
    switch (file.status) {
      case ConversionStatus::COMPLETED:
        ++totals.encoded;
        // Without the test a new_size of 0 would count the whole original as saved. 1000 bytes
        // encoded to 400 add 600; a file that grew lowers the sum.
        if (file.new_size > 0) totals.saved += file.original_size - file.new_size;
        break;
      case ConversionStatus::SKIPPED:
        ++totals.skipped;
        break;
      case ConversionStatus::FAILED:
        ++totals.failed;
        break;
      // Pending and processing files count only in the total.
      default:
        break;
    }
  }
  return totals;
}

std::string totals_text(const BatchTotals& totals) {
  return "Total: " + std::to_string(totals.total) + " | Encoded: " + std::to_string(totals.encoded) +
         " | Skipped: " + std::to_string(totals.skipped) + " | Failed: " + std::to_string(totals.failed) +
         " | Space Saved: " + format_size(static_cast<double>(totals.saved));
}

}  // namespace zephrane
