/*
 * Turns text printed by the FFmpeg tools into numbers and into pieces fit for a log line. The
 * number readers rest on std::from_chars, which ignores the locale, and accept a text only when
 * the parse reaches its last character. The log helpers take one line at a time: without_log_tags
 * strips the component prefixes, and is_generic_failure_line needs a line stripped that way,
 * because it compares from the first character. Nothing here keeps state between calls.
 */
#include "ffmpeg_tools/text_utils.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace zephrane {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// from_chars takes no leading '+'; a second sign after it is still refused.
std::optional<double> read_double(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars does take a minus, so without this test "+-5" would read as -5 once the plus is
    // gone.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // "1.5s" parses but stops at the "s", so ptr falls short of end; "1e999" is reported as out of
  // range through ec.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  // from_chars would also take "inf" and "nan"; a duration must be finite.
  for (char c : text) {
    if (!is_digit(c) && c != '.' && c != '+' && c != '-' && c != 'e' && c != 'E') return std::nullopt;
  }
  const auto value = read_double(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::optional<double> parse_integer(std::string_view text) {
  std::string_view digits = text;
  // The sign is dropped only from the copy being checked; read_double gets the whole text, so "-7"
  // stays negative. Beyond 2^53 the double rounds: "9007199254740993" reads as 9007199254740992.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
  }
  const auto value = read_double(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parse_count(std::string_view text) {
  // all_of is true for an empty range, hence the separate test for empty text.
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::string quoted_value(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  // "it's" is wrapped in double quotes and needs no escape; a text holding both kinds gets single
  // quotes, with its single ones escaped.
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  for (char c : text) {
    // Where char is signed, the bytes of UTF-8 letters are negative and would pass the test for
    // below 0x20.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == quote) {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    } else {
      out += c;
    }
  }
  out += quote;
  return out;
}

std::string_view without_log_tags(std::string_view line) {
  for (;;) {
    line = trim_ascii(line);
    if (!line.starts_with('[')) return line;
    const std::size_t close = line.find(']');
    // Only a bracket holding " @ " counts as a tag, so "[info] text" comes back whole, while "[a @
    // 0x1] [b @ 0x2] text" loses both in two rounds.
    if (close == std::string_view::npos || line.substr(0, close).find(" @ ") == std::string_view::npos) return line;
    line.remove_prefix(close + 1);
  }
}

bool is_generic_failure_line(std::string_view line) {
  // ffmpeg 5.1 and later, measured with encoders that cannot open, an
  // unknown encoder and a full disk.
  static constexpr std::array<std::string_view, 11> kClosingWords = {
      "Error initializing output stream",
      "Error while opening encoder",
      "Could not open encoder before EOF",
      "Conversion failed!",
      "Error opening output file",
      "Error selecting an encoder",
      "Error sending frames to consumers",
      "Task finished with error code",
      "Terminating thread with return code",
      "Nothing was written into output file",
      "Error closing file",
  };
  return std::any_of(kClosingWords.begin(), kClosingWords.end(),
                     [&](std::string_view words) { return line.starts_with(words); });
}

}  // namespace zephrane
