// A lock that says a file is being worked on, held on the open file itself
// for as long as the work lasts, so that other copies of the program (on
// this machine or on another one that reaches the file over SMB or NFS) can
// tell a file in use from one left behind. A byte-range lock rather than a
// separate lock file: network file servers keep byte-range locks for their
// holder and drop them when its machine or connection goes, and the system
// drops them when the holding process ends in any way, so a crash never
// leaves one held. The range lies far past any data, so a writer of the
// file (ffmpeg) is never hindered, also where locks are binding (Windows).
// Implemented in work_lock_posix.cpp (open file description locks, which
// belong to the open file and not to the process) and work_lock_win.cpp
// (LockFileEx on a handle that is not inheritable).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace zephrane {

class WorkLock {
 public:
  enum class State {
    Held,    // this object holds the lock
    Busy,    // another open of the file holds it (or, for a moment, looks at it)
    Failed,  // the file could not be opened or locked; error() says why
  };

  // Opens the existing file at `path` and takes the lock without waiting.
  // Two objects in one process exclude each other as two processes do.
  // Child processes do not inherit it. The file may be renamed or removed
  // while it is held. Any thread.
  explicit WorkLock(const std::filesystem::path& path);
  ~WorkLock() { release(); }
  WorkLock(const WorkLock&) = delete;
  WorkLock& operator=(const WorkLock&) = delete;

  State state() const { return state_; }
  const std::string& error() const { return error_; }
  // Lets the lock go and closes the file; nothing when it is not held.
  void release();

 private:
  State state_ = State::Failed;
  std::string error_;
  std::intptr_t handle_ = -1;  // a descriptor on POSIX, a HANDLE on Windows
};

// Whether another open of the file at `path` holds a WorkLock on it, looked
// at without waiting.
enum class WorkLockProbe {
  Free,     // nobody holds it
  Held,     // someone does (on Windows also: the file is open without sharing)
  Missing,  // no file of that name
  Unknown,  // the file could not be opened or asked; `error` says why
};
// On POSIX the lock is only looked at; on Windows, which cannot ask, it is
// taken and let go at once, so a holder taking it in that moment is told
// Busy and should try again. Any thread.
WorkLockProbe probe_work_lock(const std::filesystem::path& path, std::string& error);

}  // namespace zephrane
