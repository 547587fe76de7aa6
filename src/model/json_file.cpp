/*
 * Both dump overloads have the library lay the text out with plain line feeds, then convert those
 * in one pass; the depth check is a separate scan of raw text that builds nothing.
 */
#include "model/json_file.h"

#include <stdexcept>

#include "platform/platform.h"

namespace zephrane {

namespace {

// The library escapes line breaks inside strings, so each '\n' found here is layout and no stored
// text changes.
std::string with_line_endings(std::string lf) {
  const std::string_view eol = line_ending();
  if (eol == "\n") return lf;
  std::string out;
  out.reserve(lf.size() + lf.size() / 16);
  for (const char c : lf) {
    if (c == '\n') {
      out += eol;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

void refuse_deep_json(std::string_view text, int max_depth, const std::string& message) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // A backslash hides the next character: in "a\"[" the inner quote does not end the string,
      // so the bracket is not counted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With max_depth 2, "[[" passes and a third "[" throws.
      if (++depth > max_depth) throw std::length_error(message);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
}

std::string dump_json_file(const ordered_json& value, ordered_json::error_handler_t invalid_utf8) {
  return with_line_endings(value.dump(2, ' ', /*ensure_ascii=*/true, invalid_utf8));
}

std::string dump_json_file(const nlohmann::json& value, nlohmann::json::error_handler_t invalid_utf8) {
  return with_line_endings(value.dump(2, ' ', /*ensure_ascii=*/true, invalid_utf8));
}

}  // namespace zephrane
