#include "support/container_duration.h"

#include "ffmpeg_tools/probes.h"
#include "process/process.h"

namespace zephrane::testing {

std::optional<double> probe_format_duration(const std::string& file_path) {
  const RunResult run = run_capture({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                     "default=noprint_wrappers=1:nokey=1", file_path});
  if (!run.started || run.exit_code != 0) return std::nullopt;
  // Without a stream probe's text, the container's text alone is read; a
  // duration that is not a number above 0 comes back as 0.
  const double seconds = duration_from_texts(std::nullopt, run.out);
  if (seconds > 0.0) return seconds;
  return std::nullopt;
}

}  // namespace zephrane::testing
