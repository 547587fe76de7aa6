// POSIX (Linux) back end of Process.
//
// Why not QProcess or a packaged library: the engine reads ffmpeg's output on
// its worker thread while the UI thread terminates, waits for and kills the
// same child; QProcess belongs to the thread that created it and may not be
// touched from another. The small libraries that exist either start through a
// shell, cannot merge stderr while reading line by line, or leave reaping and
// signalling unguarded against each other.
//
// Starting: fork and exec rather than posix_spawn, because the child must ask
// the kernel for SIGKILL when its parent goes (PR_SET_PDEATHSIG) before it
// runs the program, which posix_spawn cannot do. Between fork and exec the
// child makes only async-signal-safe calls on data prepared beforehand; a
// failed exec reports its errno to the parent through a close-on-exec pipe,
// which simply closes when the exec succeeds.
//
// Standard input, when this program writes it, is one end of a socket pair
// rather than a pipe: send() with MSG_NOSIGNAL then reports a child that has
// stopped reading as an error, where a write to a pipe would raise SIGPIPE and
// end this whole program.
//
// Reaping: a reaper thread per child blocks in waitid(WNOWAIT), which reports
// the exit without reaping; only then does it take the state mutex and reap.
// terminate() and kill() signal under the same mutex and skip a reaped child,
// so a signal can never reach a process that reused the pid. No one holds the
// mutex while blocking, so Stop on the UI thread is never held up by a waiter.
// Once it has reaped, the reaper writes to the "ended" pipe, which wakes every
// reader so its wait for the rest of the output is bounded from then on.

#include "process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "process/line_splitter.h"
#include "process/pipe_lines.h"
#include "process/process_start.h"

extern char** environ;

namespace zephrane {

namespace {

std::string errno_text(int err) { return std::generic_category().message(err); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A pipe (or, with `socket`, a connected socket pair) whose both ends are
// close-on-exec from the start (no window in which another thread's child
// could inherit them) and numbered above the standard three, so dup2 onto
// 0..2 in the child always makes a fresh, inheritable copy.
bool make_pipe(int fds[2], int& err, bool socket = false) {
  int raw[2];
  const int made = socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, raw) : ::pipe2(raw, O_CLOEXEC);
  if (made != 0) {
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

// Reads what `fd` has, waiting until something arrives. Returns 0 at the end
// of the output, on an error, when `stop_fd` (if any) becomes readable, or
// once the child has ended (`ended_fd` readable) and kReadAfterExitLimit has
// passed without the end.
std::size_t read_bounded(int fd, int ended_fd, int stop_fd, AfterExitDeadline& after_exit, char* buffer,
                         std::size_t size) {
  for (;;) {
    pollfd fds[3];
    nfds_t count = 0;
    fds[count++] = {fd, POLLIN, 0};
    const nfds_t ended_at = after_exit.started() ? 3 : count;
    if (!after_exit.started()) fds[count++] = {ended_fd, POLLIN, 0};
    const nfds_t stop_at = stop_fd >= 0 ? count : 3;
    if (stop_fd >= 0) fds[count++] = {stop_fd, POLLIN, 0};
    const int timeout = after_exit.started() ? static_cast<int>(after_exit.remaining().count()) : -1;

    const int ready = ::poll(fds, count, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (ready == 0) return 0;  // the child is gone and the pipe stayed open past the limit
    // What the child wrote comes before the news that it has ended.
    if (fds[0].revents != 0) return read_some(fd, buffer, size);
    if (stop_at < 3 && fds[stop_at].revents != 0) return 0;
    if (ended_at < 3 && fds[ended_at].revents != 0) after_exit.start();
  }
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);  // as Python reports a signal
  return -1;
}

class PosixProcess final : public Process {
 public:
  PosixProcess(pid_t pid, int in_fd, int out_fd, int err_fd, int stop_read, int stop_write, int ended_read,
               int ended_write)
      : pid_(pid),
        in_fd_(in_fd),
        out_fd_(out_fd),
        err_fd_(err_fd),
        stop_read_(stop_read),
        stop_write_(stop_write),
        ended_read_(ended_read),
        ended_write_(ended_write),
        lines_([this](char* buffer, std::size_t size) {
          return read_bounded(out_fd_, ended_read_, -1, out_after_exit_, buffer, size);
        }) {}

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
      signal_ended();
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
    close_fd(in_fd_);
    close_fd(out_fd_);
    close_fd(err_fd_);
    close_fd(stop_read_);
    close_fd(stop_write_);
    close_fd(ended_read_);
    close_fd(ended_write_);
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
    // Once the child is gone the pipe's end follows at once, or at the
    // latest after kReadAfterExitLimit, so the text is completed before it
    // is returned.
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

  bool write_input(std::string_view data) override {
    while (!data.empty()) {
      if (in_fd_ < 0) return false;
      const ssize_t n = ::send(in_fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;  // EPIPE: the child has closed its end or ended
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void close_input() override { close_fd(in_fd_); }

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
    signal_ended();
  }

  // Wakes every reader: the child is gone. The byte stays unread, so the
  // pipe reads as ready from now on.
  void signal_ended() {
    const char byte = 0;
    ssize_t n;
    do {
      n = ::write(ended_write_, &byte, 1);
    } while (n < 0 && errno == EINTR);
  }

  void drain_stderr() {
    char buffer[16 * 1024];
    // A grandchild may still hold stderr open: the limit after the child's
    // end, or the stop pipe of the destructor, ends the drainer regardless.
    AfterExitDeadline after_exit;
    for (;;) {
      const std::size_t n = read_bounded(err_fd_, ended_read_, stop_read_, after_exit, buffer, sizeof buffer);
      if (n == 0) break;
      std::lock_guard lock(err_mutex_);
      err_.append(buffer, n);
    }
    std::lock_guard lock(err_mutex_);
    err_done_ = true;
    err_cv_.notify_all();
  }

  const pid_t pid_;
  int in_fd_;  // -1 without an input pipe or once it is closed; writer thread
  int out_fd_;
  int err_fd_;
  int stop_read_;
  int stop_write_;
  int ended_read_;
  int ended_write_;

  // Reader thread only.
  AfterExitDeadline out_after_exit_;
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

// Everything the child needs between fork and exec, made before the fork:
// the child may then only make async-signal-safe calls, so no allocation.
struct ChildPlan {
  std::vector<std::string> candidates;  // full paths to try, in PATH order
  std::vector<const char*> candidate_ptrs;
  std::vector<char*> argv;
  char** envp = nullptr;
  pid_t parent = 0;
  int in_read = -1;  // -1: standard input is the null device
  int niceness = -1;  // -1: this program's own
  int out_write = -1;
  int err_write = -1;
  int report_write = -1;
};

// The places the program is looked for, as execvp looks: a name with a slash
// is taken as it is; otherwise each folder of PATH in turn (an empty entry is
// the current folder), or /bin and /usr/bin when PATH is not set. No shell.
// The niceness a child of `priority` is given; -1 to leave it this
// program's own. Lower never asks for more than this program has: raising a
// child above its parent needs a privilege.
int niceness_for(Priority priority) {
  if (priority == Priority::Normal) return -1;
  if (priority == Priority::Lowest) return 19;
  errno = 0;
  const int own = ::getpriority(PRIO_PROCESS, 0);
  if (errno != 0) return 10;
  return std::max(own, 10);
}

std::vector<std::string> program_candidates(const std::string& name) {
  if (name.find('/') != std::string::npos) return {name};
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/bin:/usr/bin";
  std::vector<std::string> out;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = folders.find(':', begin);
    const std::size_t length = end == std::string::npos ? folders.size() - begin : end - begin;
    std::string candidate = length == 0 ? std::string(".") : folders.substr(begin, length);
    candidate.push_back('/');
    candidate.append(name);
    out.push_back(std::move(candidate));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return out;
}

// The child's side, after fork: async-signal-safe calls only, never returns.
[[noreturn]] void run_child(const ChildPlan& plan) {
  // Signal handling as a fresh program expects it: every disposition back to
  // its default (the parent's handlers mean nothing here, and an ignored
  // SIGTERM would survive the exec), then nothing blocked (the parent
  // blocked everything around the fork).
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  int err = 0;
  // The child dies with the thread that started it, so it never outlives
  // this program, however the program ends. Should the parent have gone
  // before the request was made, the request comes too late: leave at once.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
    err = errno;
  } else if (::getppid() != plan.parent) {
    ::_exit(127);
  }

  // A wish, not a condition: a child that keeps the normal priority still runs.
  if (err == 0 && plan.niceness >= 0) (void)::setpriority(PRIO_PROCESS, 0, plan.niceness);

  if (err == 0 && plan.in_read >= 0) {
    if (::dup2(plan.in_read, 0) < 0) err = errno;
  } else if (err == 0) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd < 0) {
      err = errno;
    } else if (null_fd != 0) {
      if (::dup2(null_fd, 0) < 0) err = errno;
      ::close(null_fd);
    }
  }
  // Both pipe ends lie above 2, so each dup2 makes a fresh copy without
  // close-on-exec.
  if (err == 0 && ::dup2(plan.out_write, 1) < 0) err = errno;
  if (err == 0 && ::dup2(plan.err_write, 2) < 0) err = errno;

  if (err == 0) {
    bool denied = false;
    err = ENOENT;
    for (const char* path : plan.candidate_ptrs) {
      ::execve(path, plan.argv.data(), plan.envp);
      const int e = errno;
      // As execvp: a folder without the program, or one we may not search,
      // passes the search on to the next folder.
      if (e == EACCES) {
        denied = true;
        continue;
      }
      if (e == ENOENT || e == ENOTDIR || e == ESTALE || e == ENODEV || e == ETIMEDOUT) continue;
      err = e;
      denied = false;
      break;
    }
    if (denied) err = EACCES;
  }
  ssize_t n;
  do {
    n = ::write(plan.report_write, &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::_exit(127);
}

// Forks and execs per `plan`. Returns the child's pid, or -1 with `err` set
// when the fork or the exec failed (a child whose exec failed is reaped).
pid_t fork_exec(ChildPlan& plan, int report_read, int& err) {
  // Nothing may be delivered to the child before it has reset its handlers:
  // a handler of ours would run in the child's copy of this program.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  plan.parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) run_child(plan);
  const int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(plan.report_write);
  plan.report_write = -1;
  if (pid < 0) {
    err = fork_errno;
    return -1;
  }
  // The report pipe closes without a word when the exec succeeds.
  int reported = 0;
  std::size_t got = 0;
  while (got < sizeof reported) {
    const ssize_t n = ::read(report_read, reinterpret_cast<char*>(&reported) + got, sizeof reported - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  if (got < sizeof reported) return pid;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  err = reported;
  return -1;
}

// Failures of a start that may pass by themselves: the program file still
// open for writing (being installed or copied), or the system out of
// processes, memory or open files for a moment.
bool start_may_pass(int err) { return err == ETXTBSY || err == EAGAIN || err == ENOMEM || err == ENFILE; }

}  // namespace

std::unique_ptr<Process> start_child(const std::vector<std::string>& argv, const StartOptions& options,
                                     std::string& error, bool& may_pass) {
  const StderrMode mode = options.stderr_mode;
  error.clear();
  may_pass = false;
  if (argv.empty() || argv[0].empty()) {
    error = errno_text(ENOENT);
    return nullptr;
  }

  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int stop[2] = {-1, -1};
  int ended[2] = {-1, -1};
  int report[2] = {-1, -1};
  auto close_all = [&] {
    for (int* fds : {in, out, err, stop, ended, report}) {
      close_fd(fds[0]);
      close_fd(fds[1]);
    }
  };
  int e = 0;
  if (!make_pipe(out, e) || !make_pipe(ended, e) || !make_pipe(report, e) ||
      (mode == StderrMode::Separate && (!make_pipe(err, e) || !make_pipe(stop, e))) ||
      (options.input_pipe && !make_pipe(in, e, true))) {
    close_all();
    error = errno_text(e);
    may_pass = start_may_pass(e);
    return nullptr;
  }

  ChildPlan plan;
  plan.candidates = program_candidates(argv[0]);
  for (const auto& candidate : plan.candidates) plan.candidate_ptrs.push_back(candidate.c_str());
  plan.argv.reserve(argv.size() + 1);
  for (const auto& a : argv) plan.argv.push_back(const_cast<char*>(a.c_str()));
  plan.argv.push_back(nullptr);
  plan.envp = environ;
  plan.in_read = in[0];
  plan.niceness = niceness_for(options.priority);
  plan.out_write = out[1];
  plan.err_write = mode == StderrMode::Separate ? err[1] : out[1];
  plan.report_write = report[1];
  report[1] = -1;  // fork_exec closes it

  const pid_t pid = fork_exec(plan, report[0], e);
  // The parent keeps only the read ends, so the end of output arrives as soon
  // as the child (and whatever it started) has closed its side.
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  close_fd(report[0]);
  if (pid < 0) {
    close_all();
    error = errno_text(e);
    may_pass = start_may_pass(e);
    return nullptr;
  }
  auto process = std::make_unique<PosixProcess>(pid, in[1], out[0], err[0], stop[0], stop[1], ended[0], ended[1]);
  if (auto failure = process->launch()) {
    error = *failure;
    return nullptr;
  }
  return process;
}

}  // namespace zephrane
