#include <algorithm>

#include "process/shell_command_line.h"
#include "process/windows_command_line.h"

namespace zephrane {

namespace {

bool posix_safe(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x80) return true;  // part of a UTF-8 character: no shell reads it
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

}  // namespace

std::string quote_posix_shell_arg(std::string_view arg) {
  if (!arg.empty() && std::all_of(arg.begin(), arg.end(), posix_safe)) return std::string(arg);
  std::string out = "'";
  for (const char c : arg) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string quote_cmd_arg(std::string_view arg) {
  std::string quoted = quote_windows_arg(arg);
  if (quoted.front() == '"') return quoted;  // cmd.exe reads nothing between quotes but "%"
  if (arg.find_first_of("&|<>^()!%") == std::string_view::npos) return quoted;
  return "\"" + quoted + "\"";  // no blank, tab or quote inside: nothing to escape
}

std::string join_quoted(const std::vector<std::string>& args, std::string (*quote)(std::string_view)) {
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ' ';
    line += quote(args[i]);
  }
  return line;
}

}  // namespace zephrane
