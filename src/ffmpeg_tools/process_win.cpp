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

#include "ffmpeg_tools/process.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "ffmpeg_tools/line_splitter.h"
#include "ffmpeg_tools/pipe_lines.h"
#include "ffmpeg_tools/program_search.h"
#include "ffmpeg_tools/windows_command_line.h"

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

std::size_t read_some(HANDLE h, char* buffer, std::size_t size) {
  DWORD n = 0;
  const DWORD ask = size > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(size);
  // ERROR_BROKEN_PIPE is the normal end: every write end has been closed.
  if (!ReadFile(h, buffer, ask, &n, nullptr)) return 0;
  return n;
}

class WinProcess final : public Process {
 public:
  WinProcess(HANDLE process, DWORD pid, HANDLE out_read, HANDLE err_read)
      : process_(process),
        pid_(pid),
        out_read_(out_read),
        err_read_(err_read),
        lines_([this](char* buffer, std::size_t size) { return read_some(out_read_, buffer, size); }) {}

  std::optional<std::string> launch() {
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
    // The pipe breaks when the child is gone, unless a grandchild inherited
    // it; ffmpeg and ffprobe start none.
    if (drainer_.joinable()) drainer_.join();
    close_handle(out_read_);
    close_handle(err_read_);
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
    for (;;) {
      const std::size_t n = read_some(err_read_, buffer, sizeof buffer);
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
  HANDLE out_read_;
  HANDLE err_read_;

  // Reader thread only.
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
  HANDLE null_in = nullptr;
  ~StartHandles() {
    for (HANDLE* h : {&out_read, &out_write, &err_read, &err_write, &null_in}) close_handle(*h);
  }
};

// An anonymous pipe whose write end the child inherits and whose read end
// stays with us alone.
bool make_pipe(HANDLE& read_end, HANDLE& write_end) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  if (!CreatePipe(&read_end, &write_end, &sa, 0)) return false;
  return SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0) != 0;
}

}  // namespace

std::unique_ptr<Process> Process::start(const std::vector<std::string>& argv, StderrMode mode, std::string& error) {
  error.clear();
  if (argv.empty() || argv[0].empty()) {
    error = error_text(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }

  // A bare name runs from the search path only, never from this program's
  // folder or the current folder, which CreateProcessW would try first.
  std::wstring application;
  if (!application_to_start(argv[0], application, error)) return nullptr;

  StartHandles h;
  if (!make_pipe(h.out_read, h.out_write) ||
      (mode == StderrMode::Separate && !make_pipe(h.err_read, h.err_write))) {
    error = error_text(GetLastError());
    return nullptr;
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  h.null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h.null_in == INVALID_HANDLE_VALUE) {
    h.null_in = nullptr;
    error = error_text(GetLastError());
    return nullptr;
  }

  // The child inherits exactly its three standard handles, each listed once
  // (merged stderr is the stdout handle itself), and nothing else this
  // program has open, whatever other threads are doing.
  HANDLE inherit[3];
  DWORD inherit_count = 0;
  inherit[inherit_count++] = h.null_in;
  inherit[inherit_count++] = h.out_write;
  if (mode == StderrMode::Separate) inherit[inherit_count++] = h.err_write;

  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_storage(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
    error = error_text(GetLastError());
    return nullptr;
  }
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { DeleteProcThreadAttributeList(list); }
  } list_guard{list};
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, inherit_count * sizeof(HANDLE),
                                 nullptr, nullptr)) {
    error = error_text(GetLastError());
    return nullptr;
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = h.null_in;
  si.StartupInfo.hStdOutput = h.out_write;
  si.StartupInfo.hStdError = mode == StderrMode::Separate ? h.err_write : h.out_write;
  si.lpAttributeList = list;

  // With the application named, CreateProcessW searches nowhere; the
  // command line's first word is then only what the child sees as argv[0].
  // CreateProcessW may write into the command-line buffer.
  std::wstring command_line = widen(build_windows_command_line(argv));
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(application.empty() ? nullptr : application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo, &pi)) {
    error = error_text(GetLastError());
    return nullptr;
  }
  CloseHandle(pi.hThread);
  // Only the child may hold the write ends now, so the end of output arrives
  // when it exits.
  close_handle(h.out_write);
  close_handle(h.err_write);
  close_handle(h.null_in);

  const HANDLE out_read = h.out_read;
  const HANDLE err_read = h.err_read;
  h.out_read = nullptr;
  h.err_read = nullptr;
  auto process = std::make_unique<WinProcess>(pi.hProcess, pi.dwProcessId, out_read, err_read);
  if (auto failure = process->launch()) {
    error = *failure;
    return nullptr;
  }
  return process;
}

}  // namespace zephrane
