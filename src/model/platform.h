// What differs between POSIX and Windows below the window: where the program
// and the user live, local time, letter case in names, and the two file
// operations that must never lose data. Implemented in platform_posix.cpp and
// platform_win.cpp.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zephrane {

// The folder of the running executable, asked of the OS (never argv[0] or the
// working directory). Empty path when the OS cannot tell. Any thread.
std::filesystem::path _app_dir();

// The user's home folder: HOME on POSIX, the user profile on Windows; the
// current folder when neither is set. Any thread.
std::filesystem::path home_dir();

// True where the platform compares file names without regard to letter case.
bool file_names_ignore_case();

// The platform's line ending for the files the program writes.
std::string_view line_ending();

// Local calendar time of `t`. Any thread.
std::tm local_time(std::time_t t);

// The canonical form of `path`: absolute (against the working directory),
// with links, "." and ".." resolved as far as the path exists and the rest
// kept by name; on Windows also the letter case of the existing part as the
// disk has it, and \\server\share paths kept as such. Empty path when it
// cannot be made absolute. Any thread.
std::filesystem::path canonical_path(const std::filesystem::path& path);

// Renames `from` to `to` only when nothing named `to` exists; never replaces
// a file. Returns the platform's description of a failure ("File exists").
std::optional<std::string> rename_no_replace(const std::filesystem::path& from,
                                             const std::filesystem::path& to);

// Writes `bytes` to `target` so that a crash or a full disk never leaves a
// truncated file: a temporary file in the same folder, flushed to disk, then
// renamed over the old one. Returns the description of a failure.
std::optional<std::string> write_file_atomically(const std::filesystem::path& target,
                                                 std::string_view bytes);

}  // namespace zephrane
