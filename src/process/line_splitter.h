// Splits a byte stream into lines as it arrives: a line ends at LF, CRLF or a
// lone CR, and an unfinished last line is kept until more bytes or the end.
// A pure function over bytes, shared by both process back ends.
#pragma once

#include <deque>
#include <string>
#include <string_view>

namespace zephrane {

// Replaces every invalid UTF-8 sequence with U+FFFD (one per maximal invalid
// subpart, as Python's "replace" decoding does); never fails.
std::string sanitize_utf8(std::string_view bytes);

class LineSplitter {
 public:
  // Appends bytes; complete lines (sanitized, without their ending) are
  // appended to `lines`. A CRLF split between two calls is one ending.
  void feed(std::string_view bytes, std::deque<std::string>& lines);
  // End of input: delivers the unfinished last line, if any.
  void finish(std::deque<std::string>& lines);
  // The raw bytes of the unfinished last line, handed over and forgotten, for
  // a caller that takes the rest of the stream unsplit. Leaves pending_cr()
  // as it was.
  std::string take_unfinished();
  // True when the last byte fed was a CR, so a LF that comes next is still
  // part of that line's ending.
  bool pending_cr() const { return pending_cr_; }

 private:
  std::string carry_;
  bool pending_cr_ = false;  // a CR ended the last chunk; a following LF belongs to it
};

}  // namespace zephrane
