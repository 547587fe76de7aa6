// Cover art leaves the source as a file of its own: ffmpeg's Matroska writer
// would keep an attached picture as a second video track, so the picture is
// written out first (as it is, not re-encoded) and the encode attaches it to
// the output as a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zephrane {

// "ffmpeg -v error -nostdin -y -i {source} -map 0:{index} -c copy -frames:v 1
// -f image2 -update 1 {picture_file}": the attached picture of stream `index`
// copied into `picture_file`, overwritten when it exists. Pure.
std::vector<std::string> cover_art_extract_args(const std::string& source, int index,
                                                const std::filesystem::path& picture_file);

// Runs that command. Returns nullopt once `picture_file` holds the picture,
// else why not: the platform's description when ffmpeg cannot be started,
// ffmpeg's exit status and last word (describe_run_failure), or "no picture
// written" when it succeeded without writing one. Worker thread.
std::optional<std::string> extract_cover_art(const std::string& source, int index,
                                             const std::filesystem::path& picture_file);

}  // namespace zephrane
