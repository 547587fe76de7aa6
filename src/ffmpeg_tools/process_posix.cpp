// POSIX back end of Process.
//
// Why not QProcess or a packaged library: the engine reads ffmpeg's output on
// its worker thread while the UI thread terminates, waits for and kills the
// same child; QProcess belongs to the thread that created it and may not be
// touched from another. The small libraries that exist either start through a
// shell, cannot merge stderr while reading line by line, or leave reaping and
// signalling unguarded against each other.
//
// Reaping: a reaper thread per child blocks in waitid(WNOWAIT), which reports
// the exit without reaping; only then does it take the state mutex and reap.
// terminate() and kill() signal under the same mutex and skip a reaped child,
// so a signal can never reach a process that reused the pid. No one holds the
// mutex while blocking, so Stop on the UI thread is never held up by a waiter.

#include "ffmpeg_tools/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "ffmpeg_tools/line_splitter.h"
#include "ffmpeg_tools/pipe_lines.h"

extern char** environ;

namespace zephrane {

namespace {

std::string errno_text(int err) { return std::generic_category().message(err); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A pipe whose both ends are close-on-exec from the start (no window in which
// another thread's child could inherit them) and numbered above the standard
// three, so dup2 onto 0..2 in the child always makes a fresh, inheritable copy.
bool make_pipe(int fds[2], int& err) {
  int raw[2];
  if (::pipe2(raw, O_CLOEXEC) != 0) {
    err = errno;
    return false;
  }
  for (int i = 0; i < 2; ++i) {
    if (raw[i] > 2) {
      fds[i] = raw[i];
      continue;
    }
    fds[i] = ::fcntl(raw[i], F_DUPFD_CLOEXEC, 3);
    const int saved = errno;
    ::close(raw[i]);
    if (fds[i] < 0) {
      err = saved;
      if (i == 1) ::close(fds[0]);
      else ::close(raw[1]);
      return false;
    }
  }
  return true;
}

std::size_t read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return 0;  // a broken pipe reads as its end
  }
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);  // as Python reports a signal
  return -1;
}

class PosixProcess final : public Process {
 public:
  PosixProcess(pid_t pid, int out_fd, int err_fd, int stop_read, int stop_write)
      : pid_(pid),
        out_fd_(out_fd),
        err_fd_(err_fd),
        stop_read_(stop_read),
        stop_write_(stop_write),
        lines_([this](char* buffer, std::size_t size) { return read_some(out_fd_, buffer, size); }) {}

  // Starts the reaper and, for a separate stderr, the drainer. When a thread
  // cannot be made the child is killed and reaped here; returns the error.
  std::optional<std::string> launch() {
    try {
      reaper_ = std::thread([this] { reap(); });
    } catch (const std::system_error& e) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      std::lock_guard lock(state_mutex_);
      reaped_ = true;
      return e.code().message();
    }
    if (err_fd_ < 0) {
      err_done_ = true;
      return std::nullopt;
    }
    try {
      drainer_ = std::thread([this] { drain_stderr(); });
    } catch (const std::system_error& e) {
      return e.code().message();  // the destructor kills and reaps
    }
    return std::nullopt;
  }

  // A child still running is killed and reaped, so the handle never leaves a
  // zombie behind and never blocks for longer than the child takes to die.
  ~PosixProcess() override {
    kill();
    if (reaper_.joinable()) reaper_.join();
    if (drainer_.joinable()) {
      // A grandchild may still hold stderr open; the stop pipe ends the
      // drainer regardless.
      const char byte = 0;
      [[maybe_unused]] const ssize_t n = ::write(stop_write_, &byte, 1);
      drainer_.join();
    }
    close_fd(out_fd_);
    close_fd(err_fd_);
    close_fd(stop_read_);
    close_fd(stop_write_);
  }

  bool read_line(std::string& line) override { return lines_.read_line(line); }
  std::string read_all() override { return lines_.read_all(); }

  std::string captured_stderr() override {
    bool ended = false;
    {
      std::lock_guard lock(state_mutex_);
      ended = reaped_;
    }
    std::unique_lock lock(err_mutex_);
    // Once the child is gone the pipe's end follows at once (unless a
    // grandchild holds it), so the text is completed before it is returned.
    if (ended) err_cv_.wait(lock, [this] { return err_done_; });
    return sanitize_utf8(err_);
  }

  std::optional<int> poll() override {
    std::lock_guard lock(state_mutex_);
    if (!reaped_) return std::nullopt;
    return exit_code_;
  }

  int wait() override {
    std::unique_lock lock(state_mutex_);
    state_cv_.wait(lock, [this] { return reaped_; });
    return exit_code_;
  }

  std::optional<int> wait_for(std::chrono::milliseconds limit) override {
    std::unique_lock lock(state_mutex_);
    if (!state_cv_.wait_for(lock, limit, [this] { return reaped_; })) return std::nullopt;
    return exit_code_;
  }

  bool terminate() override { return send(SIGTERM); }
  bool kill() override { return send(SIGKILL); }

  std::int64_t pid() const override { return pid_; }

 private:
  bool send(int signal_number) {
    std::lock_guard lock(state_mutex_);
    if (reaped_) return true;  // already over; its pid may belong to another process now
    // An exited but unreaped child is a zombie that still owns its pid, so
    // signalling it is harmless.
    return ::kill(pid_, signal_number) == 0;
  }

  void reap() {
    siginfo_t info{};
    int rc;
    do {
      rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    } while (rc != 0 && errno == EINTR);

    std::lock_guard lock(state_mutex_);
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    // Someone else reaped it (SIGCHLD ignored, a stray waitpid(-1)): the exit
    // status is lost, which counts as a failure.
    exit_code_ = got == pid_ ? decode_status(status) : -1;
    reaped_ = true;
    state_cv_.notify_all();
  }

  void drain_stderr() {
    char buffer[16 * 1024];
    pollfd fds[2] = {{err_fd_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
    for (;;) {
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) break;
      if (fds[0].revents == 0) continue;
      const std::size_t n = read_some(err_fd_, buffer, sizeof buffer);
      if (n == 0) break;
      std::lock_guard lock(err_mutex_);
      err_.append(buffer, n);
    }
    std::lock_guard lock(err_mutex_);
    err_done_ = true;
    err_cv_.notify_all();
  }

  const pid_t pid_;
  int out_fd_;
  int err_fd_;
  int stop_read_;
  int stop_write_;

  // Reader thread only.
  PipeLines lines_;

  std::mutex state_mutex_;
  std::condition_variable state_cv_;
  bool reaped_ = false;
  int exit_code_ = -1;

  std::mutex err_mutex_;
  std::condition_variable err_cv_;
  std::string err_;
  bool err_done_ = false;

  std::thread reaper_;
  std::thread drainer_;
};

class SpawnSetup {
 public:
  SpawnSetup() {
    actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
  }
  ~SpawnSetup() {
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The child's standard handles, and signal handling as a fresh program
  // expects it: nothing blocked, nothing ignored (the parent's test runner or
  // sanitizer may have blocked or ignored some). Returns an errno or 0.
  int prepare(int out_write, int err_write) {
    if (!actions_ok_ || !attr_ok_) return ENOMEM;
    int rc = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions_, out_write, 1);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions_, err_write, 2);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attr_, &none);
    if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attr_, &all);
    if (rc == 0) rc = ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    return rc;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  bool actions_ok_ = false;
  bool attr_ok_ = false;
};

}  // namespace

std::unique_ptr<Process> Process::start(const std::vector<std::string>& argv, StderrMode mode, std::string& error) {
  error.clear();
  if (argv.empty() || argv[0].empty()) {
    error = errno_text(ENOENT);
    return nullptr;
  }

  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int stop[2] = {-1, -1};
  auto close_all = [&] {
    for (int* fds : {out, err, stop}) {
      close_fd(fds[0]);
      close_fd(fds[1]);
    }
  };
  int e = 0;
  if (!make_pipe(out, e) || (mode == StderrMode::Separate && (!make_pipe(err, e) || !make_pipe(stop, e)))) {
    close_all();
    error = errno_text(e);
    return nullptr;
  }

  SpawnSetup setup;
  int rc = setup.prepare(out[1], mode == StderrMode::Separate ? err[1] : out[1]);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawnp searches PATH itself and reports a failed exec (a missing
  // program gives ENOENT) as its result, with no shell involved.
  if (rc == 0) rc = ::posix_spawnp(&pid, args[0], setup.actions(), setup.attr(), args.data(), environ);
  // The parent keeps only the read ends, so the end of output arrives as soon
  // as the child (and whatever it started) has closed its side.
  close_fd(out[1]);
  close_fd(err[1]);
  if (rc != 0) {
    close_all();
    error = errno_text(rc);
    return nullptr;
  }
  auto process = std::make_unique<PosixProcess>(pid, out[0], err[0], stop[0], stop[1]);
  if (auto failure = process->launch()) {
    error = *failure;
    return nullptr;
  }
  return process;
}

}  // namespace zephrane
