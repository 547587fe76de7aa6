#include "engine/cover_art.h"

#include <atomic>
#include <chrono>
#include <random>
#include <system_error>

#include "ffmpeg_tools/cover_art_extract.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace zephrane {

namespace fs = std::filesystem;

namespace {

// A name no other run of the program, nor an earlier picture of this one, uses.
std::string unique_stem() {
  static std::atomic<unsigned> counter{0};
  static const unsigned run = std::random_device{}();
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return "zephrane-cover-" + std::to_string(run) + "-" + std::to_string(now) + "-" + std::to_string(counter++);
}

}  // namespace

CoverArtFiles::~CoverArtFiles() {
  for (const fs::path& file : files_) (void)remove_file(file);
}

std::optional<std::string> CoverArtFiles::write(StreamPlan& plan, const std::string& source) {
  for (PlannedStream& cover : plan.cover_art) {
    std::error_code ec;
    const fs::path folder = fs::temp_directory_path(ec);
    if (ec) return "Could not write out the cover art: " + ec.message();
    const fs::path file =
        folder / path_from_utf8(unique_stem() + path_to_utf8(path_from_utf8(cover.attachment_name).extension()));
    files_.push_back(file);
    // ffmpeg gets the picture's path in the form it opens whatever its length.
    const fs::path tool_file = long_path(file);
    if (const auto why = extract_cover_art(source, cover.source.index, tool_file)) {
      return "Could not write out the cover art: " + *why;
    }
    cover.picture_file = path_to_utf8(tool_file);
  }
  return std::nullopt;
}

}  // namespace zephrane
