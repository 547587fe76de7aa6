// How long a file name may be, in the unit the file system counts: bytes of
// UTF-8 on POSIX (NAME_MAX, 255 on most file systems, 143 on an encrypted
// home), UTF-16 code units on Windows (255 on NTFS, FAT32 and exFAT).
// Implemented in name_limit_posix.cpp and name_limit_win.cpp.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace zephrane {

// The longest name a file in `folder` may have, asked of its file system;
// 255 where it cannot tell. Any thread.
std::size_t name_length_limit(const std::filesystem::path& folder);

// The length of the UTF-8 `name` in the unit name_length_limit counts. Pure.
std::size_t name_length(std::string_view name);

}  // namespace zephrane
