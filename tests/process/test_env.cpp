#include "process/test_env.h"

#include <cstdlib>

#include "platform/paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace zephrane::testing {

#ifdef _WIN32
namespace {
std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}
std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}
}  // namespace

std::optional<std::string> get_env(const std::string& name) {
  const wchar_t* value = _wgetenv(widen(name).c_str());
  if (value == nullptr) return std::nullopt;
  return narrow(value);
}

void set_env(const std::string& name, const std::optional<std::string>& value) {
  // _wputenv_s updates both the C runtime's copy and the process environment
  // that CreateProcessW hands down; an empty value removes the variable.
  _wputenv_s(widen(name).c_str(), value ? widen(*value).c_str() : L"");
}

bool process_exists(std::int64_t pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return false;
  const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
}

constexpr char kPathSeparator = ';';

BusyFile::BusyFile(const std::filesystem::path& path)
    : handle_(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)) {}
BusyFile::~BusyFile() { release(); }
bool BusyFile::held() const { return handle_ != INVALID_HANDLE_VALUE; }
void BusyFile::release() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}
#else
std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void set_env(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

bool process_exists(std::int64_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

constexpr char kPathSeparator = ':';

// Close-on-exec, so no child that another thread starts meanwhile keeps the
// file open for writing after release().
BusyFile::BusyFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_WRONLY | O_CLOEXEC)) {}
BusyFile::~BusyFile() { release(); }
bool BusyFile::held() const { return fd_ >= 0; }
void BusyFile::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}
#endif

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), old_(get_env(name_)) {
  set_env(name_, value);
}

ScopedEnv::~ScopedEnv() { set_env(name_, old_); }

std::string search_path(const std::vector<std::filesystem::path>& folders, const std::optional<std::string>& rest) {
  std::string out;
  for (const auto& folder : folders) {
    if (!out.empty()) out += kPathSeparator;
    out += path_to_utf8(folder);
  }
  if (rest && !rest->empty()) {
    if (!out.empty()) out += kPathSeparator;
    out += *rest;
  }
  return out;
}

}  // namespace zephrane::testing
