// Paths are std::filesystem::path everywhere and UTF-8 std::string at the
// edges. On Windows a path built from a plain std::string would decode the
// bytes with the ANSI code page, so every conversion goes through these two.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zephrane {

std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);

// Whether `c` ends a folder's name in a path: '/', and '\' on Windows.
constexpr bool is_path_separator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// Where the last separator in `path` lies; npos where there is none.
std::size_t last_path_separator(std::string_view path);

// The last component of a path given as UTF-8 text ("clip.mp4"), as
// std::filesystem::path::filename gives it, read from the text without
// building a path: the worker asks it twice for every file of a batch.
std::string file_name_of(std::string_view utf8_path);

// ASCII lower case, for extension matching.
std::string ascii_lower(std::string_view text);

}  // namespace zephrane
