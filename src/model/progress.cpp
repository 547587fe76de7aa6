/*
 * Range checks on the numbers in a progress message; kinds that carry no numbers pass.
 */
#include "model/progress.h"

#include <cmath>

namespace zephrane {

namespace {
bool percent_ok(int progress) { return progress >= 0 && progress <= 100; }
}  // namespace

bool is_malformed(const ProgressMessage& message) {
  if (const auto* file = std::get_if<FileProgressMsg>(&message)) {
    // NaN compares false with 0.0, so the sign tests alone would let it through.
    return !percent_ok(file->progress) || !std::isfinite(file->eta) || file->eta < 0.0 ||
           !std::isfinite(file->speed) || file->speed < 0.0;
  }
  if (const auto* overall = std::get_if<OverallProgressMsg>(&message)) return !percent_ok(overall->progress);
  return false;
}

}  // namespace zephrane
