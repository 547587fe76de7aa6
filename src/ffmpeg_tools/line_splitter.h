// Splits a byte stream into lines as it arrives: a line ends at LF, CRLF or a
// lone CR, and an unfinished last line is kept until more bytes or the end.
// A pure function over bytes, shared by both process back ends.
#pragma once

#include <deque>
#include <string>
#include <string_view>

namespace zephrane {

// Replaces every invalid UTF-8 sequence with U+FFFD; never fails.
std::string sanitize_utf8(std::string_view bytes);

class LineSplitter {
 public:
  // Appends bytes; complete lines (sanitized, without their ending) are
  // appended to `lines`.
  void feed(std::string_view bytes, std::deque<std::string>& lines);
  // End of input: delivers the unfinished last line, if any.
  void finish(std::deque<std::string>& lines);

 private:
  std::string carry_;
  bool pending_cr_ = false;  // a CR ended the last chunk; a following LF belongs to it
};

}  // namespace zephrane
