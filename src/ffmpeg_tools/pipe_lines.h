// The reading side of a child's output pipe, shared by both process back
// ends: line by line as it arrives, or everything left at once.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ffmpeg_tools/line_splitter.h"

namespace zephrane {

class PipeLines {
 public:
  // Reads up to `size` bytes into `buffer`, blocking until some arrive;
  // returns 0 at the end of the output (or on a read error).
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
