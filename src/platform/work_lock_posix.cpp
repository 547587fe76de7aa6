#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/work_lock.h"

namespace zephrane {

namespace {

// Far past the end of any file, within what every file server takes (a
// signed 64-bit offset).
constexpr off_t kLockOffset = off_t{1} << 62;

// Locks that belong to the open file, not to the process: closing another
// descriptor of the same file (a flush, a date copied) does not drop them,
// and two opens in one process exclude each other. Where the system lacks
// them, the process's own locks, which a network file system honours as well.
#ifdef F_OFD_SETLK
constexpr int kSetLock = F_OFD_SETLK;
constexpr int kGetLock = F_OFD_GETLK;
#else
constexpr int kSetLock = F_SETLK;
constexpr int kGetLock = F_GETLK;
#endif

struct flock lock_range(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = kLockOffset;
  range.l_len = 1;
  range.l_pid = 0;  // the open file description locks require it
  return range;
}

int fcntl_lock(int fd, int command, struct flock& range) {
  int rc;
  do {
    rc = ::fcntl(fd, command, &range);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

std::string errno_text(int error) { return std::generic_category().message(error); }

}  // namespace

WorkLock::WorkLock(const std::filesystem::path& path) {
  // Written to never; a write lock needs a descriptor open for writing.
  // Close-on-exec: an encoder must not keep the lock after the program ends.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error_ = errno_text(errno);
    return;
  }
  struct flock range = lock_range(F_WRLCK);
  if (fcntl_lock(fd, kSetLock, range) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EAGAIN || error == EACCES) {
      state_ = State::Busy;
    } else {
      error_ = errno_text(error);
    }
    return;
  }
  handle_ = fd;
  state_ = State::Held;
}

void WorkLock::release() {
  if (state_ != State::Held) return;
  // Closing the last descriptor of the open file lets the lock go.
  ::close(static_cast<int>(handle_));
  handle_ = -1;
  state_ = State::Failed;
  error_ = "released";
}

WorkLockProbe probe_work_lock(const std::filesystem::path& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int open_error = errno;
    if (open_error == ENOENT) return WorkLockProbe::Missing;
    error = errno_text(open_error);
    return WorkLockProbe::Unknown;
  }
  struct flock range = lock_range(F_WRLCK);
  const int rc = fcntl_lock(fd, kGetLock, range);
  const int probe_error = errno;
  ::close(fd);
  if (rc != 0) {
    error = errno_text(probe_error);
    return WorkLockProbe::Unknown;
  }
  return range.l_type == F_UNLCK ? WorkLockProbe::Free : WorkLockProbe::Held;
}

}  // namespace zephrane
