/*
 * Keeps one POSIX descriptor, with -1 standing for closed, and hands text straight to write; a
 * failed open leaves the object closed, since the old descriptor goes first.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/append_file.h"

namespace zephrane {

namespace {

std::string errno_text(int error) { return std::generic_category().message(error); }

}  // namespace

std::optional<std::string> AppendFile::open(const std::filesystem::path& path) {
  close();
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return errno_text(errno);
  fd_ = fd;
  return std::nullopt;
}

std::optional<std::string> AppendFile::append(std::string_view bytes) {
  if (fd_ < 0) return errno_text(EBADF);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_text(errno);
    }
    // A write may take fewer bytes than asked: with 60 of 100 written, the last 40 go round again.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

bool AppendFile::deleted() const {
  struct stat st {};
  // An unlinked file still accepts writes through its descriptor, so the link count of 0 is what
  // tells; a renamed file keeps its link.
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_nlink == 0;
}

bool AppendFile::is_open() const { return fd_ >= 0; }

void AppendFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace zephrane
