#include "process/pipe_lines.h"

#include <string_view>

namespace zephrane {

namespace {
constexpr std::size_t kChunk = 64 * 1024;
}  // namespace

PipeLines::PipeLines(ReadFn read) : read_(std::move(read)), buffer_(kChunk) {}

bool PipeLines::read_line(std::string& line) {
  while (lines_.empty() && !eof_) {
    const std::size_t n = read_(buffer_.data(), buffer_.size());
    if (n == 0) {
      eof_ = true;
      splitter_.finish(lines_);
    } else {
      splitter_.feed(std::string_view(buffer_.data(), n), lines_);
    }
  }
  if (lines_.empty()) return false;
  line = std::move(lines_.front());
  lines_.pop_front();
  return true;
}

std::string PipeLines::read_all() {
  std::string out;
  for (const auto& line : lines_) {
    out += line;
    out += '\n';
  }
  lines_.clear();
  if (eof_) return out;

  // The unfinished line is kept raw, so a multi-byte character split between
  // two reads is joined before it is checked.
  const bool after_cr = splitter_.pending_cr();
  std::string raw = splitter_.take_unfinished();
  for (;;) {
    const std::size_t n = read_(buffer_.data(), buffer_.size());
    if (n == 0) break;
    raw.append(buffer_.data(), n);
  }
  eof_ = true;
  // The LF of a CRLF whose CR already ended a returned line.
  if (after_cr && !raw.empty() && raw.front() == '\n') raw.erase(0, 1);
  return out + sanitize_utf8(raw);
}

}  // namespace zephrane
