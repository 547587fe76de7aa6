#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/paths.h"
#include "platform/platform.h"

namespace zephrane {

namespace {
std::string errno_text(int error) { return std::generic_category().message(error); }
}  // namespace

std::filesystem::path _app_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return path_from_utf8(home);
  std::error_code ec;
  return std::filesystem::current_path(ec);
}

bool file_names_ignore_case() { return false; }

std::string_view line_ending() { return "\n"; }

std::tm local_time(std::time_t t) {
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

std::filesystem::path long_path(const std::filesystem::path& path) { return path; }

PathKind path_kind(const std::filesystem::path& path, bool follow_link) {
  struct stat st {};
  if ((follow_link ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? PathKind::Missing : PathKind::Unknown;
  }
  if (S_ISREG(st.st_mode)) return PathKind::File;
  if (S_ISDIR(st.st_mode)) return PathKind::Folder;
  return PathKind::Other;
}

std::optional<std::string> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return std::nullopt;
  return errno_text(errno);
}

std::filesystem::path canonical_path(const std::filesystem::path& path) {
  // A path that exists, as every source of a batch does: one call that
  // resolves it whole. weakly_canonical first looks at every leading part
  // in turn, which a rerun over a converted library paid for every file.
  if (!path.empty()) {
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      std::filesystem::path canonical(resolved);
      std::free(resolved);
      return canonical;
    }
  }
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec || absolute.empty()) return {};
  std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
  // A part that cannot be looked at (no permission, a name too long) still
  // gives a usable path, with "." and ".." removed by name.
  if (ec || canonical.empty()) return absolute.lexically_normal();
  return canonical;
}

namespace {

std::atomic<NoReplaceWay> first_no_replace_way{NoReplaceWay::RenameFlag};

// What a file system without the rename flag answers.
bool lacks_rename_flag(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }

// What a file system without hard links answers (FAT and VirtualBox's shared
// folders give EPERM).
bool lacks_hard_links(int error) {
  return error == EPERM || error == ENOSYS || error == ENOTSUP || error == EMLINK;
}

// Takes `to` with a file created only when nothing of that name exists, then
// renames `from` over that claim: the only file ever replaced is the empty
// one made here an instant before.
std::optional<std::string> rename_over_claim(const std::filesystem::path& from, const std::filesystem::path& to) {
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno_text(errno);
  ::close(fd);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int error = errno;
    ::unlink(to.c_str());  // the claim goes; `from` keeps its name
    return errno_text(error);
  }
  return std::nullopt;
}

}  // namespace

void skip_no_replace_ways_for_tests(NoReplaceWay first) { first_no_replace_way.store(first); }

namespace {

// The rename that refuses to replace, or -1 with errno set as a file system
// without it sets it.
int rename_with_flag(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (first_no_replace_way.load() != NoReplaceWay::RenameFlag) {
    errno = EINVAL;
    return -1;
  }
#ifdef RENAME_NOREPLACE
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
#else
  errno = ENOSYS;
  return -1;
#endif
}

// A hard link, or -1 with errno set as a file system without links sets it.
int hard_link(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (first_no_replace_way.load() == NoReplaceWay::Claim) {
    errno = EPERM;
    return -1;
  }
  return ::link(from.c_str(), to.c_str());
}

}  // namespace

std::optional<std::string> rename_no_replace(const std::filesystem::path& from,
                                             const std::filesystem::path& to) {
  if (rename_with_flag(from, to) == 0) return std::nullopt;
  if (!lacks_rename_flag(errno)) return errno_text(errno);
  // Link and unlink also refuse to replace.
  if (hard_link(from, to) == 0) {
    if (::unlink(from.c_str()) != 0) {
      const int error = errno;
      ::unlink(to.c_str());  // undo: the source keeps its name
      return errno_text(error);
    }
    return std::nullopt;
  }
  if (!lacks_hard_links(errno)) return errno_text(errno);
  return rename_over_claim(from, to);
}

std::optional<std::string> write_file_atomically(const std::filesystem::path& target,
                                                 std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  const std::filesystem::path temp =
      folder / (target.filename().string() + ".tmp" + std::to_string(::getpid()) + "-" +
                std::to_string(counter.fetch_add(1)));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno_text(errno);
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  int error = 0;
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return errno_text(error);
  }
  // Make the rename itself durable; the file is whole either way.
  (void)flush_folder(folder);
  return std::nullopt;
}

std::optional<std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errno_text(errno);
  return std::nullopt;
}

std::optional<std::string> flush_file(const std::filesystem::path& path) {
  // Linux flushes through a read-only descriptor as well, and opening for
  // reading never changes the file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_text(errno);
  int error = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return errno_text(error);
  return std::nullopt;
}

std::optional<std::string> flush_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno_text(errno);
  int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  // Some file systems (certain network and FUSE ones) cannot flush a folder
  // at all; their renames are as durable as they will ever be.
  if (error == EINVAL || error == ENOTSUP || error == EROFS) error = 0;
  if (error != 0) return errno_text(error);
  return std::nullopt;
}

std::optional<std::string> copy_file_times(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat source {};
  if (::stat(from.c_str(), &source) != 0) return errno_text(errno);
  // The access time is left as it is; only the date a user sorts by is kept.
  const struct timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
  if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) return errno_text(errno);
  return std::nullopt;
}

CreateNewResult create_new_file(const std::filesystem::path& path, std::string& error) {
  // The mode ffmpeg itself would create the file with; the umask applies.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return CreateNewResult::Exists;
    error = errno_text(errno);
    return CreateNewResult::Failed;
  }
  if (::close(fd) != 0) {
    error = errno_text(errno);
    ::unlink(path.c_str());
    return CreateNewResult::Failed;
  }
  return CreateNewResult::Created;
}

FileLock::FileLock(const std::filesystem::path& path) {
  // Read-only is enough for flock, and works where the file exists in a
  // folder this user may no longer write. Close-on-exec: an encoder that
  // outlived a crash must not keep holding the lock.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error_ = errno_text(errno);
    return;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      state_ = State::Busy;
    } else {
      error_ = errno_text(error);
    }
    return;
  }
  handle_ = fd;
  state_ = State::Held;
}

FileLock::~FileLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace zephrane
