// The duration a file's container states, asked of ffprobe alone: what the
// tests compare a converted file's length with, and how they tell a Matroska
// file that was finished (it states one) from one that was cut off.
#pragma once

#include <optional>
#include <string>

namespace zephrane::testing {

// "ffprobe -v error -show_entries format=duration -of
// default=noprint_wrappers=1:nokey=1 FILE": the duration in seconds when it
// reads as a number greater than 0 (by the program's own reading of a
// duration probe, duration_from_texts), else nullopt, also when ffprobe
// cannot be started or fails. Any thread.
std::optional<double> probe_format_duration(const std::string& file_path);

}  // namespace zephrane::testing
