/*
 * Converts between UTF-8 text and paths, and lowers ASCII letters without touching other bytes, so
 * UTF-8 text stays intact.
 */
#include "model/paths.h"

#include <algorithm>

namespace zephrane {

std::filesystem::path path_from_utf8(std::string_view utf8) {
  // The char8_t string marks the bytes as UTF-8; plain char would be read in the platform's native
  // encoding.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string file_name_of(std::string_view utf8_path) {
  return path_to_utf8(path_from_utf8(utf8_path).filename());
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

}  // namespace zephrane
