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

// The last component of a path given as UTF-8 text ("clip.mp4").
std::string file_name_of(std::string_view utf8_path);

// ASCII lower case, for extension matching.
std::string ascii_lower(std::string_view text);

}  // namespace zephrane
