// Short questions to ffmpeg and ffprobe: are both there, which codec has a
// file's first video stream, how long does a file last.
#pragma once

#include <optional>
#include <string>

#include "model/log.h"

namespace zephrane {

// Runs "ffmpeg -version" then "ffprobe -version"; true when both started and
// exited 0. UI thread at start-up (any thread is safe).
bool check_ffmpeg();

// The codec name of the first video stream ("hevc", "h264"; empty text for a
// file without one), or nullopt when ffprobe cannot be started or fails; then
// logs "Error detecting codec for {file_path}: {error}". Worker thread.
std::optional<std::string> get_video_codec(const std::string& file_path, const LogFn& log);

// The duration in seconds from the stream probe, else the container probe;
// 0.0 when it cannot be found out, with the log lines of each failure.
// Worker thread.
double get_video_duration(const std::string& file_path, const LogFn& log);

// The duration get_video_duration would find, read by the same rules from
// texts another probe already printed: `stream_text` for the stream probe,
// `format_text` for the container probe (nullopt: that probe failed). Logs
// nothing. Pure.
double duration_from_texts(const std::optional<std::string>& stream_text,
                           const std::optional<std::string>& format_text);

}  // namespace zephrane
