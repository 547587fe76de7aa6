#include "ffmpeg_tools/probes.h"

#include <string_view>
#include <vector>

#include "ffmpeg_tools/text_utils.h"
#include "process/process.h"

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

// What the trimmed text of a duration probe says. ffprobe prints a value per
// line, and for MPEG-TS it prints a stream's value once for every program
// that holds the stream ("2.000000\n2.000000"): the first line that reads as
// a number above 0 is the duration. Text with no such line either has no
// value at all (every line "N/A" or empty), which the container may still
// answer, or one that is final (0, a negative number, other text).
struct DurationText {
  std::optional<double> seconds;  // set when a line reads as a number > 0
  bool no_value = false;
};

DurationText read_duration_text(std::string_view text) {
  DurationText reading;
  reading.no_value = true;
  while (true) {
    const std::size_t eol = text.find('\n');
    const std::string_view line = trim_ascii(text.substr(0, eol));
    if (const auto value = parse_decimal(line); value && *value > 0.0) {
      reading.seconds = value;
      reading.no_value = false;
      return reading;
    }
    if (!line.empty() && line != "N/A") reading.no_value = false;
    if (eol == std::string_view::npos) return reading;
    text.remove_prefix(eol + 1);
  }
}

// Whether any line of the text reads as a number (of any sign).
bool has_number_line(std::string_view text) {
  while (true) {
    const std::size_t eol = text.find('\n');
    if (parse_decimal(trim_ascii(text.substr(0, eol)))) return true;
    if (eol == std::string_view::npos) return false;
    text.remove_prefix(eol + 1);
  }
}

}  // namespace

std::string tool_version(std::string_view output) {
  const std::string_view first = trim_ascii(output.substr(0, output.find_first_of("\r\n")));
  constexpr std::string_view kWord = " version ";
  const std::size_t at = first.find(kWord);
  if (at == std::string_view::npos) return {};
  std::string_view rest = first.substr(at + kWord.size());
  return std::string(rest.substr(0, rest.find(' ')));
}

std::optional<std::pair<int, int>> release_of(std::string_view version) {
  // Builds from a release tag put an "n" before it.
  if (version.size() > 1 && version[0] == 'n' && version[1] >= '0' && version[1] <= '9') version.remove_prefix(1);
  const auto number = [&version]() -> std::optional<int> {
    std::size_t digits = 0;
    while (digits < version.size() && digits < 4 && version[digits] >= '0' && version[digits] <= '9') ++digits;
    if (digits == 0) return std::nullopt;
    const auto value = parse_integer(version.substr(0, digits));
    version.remove_prefix(digits);
    return static_cast<int>(*value);
  };
  const auto major = number();
  if (!major || !version.starts_with('.')) return std::nullopt;
  version.remove_prefix(1);
  const auto minor = number();
  if (!minor) return std::nullopt;
  // "4.2.1", "7.1-2", "6.0-essentials_build": what follows is no digit.
  return std::pair{*major, *minor};
}

std::optional<std::string> build_date_of(std::string_view version) {
  const auto digits = [&version](std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i) {
      if (version[i] < '0' || version[i] > '9') return false;
    }
    return true;
  };
  // "2023-02-13", then the end or what the builder adds after a "-".
  if (version.size() < 10 || !digits(0, 4) || version[4] != '-' || !digits(5, 2) || version[7] != '-' ||
      !digits(8, 2) || (version.size() > 10 && version[10] != '-')) {
    return std::nullopt;
  }
  return std::string(version.substr(0, 10));
}

std::string tool_versions_text(const ToolCheck& check) {
  const auto one = [](const char* tool, const std::string& version) {
    if (version.empty()) return std::string(tool) + " (version unknown)";
    // A build named by its date and its builder's words tells only its date.
    if (const auto date = build_date_of(version)) return std::string(tool) + ", a build of " + *date;
    return std::string(tool) + " " + version;
  };
  return one("ffmpeg", check.ffmpeg_version) + ", " + one("ffprobe", check.ffprobe_version);
}

ToolCheck check_tools() {
  ToolCheck check;
  std::vector<std::string> too_old;
  for (const char* tool : {"ffmpeg", "ffprobe"}) {
    const RunResult run = run_capture({tool, "-version"});
    if (!run.started || run.exit_code != 0) return check;
    const std::string version = tool_version(run.out);
    (std::string_view(tool) == "ffmpeg" ? check.ffmpeg_version : check.ffprobe_version) = version;
    const auto release = release_of(version);
    if (release && *release < std::pair{kOldestMajor, kOldestMinor}) too_old.push_back(std::string(tool) + " " + version);
  }
  check.found = true;
  if (!too_old.empty()) {
    std::string names = too_old[0];
    if (too_old.size() > 1) names += " and " + too_old[1];
    check.refusal = names + (too_old.size() > 1 ? " are" : " is") + " older than " + std::to_string(kOldestMajor) +
                    "." + std::to_string(kOldestMinor) + ", the oldest version Zephrane is tested with";
  }
  return check;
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
    const DurationText reading = read_duration_text(*raw);
    if (reading.seconds) return *reading.seconds;
    // A stream probe that printed a number of 0 or less, or other text, is
    // believed: the container is not asked.
    if (!reading.no_value) return 0.0;
  }

  const RunResult format = run_capture(format_duration_args(file_path));
  if (!format.started) {
    say("Error detecting format duration for " + file_path + ": " + format.error);
    return 0.0;
  }
  if (format.exit_code == 0) {
    raw = std::string(trim_ascii(format.out));
    const DurationText reading = read_duration_text(*raw);
    if (reading.seconds) return *reading.seconds;
    if (!reading.no_value && has_number_line(*raw)) return 0.0;
  }
  say("Error detecting duration for " + file_path + ": format duration also failed (" +
      (raw ? quoted_value(*raw) : std::string("None")) + ")");
  return 0.0;
}

double duration_from_texts(const std::optional<std::string>& stream_text,
                           const std::optional<std::string>& format_text) {
  if (stream_text) {
    const DurationText reading = read_duration_text(trim_ascii(*stream_text));
    if (reading.seconds) return *reading.seconds;
    if (!reading.no_value) return 0.0;
  }
  if (!format_text) return 0.0;
  return read_duration_text(trim_ascii(*format_text)).seconds.value_or(0.0);
}

std::optional<StreamForms> probe_key_frame_forms(const std::string& file_path,
                                                 const std::vector<std::string>& probe_window, std::string& error,
                                                 const ChildStarted& on_start) {
  const std::shared_ptr<Process> process =
      Process::start(key_frame_forms_args(file_path, probe_window), StderrMode::Separate, error);
  if (!process) return std::nullopt;
  if (on_start) on_start(process);
  StreamForms forms;
  std::string line;
  while (process->read_line(line)) read_key_frame_form_line(forms, line);
  RunResult run;
  run.started = true;
  run.exit_code = process->wait();
  if (run.exit_code != 0) {
    run.err = process->captured_stderr();
    error = describe_run_failure(run, "ffprobe");
    return std::nullopt;
  }
  return forms;
}

}  // namespace zephrane
