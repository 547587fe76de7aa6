#include "ffmpeg_tools/probes.h"

#include <vector>

#include "ffmpeg_tools/process.h"
#include "ffmpeg_tools/text_utils.h"

namespace zephrane {

namespace {

std::vector<std::string> probe_args(const char* select_streams, const char* entries, const std::string& file_path) {
  std::vector<std::string> args = {"ffprobe", "-v", "error"};
  if (select_streams != nullptr) {
    args.insert(args.end(), {"-select_streams", select_streams});
  }
  args.insert(args.end(), {"-show_entries", entries, "-of", "default=noprint_wrappers=1:nokey=1", file_path});
  return args;
}

std::vector<std::string> stream_duration_args(const std::string& file_path) {
  return probe_args("v:0", "stream=duration", file_path);
}
std::vector<std::string> format_duration_args(const std::string& file_path) {
  return probe_args(nullptr, "format=duration", file_path);
}

}  // namespace

bool check_ffmpeg() {
  for (const char* tool : {"ffmpeg", "ffprobe"}) {
    const RunResult run = run_capture({tool, "-version"});
    if (!run.started || run.exit_code != 0) return false;
  }
  return true;
}

std::optional<std::string> get_video_codec(const std::string& file_path, const LogFn& log) {
  const RunResult run = run_capture(probe_args("v:0", "stream=codec_name", file_path));
  if (run.started && run.exit_code == 0) return std::string(trim_ascii(run.out));
  if (log) log("Error detecting codec for " + file_path + ": " + describe_run_failure(run, "ffprobe"));
  return std::nullopt;
}

double get_video_duration(const std::string& file_path, const LogFn& log) {
  auto say = [&](const std::string& message) {
    if (log) log(message);
  };
  // The last text a probe printed; none until a probe exits 0.
  std::optional<std::string> raw;

  const RunResult stream = run_capture(stream_duration_args(file_path));
  if (!stream.started) {
    say("Error detecting stream duration for " + file_path + ": " + stream.error);
  } else if (stream.exit_code == 0) {
    raw = std::string(trim_ascii(stream.out));
    if (const auto seconds = parse_decimal(*raw); seconds && *seconds > 0.0) return *seconds;
  }

  // A stream probe that printed a number of 0 or less, or other text, is
  // believed: the container is not asked.
  if (raw && *raw != "N/A" && !raw->empty()) return 0.0;

  const RunResult format = run_capture(format_duration_args(file_path));
  if (!format.started) {
    say("Error detecting format duration for " + file_path + ": " + format.error);
    return 0.0;
  }
  if (format.exit_code == 0) {
    raw = std::string(trim_ascii(format.out));
    if (const auto seconds = parse_decimal(*raw)) return *seconds > 0.0 ? *seconds : 0.0;
  }
  say("Error detecting duration for " + file_path + ": format duration also failed (" +
      (raw ? quoted_value(*raw) : std::string("None")) + ")");
  return 0.0;
}

std::optional<double> probe_format_duration(const std::string& file_path) {
  const RunResult run = run_capture(format_duration_args(file_path));
  if (!run.started || run.exit_code != 0) return std::nullopt;
  const auto seconds = parse_decimal(trim_ascii(run.out));
  if (!seconds || *seconds <= 0.0) return std::nullopt;
  return seconds;
}

}  // namespace zephrane
