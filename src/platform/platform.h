// What differs between POSIX and Windows below the window: where the program
// and the user live, local time, letter case in names, the file operations
// that must never lose data, and the lock that keeps a second copy out.
// Implemented in platform_posix.cpp and platform_win.cpp.
#pragma once

#include <cstdint>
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

// The form of `path` that the system opens whatever its length. On Windows a
// path of MAX_PATH (260) characters or more is refused by the plain Win32
// calls unless the program is long-path aware and the machine allows it; the
// same path made absolute and written as "\\?\C:\..." (or
// "\\?\UNC\server\share\...") is taken as it is. That form is given from
// 248 characters on (a folder must leave room for a short name); shorter
// paths come back unchanged, so what the log shows stays the path as
// scanned. Meant for the Win32 calls and the tools' arguments: MinGW's
// folder listing opens neither form of such a path. Elsewhere `path` itself.
// Any thread.
std::filesystem::path long_path(const std::filesystem::path& path);

// What a path names, asked of the system with the path in the form it opens
// whatever its length. On Windows std::filesystem asks MinGW's C runtime,
// which takes neither a path of MAX_PATH characters nor the \\?\ form (it
// refuses any "?" in a name), so the user's files are looked at and removed
// through these instead.
enum class PathKind {
  Missing,  // nothing of that name, or a folder on the way is missing
  File,     // a regular file
  Folder,
  Other,    // a link where links are not followed, a device, a pipe
  Unknown,  // the system cannot tell (no permission to look, a failing disk)
};
// `follow_link`: a link at the end of the path counts as what it names, and
// a dangling one as Missing; otherwise the link itself is Other. On Windows
// a symbolic link or junction is the link; other reparse points (a cloud
// file's placeholder) are the file or folder itself. Any thread.
PathKind path_kind(const std::filesystem::path& path, bool follow_link);

// True when `path` names a file or folder, following links; false also when
// the system cannot tell. Any thread.
inline bool path_exists(const std::filesystem::path& path) {
  const PathKind kind = path_kind(path, /*follow_link=*/true);
  return kind != PathKind::Missing && kind != PathKind::Unknown;
}

// Removes the file, or the link, named `path` (never what a link names).
// A name that holds nothing is no failure. Returns the platform's
// description of a failure. Any thread.
std::optional<std::string> remove_file(const std::filesystem::path& path);

// Renames `from` to `to` only when nothing named `to` exists; never replaces
// a file. Returns the platform's description of a failure ("File exists").
// POSIX: a rename that refuses to replace where the file system has one,
// else a hard link and the removal of the old name, else (VirtualBox shared
// folders, some FUSE mounts) `to` is claimed by creating it in one step that
// fails when it exists, and `from` renamed over that claim. Any thread.
std::optional<std::string> rename_no_replace(const std::filesystem::path& from,
                                             const std::filesystem::path& to);

#ifndef _WIN32
// The ways rename_no_replace may take a name, in the order it tries them.
enum class NoReplaceWay { RenameFlag, HardLink, Claim };
// For tests: rename_no_replace acts as on a file system that has none of the
// ways before `first` (they fail as such a file system fails them). Set back
// to RenameFlag when done. Not for use while other threads rename.
void skip_no_replace_ways_for_tests(NoReplaceWay first);
#endif

// Renames `from` to `to` in one step, replacing a file named `to`: at every
// moment `to` is either the old file or the new one. Written through to disk
// on Windows; follow with flush_folder on POSIX. Returns the platform's
// description of a failure; both files are then as they were. Any thread.
std::optional<std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes `bytes` to `target` so that a crash or a full disk never leaves a
// truncated file: a temporary file in the same folder, flushed to disk, then
// renamed over the old one. Returns the description of a failure.
std::optional<std::string> write_file_atomically(const std::filesystem::path& target,
                                                 std::string_view bytes);

// Asks the system to put the file's data and metadata on the disk before it
// returns (fsync / FlushFileBuffers), so a power cut cannot keep a later
// deletion of another file and lose this one's data. Returns the description
// of a failure. Any thread.
std::optional<std::string> flush_file(const std::filesystem::path& path);

// Makes the renames, creations and deletions made so far in `folder` durable
// (fsync of the folder on POSIX). Windows has no such call for a folder; the
// renames there are written through and this returns at once. A file system
// that cannot flush a folder is no failure. Returns the description of a
// failure. Any thread.
std::optional<std::string> flush_folder(const std::filesystem::path& folder);

// Gives `to` the last-modified time of `from`, and on Windows its creation
// time too, so a converted file keeps the date of its source. Returns the
// description of a failure. Any thread.
std::optional<std::string> copy_file_times(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates an empty file at `path` only when nothing of that name exists, in
// one step (O_CREAT | O_EXCL on POSIX, CREATE_NEW on Windows), so that of two
// programs that try the same name only one gets it; the file is closed again.
enum class CreateNewResult {
  Created,
  Exists,  // something of that name was there first; it is left as it was
  Failed,  // `error` says why
};
CreateNewResult create_new_file(const std::filesystem::path& path, std::string& error);

// An exclusive lock on a file (created when missing, never removed), taken
// without waiting and held until the object goes. The system releases it when
// the process ends in any way, so a crash never leaves it held; child
// processes do not inherit it. Two objects in one process exclude each other
// as two processes do. POSIX: flock on a close-on-exec descriptor; Windows:
// LockFileEx on a handle that is not inheritable.
class FileLock {
 public:
  enum class State {
    Held,     // this object holds the lock
    Busy,     // someone else holds it
    Failed,   // the file could not be opened or locked; error() says why
  };

  explicit FileLock(const std::filesystem::path& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  State state() const { return state_; }
  const std::string& error() const { return error_; }

 private:
  State state_ = State::Failed;
  std::string error_;
  std::intptr_t handle_ = -1;  // a descriptor on POSIX, a HANDLE on Windows
};

}  // namespace zephrane
