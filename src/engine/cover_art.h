// The temporary files that hold a source's cover art during its encode
// (ffmpeg_tools/cover_art_extract.h writes them out).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ffmpeg_tools/stream_plan.h"

namespace zephrane {

// The pictures written out for one encode, removed when it goes.
class CoverArtFiles {
 public:
  CoverArtFiles() = default;
  ~CoverArtFiles();
  CoverArtFiles(const CoverArtFiles&) = delete;
  CoverArtFiles& operator=(const CoverArtFiles&) = delete;

  // Writes each cover art picture of `plan` out of `source` into the system's
  // temporary folder (extract_cover_art) and sets its picture_file. Returns
  // the error when one cannot be written. Runs ffmpeg; worker thread.
  std::optional<std::string> write(StreamPlan& plan, const std::string& source);

 private:
  std::vector<std::filesystem::path> files_;
};

}  // namespace zephrane
