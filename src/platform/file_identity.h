// Which file a path names and whether it has changed: its size, its
// modification time and the identity the file system gives it (device and
// inode on POSIX, volume serial number and file index on Windows). Two
// readings that compare equal mean the same file, not written to in between.
// Implemented in file_identity_posix.cpp and file_identity_win.cpp.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zephrane {

struct FileIdentity {
  std::uint64_t size = 0;
  std::int64_t modified = 0;   // nanoseconds on POSIX, 100 ns units on Windows, from the platform's epoch
  std::uint64_t device = 0;    // st_dev / the volume serial number
  std::uint64_t file_id = 0;   // st_ino / the file index

  bool operator==(const FileIdentity&) const = default;
  // Same file, same size and same date: what a writer that is still at work
  // would change.
  bool same_contents_as(const FileIdentity& other) const {
    return size == other.size && modified == other.modified;
  }
};

// Reads the identity of the file at `path`, following links. Returns nullopt
// and sets `error` to the platform's description when it cannot be read.
// Any thread.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path, std::string& error);

// As above for a path given as UTF-8 text, and sets `is_link` to whether
// the path itself is a link (on Windows any reparse point, a junction or a
// cloud file's placeholder too), whose name then says nothing of where the
// file lies. One look at a file that is no link, and on POSIX no path object
// built: a rerun over a converted library asks this of every file.
std::optional<FileIdentity> file_identity(const std::string& utf8_path, std::string& error, bool& is_link);

}  // namespace zephrane
