// Win32 back end of Process.
//
// Why not QProcess or a packaged library: the engine reads ffmpeg's output on
// its worker thread while the UI thread terminates, waits for and kills the
// same child; QProcess belongs to the thread that created it and may not be
// touched from another. The small libraries that exist either start through a
// shell, cannot merge stderr while reading line by line, or open a console.
//
// The process handle is held until the object goes, so the kernel keeps the
// process object (and its id) alive: TerminateProcess can never reach another
// process that reused the id. Waiting needs no reaper: any number of threads
// may wait on the handle at once.
//
// Output is decoded as UTF-8, not by the ANSI code page: ffmpeg writes file
// names as UTF-8, and the code page would garble every non-ASCII name.
//
// Every child is started suspended, put in one job object that ends all its
// processes when the job's last handle closes (this program's, closed by the
// system when the program ends in any way), and only then resumed, so none
// can run, or start a process of its own, outside the job.
//
// The read ends of the pipes are named pipes opened for overlapped reading
// (the child's write ends are ordinary handles): a read can then wait for the
// child's end beside its data and give up kReadAfterExitLimit after it. With
// an anonymous pipe a read blocks in ReadFile until the pipe breaks, and a
// child terminated while it is still starting (seen under Wine) can report
// its exit while its pipe never breaks.
//
// Standard input, when this program writes it, is the same kind of pipe the
// other way round: the child reads the server end, and this program writes
// the client end with overlapped writes, each of which gives up when the
// child ends, so a writer never waits on a child that is gone.

#include "process/process.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "process/line_splitter.h"
#include "process/pipe_lines.h"
#include "process/process_start.h"
#include "process/program_search.h"
#include "process/windows_command_line.h"

namespace zephrane {

namespace {

// The exit code a terminated child reports; 0 would read as success.
constexpr UINT kTerminatedExitCode = 1;

std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(const wchar_t* text, int length) {
  if (length <= 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}

// The system's text for an error code, UTF-8, without the trailing line break.
std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) text = narrow(buffer, static_cast<int>(n));
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text;
}

void close_handle(HANDLE& h) {
  if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  h = nullptr;
}

// Waits for the pending read on `event`; false when it should be given up:
// `stop` signalled, the wait failed, or `process` ended and the limit after
// that passed.
bool wait_for_read(HANDLE event, HANDLE process, HANDLE stop, AfterExitDeadline& after_exit) {
  for (;;) {
    HANDLE handles[3];
    DWORD count = 0;
    handles[count++] = event;
    const bool watch_process = !after_exit.started();
    if (watch_process) handles[count++] = process;
    if (stop != nullptr) handles[count++] = stop;
    const DWORD timeout = after_exit.started() ? static_cast<DWORD>(after_exit.remaining().count()) : INFINITE;
    // The lowest signalled index wins, so data comes before the child's end.
    const DWORD r = WaitForMultipleObjects(count, handles, FALSE, timeout);
    if (r == WAIT_OBJECT_0) return true;
    if (watch_process && r == WAIT_OBJECT_0 + 1) {
      after_exit.start();
      continue;
    }
    return false;  // stop, the limit, or a failed wait
  }
}

// Reads what the pipe has, waiting until something arrives. Returns 0 at the
// end of the output (every write end closed), on an error, when `stop` (if
// any) is signalled, or once `process` has ended and kReadAfterExitLimit has
// passed without the end.
std::size_t read_bounded(HANDLE pipe, HANDLE event, HANDLE process, HANDLE stop, AfterExitDeadline& after_exit,
                         char* buffer, std::size_t size) {
  const DWORD ask = size > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(size);
  for (;;) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ResetEvent(event);
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, ask, nullptr, &overlapped)) {
      // ERROR_BROKEN_PIPE is the normal end: every write end has been closed.
      if (GetLastError() != ERROR_IO_PENDING) return 0;
      if (!wait_for_read(event, process, stop, after_exit)) {
        CancelIoEx(pipe, &overlapped);
        // Waits for the cancelled read to be done with the buffer; it may
        // have completed meanwhile.
        if (!GetOverlappedResult(pipe, &overlapped, &got, TRUE)) return 0;
        return got;
      }
    }
    if (!GetOverlappedResult(pipe, &overlapped, &got, FALSE)) return 0;
    if (got > 0) return got;
    // A zero-byte write completes a read with nothing: read on.
  }
}

// Writes all of `data`, waiting while the pipe is full. False on an error
// (the child closed its end) or once `process` has ended.
bool write_bounded(HANDLE pipe, HANDLE event, HANDLE process, std::string_view data) {
  while (!data.empty()) {
    const DWORD ask = data.size() > (1u << 20) ? (1u << 20) : static_cast<DWORD>(data.size());
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ResetEvent(event);
    DWORD put = 0;
    if (!WriteFile(pipe, data.data(), ask, nullptr, &overlapped)) {
      if (GetLastError() != ERROR_IO_PENDING) return false;
      HANDLE handles[2] = {event, process};
      // The write's completion comes before the child's end.
      if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &overlapped);
        // Waits for the cancelled write to be done with the buffer.
        GetOverlappedResult(pipe, &overlapped, &put, TRUE);
        return false;
      }
    }
    if (!GetOverlappedResult(pipe, &overlapped, &put, FALSE)) return false;
    data.remove_prefix(put);
  }
  return true;
}

HANDLE make_event() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

// The job every child is put in. Its handle is never closed here: the system
// closes it when the program ends, however it ends, and the job then ends
// every child still in it. Null when no job could be made.
HANDLE children_job() {
  static const HANDLE job = [] {
    HANDLE h = CreateJobObjectW(nullptr, nullptr);
    if (h == nullptr) return h;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(h, JobObjectExtendedLimitInformation, &info, sizeof info)) {
      CloseHandle(h);
      return HANDLE(nullptr);
    }
    return h;
  }();
  return job;
}

class WinProcess final : public Process {
 public:
  WinProcess(HANDLE process, DWORD pid, HANDLE in_write, HANDLE out_read, HANDLE err_read)
      : process_(process),
        pid_(pid),
        in_write_(in_write),
        out_read_(out_read),
        err_read_(err_read),
        in_event_(make_event()),
        out_event_(make_event()),
        err_event_(make_event()),
        stop_(make_event()),
        lines_([this](char* buffer, std::size_t size) {
          return read_bounded(out_read_, out_event_, process_, nullptr, out_after_exit_, buffer, size);
        }) {}

  std::optional<std::string> launch() {
    if (in_event_ == nullptr || out_event_ == nullptr || err_event_ == nullptr || stop_ == nullptr) {
      return error_text(GetLastError());
    }
    if (err_read_ == nullptr) {
      err_done_ = true;
      return std::nullopt;
    }
    try {
      drainer_ = std::thread([this] { drain_stderr(); });
    } catch (const std::system_error& e) {
      return e.code().message();  // the destructor ends the child
    }
    return std::nullopt;
  }

  // A child still running is terminated and waited for, so the handle never
  // outlives the child it names and never blocks longer than its death takes.
  ~WinProcess() override {
    kill();
    WaitForSingleObject(process_, INFINITE);
    // Whatever still holds stderr open, the drainer stops at once.
    if (stop_ != nullptr) SetEvent(stop_);
    if (drainer_.joinable()) drainer_.join();
    close_handle(in_write_);
    close_handle(out_read_);
    close_handle(err_read_);
    close_handle(in_event_);
    close_handle(out_event_);
    close_handle(err_event_);
    close_handle(stop_);
    close_handle(process_);
  }

  bool read_line(std::string& line) override { return lines_.read_line(line); }
  std::string read_all() override { return lines_.read_all(); }

  std::string captured_stderr() override {
    const bool ended = WaitForSingleObject(process_, 0) == WAIT_OBJECT_0;
    std::unique_lock lock(err_mutex_);
    if (ended) err_cv_.wait(lock, [this] { return err_done_; });
    return sanitize_utf8(err_);
  }

  std::optional<int> poll() override { return wait_for(std::chrono::milliseconds(0)); }

  int wait() override {
    WaitForSingleObject(process_, INFINITE);
    return exit_code();
  }

  std::optional<int> wait_for(std::chrono::milliseconds limit) override {
    const auto ms = limit.count() < 0 ? 0 : limit.count();
    const DWORD timeout = ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
    if (WaitForSingleObject(process_, timeout) != WAIT_OBJECT_0) return std::nullopt;
    return exit_code();
  }

  bool write_input(std::string_view data) override {
    if (in_write_ == nullptr) return false;
    return write_bounded(in_write_, in_event_, process_, data);
  }

  void close_input() override { close_handle(in_write_); }

  // Windows has no polite request a console-less child would see, so both
  // end it at once.
  bool terminate() override { return end_process(); }
  bool kill() override { return end_process(); }

  std::int64_t pid() const override { return pid_; }

 private:
  bool end_process() {
    std::lock_guard lock(state_mutex_);
    if (WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return true;  // already over
    if (TerminateProcess(process_, kTerminatedExitCode)) return true;
    // It may have ended between the look and the call.
    return WaitForSingleObject(process_, 0) == WAIT_OBJECT_0;
  }

  int exit_code() {
    std::lock_guard lock(state_mutex_);
    DWORD code = 0;
    if (!GetExitCodeProcess(process_, &code)) return -1;
    return static_cast<int>(code);
  }

  void drain_stderr() {
    char buffer[16 * 1024];
    AfterExitDeadline after_exit;
    for (;;) {
      const std::size_t n = read_bounded(err_read_, err_event_, process_, stop_, after_exit, buffer, sizeof buffer);
      if (n == 0) break;
      std::lock_guard lock(err_mutex_);
      err_.append(buffer, n);
    }
    std::lock_guard lock(err_mutex_);
    err_done_ = true;
    err_cv_.notify_all();
  }

  HANDLE process_;
  const DWORD pid_;
  HANDLE in_write_;  // null without an input pipe or once it is closed; writer thread
  HANDLE out_read_;
  HANDLE err_read_;
  HANDLE in_event_;   // the writer's overlapped writes
  HANDLE out_event_;  // the output reader's overlapped reads
  HANDLE err_event_;  // the drainer's
  HANDLE stop_;       // set by the destructor: the drainer stops at once

  // Reader thread only.
  AfterExitDeadline out_after_exit_;
  PipeLines lines_;

  std::mutex state_mutex_;  // orders terminate/kill against each other

  std::mutex err_mutex_;
  std::condition_variable err_cv_;
  std::string err_;
  bool err_done_ = false;

  std::thread drainer_;
};

// Owns the handles made for one start and closes whatever is left of them.
struct StartHandles {
  HANDLE out_read = nullptr, out_write = nullptr;
  HANDLE err_read = nullptr, err_write = nullptr;
  HANDLE in_read = nullptr, in_write = nullptr;
  HANDLE null_in = nullptr;
  ~StartHandles() {
    for (HANDLE* h : {&in_read, &in_write, &out_read, &out_write, &err_read, &err_write, &null_in}) close_handle(*h);
  }
};

std::wstring fresh_pipe_name() {
  static std::atomic<unsigned long> serial{0};
  return L"\\\\.\\pipe\\zephrane-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++serial);
}

// A pipe whose write end the child inherits and whose read end stays with us
// alone, opened for overlapped reads: a named pipe with a name of its own,
// one instance, and our end made first, so no other process can take it.
bool make_pipe(HANDLE& read_end, HANDLE& write_end) {
  const std::wstring name = fresh_pipe_name();
  read_end = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 64 * 1024, 0, nullptr);
  if (read_end == INVALID_HANDLE_VALUE) {
    read_end = nullptr;
    return false;
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  write_end = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (write_end == INVALID_HANDLE_VALUE) {
    write_end = nullptr;
    return false;
  }
  return true;
}

// The child's standard input: a pipe whose server end the child inherits as
// it is (plain reads) and whose client end stays with us alone, opened for
// overlapped writes; made as make_pipe makes its pipes.
bool make_input_pipe(HANDLE& read_end, HANDLE& write_end) {
  const std::wstring name = fresh_pipe_name();
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  read_end = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 64 * 1024, 0, &sa);
  if (read_end == INVALID_HANDLE_VALUE) {
    read_end = nullptr;
    return false;
  }
  write_end = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (write_end == INVALID_HANDLE_VALUE) {
    write_end = nullptr;
    return false;
  }
  return true;
}

// Failures of a start that may pass by themselves: the program file held by
// another program (a virus scanner reads a fresh executable before it lets
// anyone run it, and may deny access meanwhile), the system short of memory
// or resources for a moment, or, under Wine, the new process gone before it
// had finished starting, which Wine reports as an internal error.
DWORD priority_class(Priority priority) {
  switch (priority) {
    case Priority::Normal: break;
    case Priority::Lower: return BELOW_NORMAL_PRIORITY_CLASS;
    case Priority::Lowest: return IDLE_PRIORITY_CLASS;
  }
  return 0;  // the parent's own class
}

bool start_may_pass(DWORD code) {
  switch (code) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_ACCESS_DENIED:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_COMMITMENT_LIMIT:
    case ERROR_NOT_ENOUGH_QUOTA:
    case ERROR_INTERNAL_ERROR:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::unique_ptr<Process> start_child(const std::vector<std::string>& argv, const StartOptions& options,
                                     std::string& error, bool& may_pass) {
  const StderrMode mode = options.stderr_mode;
  error.clear();
  may_pass = false;
  if (argv.empty() || argv[0].empty()) {
    error = error_text(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  const auto fail = [&error, &may_pass](DWORD code) {
    error = error_text(code);
    may_pass = start_may_pass(code);
    return nullptr;
  };

  // A bare name runs from the search path only, never from this program's
  // folder or the current folder, which CreateProcessW would try first.
  std::wstring application;
  if (!application_to_start(argv[0], application, error)) return nullptr;

  StartHandles h;
  if (!make_pipe(h.out_read, h.out_write) ||
      (mode == StderrMode::Separate && !make_pipe(h.err_read, h.err_write)) ||
      (options.input_pipe && !make_input_pipe(h.in_read, h.in_write))) {
    return fail(GetLastError());
  }
  if (!options.input_pipe) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    h.null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h.null_in == INVALID_HANDLE_VALUE) {
      h.null_in = nullptr;
      return fail(GetLastError());
    }
  }
  const HANDLE child_in = options.input_pipe ? h.in_read : h.null_in;

  // The child inherits exactly its three standard handles, each listed once
  // (merged stderr is the stdout handle itself), and nothing else this
  // program has open, whatever other threads are doing.
  HANDLE inherit[3];
  DWORD inherit_count = 0;
  inherit[inherit_count++] = child_in;
  inherit[inherit_count++] = h.out_write;
  if (mode == StderrMode::Separate) inherit[inherit_count++] = h.err_write;

  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_storage(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) return fail(GetLastError());
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { DeleteProcThreadAttributeList(list); }
  } list_guard{list};
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, inherit_count * sizeof(HANDLE),
                                 nullptr, nullptr)) {
    return fail(GetLastError());
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = child_in;
  si.StartupInfo.hStdOutput = h.out_write;
  si.StartupInfo.hStdError = mode == StderrMode::Separate ? h.err_write : h.out_write;
  si.lpAttributeList = list;

  // With the application named, CreateProcessW searches nowhere; the
  // command line's first word is then only what the child sees as argv[0].
  // CreateProcessW may write into the command-line buffer.
  std::wstring command_line = widen(build_windows_command_line(argv));
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(application.empty() ? nullptr : application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT |
                          priority_class(options.priority),
                      nullptr, nullptr, &si.StartupInfo, &pi)) {
    return fail(GetLastError());
  }
  // Into the job before it runs a single instruction. Where no job can be had
  // (a system that allows no nested jobs) the child still runs: a batch that
  // works matters more than a child tied to us.
  if (const HANDLE job = children_job(); job != nullptr) AssignProcessToJobObject(job, pi.hProcess);
  // Said again: Wine ignores the class given at creation. A wish, not a
  // condition.
  if (options.priority != Priority::Normal) SetPriorityClass(pi.hProcess, priority_class(options.priority));
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  // Only the child may hold the write ends now, so the end of output arrives
  // when it exits.
  close_handle(h.out_write);
  close_handle(h.err_write);
  close_handle(h.in_read);
  close_handle(h.null_in);

  const HANDLE in_write = h.in_write;
  const HANDLE out_read = h.out_read;
  const HANDLE err_read = h.err_read;
  h.in_write = nullptr;
  h.out_read = nullptr;
  h.err_read = nullptr;
  auto process = std::make_unique<WinProcess>(pi.hProcess, pi.dwProcessId, in_write, out_read, err_read);
  if (auto failure = process->launch()) {
    error = *failure;
    return nullptr;
  }
  return process;
}

}  // namespace zephrane
