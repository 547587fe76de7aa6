// Short questions to ffmpeg and ffprobe: are both there, which codec has a
// file's first video stream, how long does a file last.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ffmpeg_tools/stream_forms.h"
#include "model/log.h"
#include "process/process.h"

namespace zephrane {

// The oldest ffmpeg and ffprobe release the program is tested with.
inline constexpr int kOldestMajor = 4;
inline constexpr int kOldestMinor = 2;

// What the tool check found.
struct ToolCheck {
  bool found = false;            // both started and exited 0
  std::string ffmpeg_version;    // as the tool names it ("7.1.1-1+b1", "n7.1", "N-112233-gabcdef"); may be empty
  std::string ffprobe_version;
  // Set when either is older than the oldest release the program is tested
  // with: "ffmpeg 4.1.3 is older than 4.2, the oldest version Zephrane is
  // tested with". A version that cannot be read (a git build) is accepted.
  std::string refusal;
  bool usable() const { return found && refusal.empty(); }
};

// Runs "ffmpeg -version" then "ffprobe -version". UI thread at start-up (any
// thread is safe).
ToolCheck check_tools();

// The version word of a "-version" answer: "ffmpeg version 7.1.6-0+deb13u1
// Copyright ..." gives "7.1.6-0+deb13u1"; empty when the first line has no
// such word. Pure.
std::string tool_version(std::string_view version_output);

// The major and minor release a version word names: "7.1.1-1+b1", "n7.1",
// "4.2.1", "6.0-essentials_build" give {7, 1}, {7, 1}, {4, 2}, {6, 0};
// nullopt for a git build ("N-112233-gabcdef", "2023-03-05-git-912ac82a3c")
// or any other text. Pure.
std::optional<std::pair<int, int>> release_of(std::string_view version);

// The date a version word names when it is a build's date string
// ("2023-02-13-git-2296078397-essentials_build-www.gyan.dev" gives
// "2023-02-13"); nullopt for any other word. Pure.
std::optional<std::string> build_date_of(std::string_view version);

// "ffmpeg 7.1.6-0+deb13u1, ffprobe 7.1.6-0+deb13u1"; a build's date string
// reads "ffprobe, a build of 2023-02-13"; a version that cannot be read is
// "(version unknown)". Pure.
std::string tool_versions_text(const ToolCheck& check);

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

// Runs key_frame_forms_args (stream_forms.h): the forms of the key frames
// of every video stream of `file_path`. nullopt when ffprobe could not start
// or failed, with `error` set. Worker thread.
std::optional<StreamForms> probe_key_frame_forms(const std::string& file_path,
                                                 const std::vector<std::string>& probe_window, std::string& error,
                                                 const ChildStarted& on_start = {});

}  // namespace zephrane
