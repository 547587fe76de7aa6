// Feeds arbitrary bytes, cut into arbitrary chunks, through the line splitter
// and every resulting line through the encoder's line rules, and checks what
// must always hold: chunking never changes the lines, lines are valid UTF-8
// without line-end characters, the error list stays bounded and every
// progress message is one the window accepts.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <variant>

#include "ffmpeg_tools/encode.h"
#include "process/line_splitter.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::deque<std::string> split_whole(std::string_view bytes) {
  zephrane::LineSplitter splitter;
  std::deque<std::string> lines;
  splitter.feed(bytes, lines);
  splitter.finish(lines);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // The first bytes choose the chunk sizes and the file's duration.
  const unsigned chunk_seed = data[0];
  const double duration = 0.5 + data[1] * 3.7;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 3), size - 3);
  const unsigned elapsed_seed = data[2];

  zephrane::LineSplitter splitter;
  std::deque<std::string> lines;
  std::size_t pos = 0;
  unsigned step = chunk_seed;
  while (pos < bytes.size()) {
    const std::size_t n = std::min<std::size_t>(bytes.size() - pos, step % 7);  // 0-byte feeds too
    splitter.feed(bytes.substr(pos, n), lines);
    pos += n;
    step = step * 31 + 7;
  }
  splitter.finish(lines);
  check(lines == split_whole(bytes));

  zephrane::EncodeOutputState state;
  state.duration = duration;
  state.start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  state.file_name = "clip.mp4";
  zephrane::ProgressQueue queue;
  int logged = 0;
  const zephrane::LogFn log = [&](const std::string& message) {
    ++logged;
    check(zephrane::sanitize_utf8(message) == message);
  };
  int elapsed_ms = 0;
  for (const auto& line : lines) {
    check(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos);
    check(zephrane::sanitize_utf8(line) == line);
    elapsed_ms += static_cast<int>(elapsed_seed);
    zephrane::read_encode_line(state, line, log, queue, state.start + std::chrono::milliseconds(elapsed_ms));
    check(state.error_lines.size() <= 10);
    check(state.last_progress >= 0 && state.last_progress <= 100);
  }
  check(logged == std::min(state.line_count, 5));
  while (auto message = queue.pop()) {
    check(std::holds_alternative<zephrane::FileProgressMsg>(*message));
    check(!zephrane::is_malformed(*message));
  }
  (void)zephrane::encode_error_summary(state);
  // A change is known only of a stream whose first form is.
  for (const auto& [index, form] : state.forms.forms().changed_to) check(state.forms.forms().first.contains(index));
  if (const auto note = zephrane::form_loss_note(state.forms.forms())) check(zephrane::sanitize_utf8(*note) == *note);
  return 0;
}
