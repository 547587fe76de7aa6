/*
 * Cuts incoming chunks into lines and repairs their UTF-8. Bytes of an unfinished line gather raw
 * in carry_ across calls to feed, and are checked only when the line is complete, so a character
 * split between two chunks survives. finish must follow the last feed, or an unended last line
 * stays behind.
 */
#include "process/line_splitter.h"

#include <cstdint>

namespace zephrane {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid sequence starting at `i`, or 0 with `bad` set to the
// length of the maximal invalid subpart that one U+FFFD stands for.
std::size_t valid_sequence_length(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto c = static_cast<unsigned char>(s[i]);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range allowed for the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i + k]);
    const bool ok = k == 1 ? (b >= lo && b <= hi) : is_continuation(b);
    if (!ok) return 0;
    // Counts the bytes accepted so far: E2 82 41 fails at k = 2 with bad = 2, so the caller writes
    // one U+FFFD, skips two bytes and keeps the 41.
    bad = k + 1;
  }
  return need + 1;
}

}  // namespace

std::string sanitize_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t n = valid_sequence_length(bytes, i, bad);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
      i += bad;
    }
  }
  return out;
}

void LineSplitter::feed(std::string_view bytes, std::deque<std::string>& lines) {
  std::size_t i = 0;
  // An empty chunk leaves the flag set, since the next byte is still unknown.
  if (pending_cr_ && !bytes.empty()) {
    pending_cr_ = false;
    if (bytes[0] == '\n') i = 1;
  }
  std::size_t start = i;
  for (; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c != '\n' && c != '\r') continue;
    carry_.append(bytes.substr(start, i - start));
    lines.push_back(sanitize_utf8(carry_));
    carry_.clear();
    if (c == '\r') {
      if (i + 1 < bytes.size()) {
        if (bytes[i + 1] == '\n') ++i;
      } else {
        // The line is already delivered, without waiting for a possible LF: "a\r" then "\nb" gives
        // "a" once and carries "b".
        pending_cr_ = true;
      }
    }
    start = i + 1;
  }
  if (start < bytes.size()) carry_.append(bytes.substr(start));
}

void LineSplitter::finish(std::deque<std::string>& lines) {
  // Input that ended with a line ending adds no empty line here.
  if (!carry_.empty()) lines.push_back(sanitize_utf8(carry_));
  carry_.clear();
  pending_cr_ = false;
}

std::string LineSplitter::take_unfinished() {
  std::string rest;
  rest.swap(carry_);
  return rest;
}

}  // namespace zephrane
