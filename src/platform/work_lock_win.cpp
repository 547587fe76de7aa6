#include <windows.h>

#include "platform/platform.h"
#include "platform/win_error.h"
#include "platform/work_lock.h"

namespace zephrane {

namespace {

// Far past the end of any file: Windows byte-range locks are binding, and
// ffmpeg must be able to write every byte it writes.
constexpr DWORD kLockOffsetHigh = 0x4000'0000;  // 2^62

// Opened so that ffmpeg and the program's own reads, renames and removals
// all still work while the lock is held. No security attributes: the handle
// is not inheritable, so no child keeps the lock.
HANDLE open_shared(const std::filesystem::path& path, DWORD access) {
  return CreateFileW(long_path(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool lock_range(HANDLE file) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

}  // namespace

WorkLock::WorkLock(const std::filesystem::path& path) {
  HANDLE file = open_shared(path, GENERIC_READ);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) {
      state_ = State::Busy;
    } else {
      error_ = win_error_text(error);
    }
    return;
  }
  if (!lock_range(file)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (error == ERROR_LOCK_VIOLATION) {
      state_ = State::Busy;
    } else {
      error_ = win_error_text(error);
    }
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  state_ = State::Held;
}

void WorkLock::release() {
  if (state_ != State::Held) return;
  // Closing the handle lets the lock go.
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  state_ = State::Failed;
  error_ = "released";
}

WorkLockProbe probe_work_lock(const std::filesystem::path& path, std::string& error) {
  HANDLE file = open_shared(path, GENERIC_READ);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD open_error = GetLastError();
    if (open_error == ERROR_FILE_NOT_FOUND || open_error == ERROR_PATH_NOT_FOUND) return WorkLockProbe::Missing;
    // Open without sharing: someone is at work on it.
    if (open_error == ERROR_SHARING_VIOLATION) return WorkLockProbe::Held;
    error = win_error_text(open_error);
    return WorkLockProbe::Unknown;
  }
  // Windows cannot ask whether a range is locked: the lock is taken and let
  // go at once.
  WorkLockProbe result = WorkLockProbe::Free;
  if (lock_range(file)) {
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    UnlockFileEx(file, 0, 1, 0, &at);
  } else if (const DWORD lock_error = GetLastError(); lock_error == ERROR_LOCK_VIOLATION) {
    result = WorkLockProbe::Held;
  } else {
    error = win_error_text(lock_error);
    result = WorkLockProbe::Unknown;
  }
  CloseHandle(file);
  return result;
}

}  // namespace zephrane
