// The search itself works on text only, so its rules are tested on every
// platform; program_search_win.cpp feeds it the environment and the disk.
#include "process/program_search.h"

#include <string_view>
#include <vector>

#include "platform/paths.h"
#include "process/trim.h"

namespace zephrane {

namespace {

constexpr std::string_view kDefaultPathext = ".COM;.EXE;.BAT;.CMD";

// The parts between the ';' of `text`. A ';' between double quotes belongs
// to its part, and the quotes themselves are dropped, as Windows reads PATH.
std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> parts(1);
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A folder that does not depend on the current folder: "C:\tools",
// "C:/tools", "\\server\share\tools", or "\tools" from the current drive's
// root. Not "", ".", "tools", "..\tools" or "C:tools" (the folder current on
// drive C).
bool is_rooted(std::string_view folder) {
  if (folder.empty()) return false;
  if (is_separator(folder[0])) return true;
  return folder.size() >= 3 && is_letter(folder[0]) && folder[1] == ':' && is_separator(folder[2]);
}

bool ends_with_ascii_nocase(std::string_view text, std::string_view ending) {
  return text.size() >= ending.size() && ascii_lower(text.substr(text.size() - ending.size())) == ascii_lower(ending);
}

// The extensions of `pathext` that CreateProcessW runs directly, in order.
std::vector<std::string> runnable_extensions(std::string_view pathext) {
  std::vector<std::string> out;
  for (const std::string& raw : split(pathext)) {
    const std::string ext(trim_ascii(raw));
    const std::string lower = ascii_lower(ext);
    if (lower != ".com" && lower != ".exe") continue;
    bool seen = false;
    for (const std::string& kept : out) seen = seen || ascii_lower(kept) == lower;
    if (!seen) out.push_back(ext);
  }
  if (out.empty()) out.emplace_back(".EXE");
  return out;
}

}  // namespace

bool has_folder_part(const std::string& name) { return name.find_first_of("\\/:") != std::string::npos; }

std::optional<std::string> search_program(const std::string& name, const std::string& search_path,
                                          const std::optional<std::string>& pathext,
                                          const std::function<bool(const std::string&)>& is_file) {
  if (name.empty() || has_folder_part(name)) return std::nullopt;
  const std::vector<std::string> extensions = runnable_extensions(pathext ? *pathext : kDefaultPathext);
  std::vector<std::string> file_names;
  for (const std::string& ext : extensions) {
    if (ends_with_ascii_nocase(name, ext)) {
      file_names = {name};
      break;
    }
    file_names.push_back(name + ext);
  }

  for (std::string folder : split(search_path)) {
    if (!is_rooted(folder)) continue;
    if (!is_separator(folder.back())) folder += '\\';
    for (const std::string& file_name : file_names) {
      std::string candidate = folder + file_name;
      if (is_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace zephrane
