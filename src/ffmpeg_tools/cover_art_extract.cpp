/*
 * Builds the ffmpeg command that copies one attached picture out of a source, runs it, and reports
 * either success or a reason.
 */
#include "ffmpeg_tools/cover_art_extract.h"

#include "platform/paths.h"
#include "platform/platform.h"
#include "process/process.h"

namespace zephrane {

std::vector<std::string> cover_art_extract_args(const std::string& source, int index,
                                                const std::filesystem::path& picture_file) {
  // With "-update 1" image2 takes the path as a plain file name, so a '%' in it starts no
  // numbering pattern.
  return {"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", source, "-map", "0:" + std::to_string(index), "-c", "copy",
          "-frames:v", "1", "-f", "image2", "-update", "1", path_to_utf8(picture_file)};
}

std::optional<std::string> extract_cover_art(const std::string& source, int index,
                                             const std::filesystem::path& picture_file) {
  const RunResult run = run_capture(cover_art_extract_args(source, index, picture_file));
  if (run.started && run.exit_code == 0 && path_exists(picture_file)) return std::nullopt;
  // A run that exited with 0 gets here only when the file is missing.
  return run.started && run.exit_code == 0 ? std::string("no picture written") : describe_run_failure(run, "ffmpeg");
}

}  // namespace zephrane
