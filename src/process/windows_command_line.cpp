#include "process/windows_command_line.h"

#include "process/shell_command_line.h"

namespace zephrane {

std::string quote_windows_arg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);

  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are escapes, so each is doubled, and one
      // more escapes the quote itself.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // The closing quote must not be escaped by a trailing backslash.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string build_windows_command_line(const std::vector<std::string>& argv) {
  return join_quoted(argv, quote_windows_arg);
}

}  // namespace zephrane
