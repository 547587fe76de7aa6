#include "ffmpeg_tools/encode.h"

#include <algorithm>
#include <array>

#include "ffmpeg_tools/encoder_options.h"
#include "ffmpeg_tools/text_utils.h"
#include "model/paths.h"
#include "model/utf8_prefix.h"

namespace zephrane {

namespace {

constexpr std::size_t kMaxErrorLines = 10;
constexpr int kLoggedLines = 5;
constexpr std::size_t kLoggedChars = 100;

constexpr std::array<std::string_view, 4> kErrorPhrases = {"error opening", "could not open", "failed to",
                                                           "invalid data"};

bool is_error_line(std::string_view line) {
  // ASCII lower case is enough: no non-ASCII letter lowers to a letter of
  // these phrases on its own.
  const std::string lower = ascii_lower(line);
  return std::any_of(kErrorPhrases.begin(), kErrorPhrases.end(),
                     [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; });
}

void read_progress(EncodeOutputState& state, std::string_view line, ProgressQueue& queue,
                   std::chrono::steady_clock::time_point now) {
  const std::size_t eq = line.find('=');
  const std::string_view value = trim_ascii(line.substr(eq + 1));
  if (value == "N/A") return;
  const auto micros = parse_integer(value);
  if (!micros) return;
  // ffmpeg reports a slightly negative time before the first frame of some
  // inputs; the bar has no place below 0.
  const double done = std::max(0.0, *micros / 1000000.0);
  if (!(state.duration > 0.0)) return;  // no percentage without a length
  // Clamp before the cut, so a huge time cannot overflow the integer.
  const int progress = static_cast<int>(std::min(100.0, done / state.duration * 100.0));
  if (progress == state.last_progress) return;

  const double elapsed = std::chrono::duration<double>(now - state.start).count();
  double eta = done > 0.0 ? (state.duration - done) * elapsed / done : 0.0;
  // Past the expected end the estimate would turn negative; nothing is left.
  if (!(eta > 0.0)) eta = 0.0;
  queue.push(FileProgressMsg{progress, state.file_name, eta});
  state.last_progress = progress;
}

}  // namespace

std::vector<std::string> build_encode_command(const std::string& encoder, const std::string& source,
                                              const std::string& temp_output, const std::string& preset,
                                              int cq, const std::string& audio_codec) {
  std::vector<std::string> args = {"ffmpeg", "-y", "-i", source, "-c:v", encoder};
  const std::vector<std::string> quality = encoder_quality_args(encoder, preset, cq);
  args.insert(args.end(), quality.begin(), quality.end());
  args.insert(args.end(), {"-c:a", audio_codec, "-progress", "pipe:1", "-nostats", temp_output});
  return args;
}

std::string join_command(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += args[i];
  }
  return out;
}

void read_encode_line(EncodeOutputState& state, std::string_view raw_line, const LogFn& log, ProgressQueue& queue,
                      std::chrono::steady_clock::time_point now) {
  const std::string_view line = trim_ascii(raw_line);
  if (line.empty()) return;

  ++state.line_count;
  if (state.line_count <= kLoggedLines && log) {
    log("FFmpeg output line " + std::to_string(state.line_count) + ": " +
        std::string(utf8_prefix(line, kLoggedChars)));
  }

  if (is_error_line(line)) {
    state.error_lines.emplace_back(line);
    while (state.error_lines.size() > kMaxErrorLines) state.error_lines.pop_front();
  }

  if (line.starts_with("out_time_ms=") || line.starts_with("out_time_us=")) read_progress(state, line, queue, now);
}

std::string encode_error_summary(const EncodeOutputState& state) {
  const auto& lines = state.error_lines;
  const std::size_t first = lines.size() > 3 ? lines.size() - 3 : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += "; ";
    out += lines[i];
  }
  return out;
}

}  // namespace zephrane
