// A child process started by bare program name through the search path, with
// an argument list and no shell. Standard input is the null device, or a pipe
// this program writes; standard output is piped; standard error is captured
// apart or merged into standard output. Every pipe end is close-on-exec / not
// inheritable by other children.
// POSIX back end in process_posix.cpp, Win32 back end in process_win.cpp
// (CreateProcessW with CREATE_NO_WINDOW, so no console window ever shows).
//
// A child never outlives this program: on Linux it gets SIGKILL when the
// thread that started it ends (so a thread must not end while a child it
// started should still run: every caller here waits for its children), and
// on Windows every child is in a job object that ends it when this program's
// handle to the job closes, that is when the program ends in any way.
//
// One thread may read the output while others poll, wait, terminate and kill
// the same child; a child that has been reaped is never signalled again. The
// object itself must outlive every such call: a handle shared between the
// worker and the UI thread is best held in a std::shared_ptr.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephrane {

enum class StderrMode { Separate, Merged };

// A child's share of the processors beside other programs.
enum class Priority {
  Normal,  // this program's own
  // Below the user's programs, which stay responsive, while an idle computer
  // still gives the child all it has: nice 10 (or this program's own niceness
  // where that is higher); below normal on Windows.
  Lower,
  // Only what every other program leaves, a Lower child included: nice 19;
  // idle on Windows.
  Lowest,
};

// How a child is started, beyond its arguments.
struct StartOptions {
  StderrMode stderr_mode = StderrMode::Separate;
  // Standard input is a pipe written with write_input() and closed with
  // close_input(), rather than the null device.
  bool input_pipe = false;
  // How the system weighs the child against other programs.
  Priority priority = Priority::Normal;
};

// How long Process::start waits before its second try at a start that failed
// for a reason that may pass.
inline constexpr std::chrono::milliseconds kStartRetryDelay{500};

class Process {
 public:
  // Starts argv[0] (a bare name, searched on PATH; on Windows on PATH only,
  // see program_search.h) with argv[1..]. Arguments
  // are passed unchanged, UTF-8. A start that fails for a reason that may
  // pass by itself is tried once more, kStartRetryDelay later: on Windows the
  // program file held by another program (a virus scanner reading a fresh
  // executable: a sharing or lock violation, or access denied), the system
  // short of memory or resources, or (under Wine) the new process ending
  // before it has finished starting ("Internal error"); on POSIX the file
  // still open for writing (ETXTBSY), or no process or memory to be had
  // (EAGAIN, ENOMEM, ENFILE). On failure returns nullptr and sets `error` to
  // the platform's description of the last try. Never throws. Any thread.
  static std::unique_ptr<Process> start(const std::vector<std::string>& argv, StderrMode mode,
                                        std::string& error);
  static std::unique_ptr<Process> start(const std::vector<std::string>& argv, const StartOptions& options,
                                        std::string& error);

  // A child still running is killed (SIGKILL / TerminateProcess) and reaped,
  // so no zombie is left and the destructor returns as soon as it is gone.
  virtual ~Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The next line of standard output (with stderr when merged), as it arrives.
  // A line ends at LF, CRLF or a lone CR; the ending is not included; a last
  // line without an ending is delivered too. Text is UTF-8 with invalid bytes
  // replaced by U+FFFD. Returns false at the end of the output, which comes
  // at the latest kReadAfterExitLimit (2 s) after the child has ended, even
  // when something else still holds the pipe open.
  // One reader thread at a time.
  virtual bool read_line(std::string& line) = 0;

  // Everything left on standard output (merged stderr included), raw bytes
  // made valid UTF-8. Blocks until the end of the output (bounded as for
  // read_line once the child has ended). Lines that an
  // earlier read_line() already split off but did not return come first,
  // each ending in LF. Reader thread.
  virtual std::string read_all() = 0;

  // Standard error captured apart (StderrMode::Separate), collected in the
  // background so the child never blocks on it, made valid UTF-8. Once the
  // child has ended it waits for the rest of the pipe (at most
  // kReadAfterExitLimit), so the text is complete after wait(); before that,
  // what has arrived so far. Empty when merged. Any thread.
  virtual std::string captured_stderr() = 0;

  // Writes `data` to the child's standard input (input_pipe), waiting while
  // the pipe is full. False once the child has ended or no longer reads its
  // input, after close_input(), and without an input pipe. Never raises
  // SIGPIPE. One writer thread.
  virtual bool write_input(std::string_view data) = 0;
  // Closes standard input: once it has read what was written, the child
  // reads its end. Writer thread.
  virtual void close_input() = 0;

  // Exit statuses: the child's own; on POSIX a child ended by a signal gives
  // minus the signal number (-15 after terminate(), -9 after kill()); on
  // Windows a terminated child gives 1.
  // The exit status if the child has ended, else nullopt. Any thread.
  virtual std::optional<int> poll() = 0;
  // Waits without a limit for the child to end; its exit status. Any thread.
  virtual int wait() = 0;
  // Waits at most `limit`; the exit status, or nullopt when it still runs.
  virtual std::optional<int> wait_for(std::chrono::milliseconds limit) = 0;

  // SIGTERM on POSIX, TerminateProcess on Windows. A child already reaped is
  // never signalled again, and true is returned for it. False when the
  // request failed. Any thread.
  virtual bool terminate() = 0;
  // SIGKILL on POSIX, TerminateProcess on Windows. Any thread.
  virtual bool kill() = 0;

  virtual std::int64_t pid() const = 0;

 protected:
  Process() = default;
};

// Told of each child a run starts, as soon as it has started, so that another
// thread can end it (Stop ends the check of an output as it ends the
// encoder). Called on the thread that starts the child.
using ChildStarted = std::function<void(const std::shared_ptr<Process>&)>;

// Runs a program to its end, capturing standard output and standard error
// apart (both made valid UTF-8). `started` is false (and `error` set) when it
// could not be started. `on_start`, when set, is told of the child. Never
// throws. Any thread.
struct RunResult {
  bool started = false;
  int exit_code = -1;
  std::string out;
  std::string err;
  std::string error;
};
RunResult run_capture(const std::vector<std::string>& argv, const ChildStarted& on_start = {});

// What went wrong with a run of `program`: the platform's description when it
// could not be started, else "ffprobe exited with code 1: clip.mp4: Invalid
// data found when processing input" (the exit status and the program's own
// last word on the matter). Any thread.
std::string describe_run_failure(const RunResult& run, const std::string& program);

}  // namespace zephrane
