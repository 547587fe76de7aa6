/*
 * Converts between paths and UTF-8 text, and picks names apart bytewise, which is sound because no
 * byte of a multi-byte UTF-8 character equals an ASCII one.
 */
#include "platform/paths.h"

#include <algorithm>

namespace zephrane {

std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::size_t last_path_separator(std::string_view path) {
  // Tested before the decrement, so the body sees size - 1 down to 0 and an empty path never
  // enters.
  for (std::size_t at = path.size(); at-- > 0;) {
    if (is_path_separator(path[at])) return at;
  }
  return std::string_view::npos;
}

std::string file_name_of(std::string_view utf8_path) {
  std::size_t cut = last_path_separator(utf8_path);
#ifdef _WIN32
  // "C:clip.mp4" names a file in the drive's current folder.
  if (cut == std::string_view::npos && utf8_path.size() >= 2 && utf8_path[1] == ':') cut = 1;
#endif
  // "a/b.mp4" is cut at 1 and gives "b.mp4"; "a/" gives an empty name.
  return std::string(cut == std::string_view::npos ? utf8_path : utf8_path.substr(cut + 1));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

}  // namespace zephrane
