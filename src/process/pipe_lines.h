// The reading side of a child's output pipe, shared by both process back
// ends: line by line as it arrives, or everything left at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "process/line_splitter.h"

namespace zephrane {

// Once the child has ended, what it left in its pipe is there at once (a pipe
// holds at most its buffer, a few dozen kilobytes), and the end of the output
// follows when no one else holds the pipe open. A grandchild that inherited
// it, or a platform that never reports the end (Wine, for a child ended while
// it was still starting), would otherwise block the reader for good; so from
// the moment a reader sees the child gone, the rest of the pipe is read for
// at most this long and then counts as ended.
inline constexpr std::chrono::milliseconds kReadAfterExitLimit{2000};

// The deadline of kReadAfterExitLimit for one pipe, started once the reader
// learns that the child has ended. Reader thread only.
class AfterExitDeadline {
 public:
  bool started() const { return deadline_.has_value(); }
  void start() {
    if (!deadline_) deadline_ = std::chrono::steady_clock::now() + kReadAfterExitLimit;
  }
  // What is left of the limit, never negative; the whole limit before start().
  std::chrono::milliseconds remaining() const {
    if (!deadline_) return kReadAfterExitLimit;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
  }

 private:
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

class PipeLines {
 public:
  // Reads up to `size` bytes into `buffer`, blocking until some arrive;
  // returns 0 at the end of the output (or on a read error). Each back end
  // bounds the wait once the child has ended (kReadAfterExitLimit), so a
  // reader never blocks for good on a pipe that outlives its child.
  using ReadFn = std::function<std::size_t(char* buffer, std::size_t size)>;

  explicit PipeLines(ReadFn read);

  // The next line, without its ending; false at the end of the output.
  bool read_line(std::string& line);

  // Everything left, made valid UTF-8. Lines already split off but not yet
  // returned come first, each ending in LF; the rest is as the child wrote it.
  std::string read_all();

 private:
  ReadFn read_;
  std::vector<char> buffer_;
  LineSplitter splitter_;
  std::deque<std::string> lines_;
  bool eof_ = false;
};

}  // namespace zephrane
