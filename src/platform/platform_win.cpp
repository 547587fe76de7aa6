#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/win_error.h"

namespace zephrane {

std::string win_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  if (text.empty()) return "Windows error " + std::to_string(code);
  return path_to_utf8(std::filesystem::path(text));
}

std::filesystem::path _app_dir() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);  // truncated: a long path, try a larger buffer
  }
}

std::filesystem::path home_dir() {
  if (const wchar_t* profile = _wgetenv(L"USERPROFILE"); profile != nullptr && *profile != L'\0') {
    return std::filesystem::path(profile);
  }
  if (const wchar_t* home = _wgetenv(L"HOME"); home != nullptr && *home != L'\0') {
    return std::filesystem::path(home);
  }
  std::error_code ec;
  return std::filesystem::current_path(ec);
}

bool file_names_ignore_case() { return true; }

std::string_view line_ending() { return "\r\n"; }

std::tm local_time(std::time_t t) {
  std::tm out{};
  localtime_s(&out, &t);
  return out;
}

namespace {

// GetFullPathNameW: absolute, "." and ".." removed by name, "/" turned into
// "\", UNC and drive-relative forms understood. (MinGW's std::filesystem
// keeps ".." and loses the first backslash of \\server\share.)
std::wstring full_path_name(const std::wstring& path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(n);  // n is the size needed, terminator included
  }
}

// Length of "C:\" or "\\server\share\" at the start of a full path; 0 for
// forms whose links are left alone (\\?\ and device paths).
std::size_t root_length(const std::wstring& path) {
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') return 3;
  if (path.size() > 2 && path[0] == L'\\' && path[1] == L'\\' && path[2] != L'?' && path[2] != L'.') {
    const std::size_t server_end = path.find(L'\\', 2);
    if (server_end == std::wstring::npos) return 0;
    const std::size_t share_end = path.find(L'\\', server_end + 1);
    return share_end == std::wstring::npos ? 0 : share_end + 1;
  }
  return 0;
}

// The path the system holds for an open file or folder, links resolved and
// letter case as on disk, without the \\?\ prefix. Empty when not available.
std::wstring final_path_name(HANDLE handle) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(n);
  }
  if (buffer.rfind(LR"(\\?\UNC\)", 0) == 0) return L"\\" + buffer.substr(7);
  if (buffer.rfind(LR"(\\?\)", 0) == 0) return buffer.substr(4);
  return {};
}

// A path in the \\?\ form written as the user knows it: "\\?\C:\x" as
// "C:\x", "\\?\UNC\server\share" as "\\server\share"; others unchanged.
std::wstring without_long_prefix(const std::wstring& path) {
  if (path.rfind(LR"(\\?\UNC\)", 0) == 0) return L"\\" + path.substr(7);
  if (path.size() >= 7 && path.rfind(LR"(\\?\)", 0) == 0 && path[5] == L':' && path[6] == L'\\') {
    return path.substr(4);
  }
  return path;
}

// Paths from this length on take the \\?\ form: a folder's own path must
// leave room for an 8.3 name (12 characters) below MAX_PATH.
constexpr std::size_t kLongPathFrom = MAX_PATH - 12;

}  // namespace

std::filesystem::path long_path(const std::filesystem::path& path) {
  if (path.native().size() < kLongPathFrom && path.is_absolute()) return path;
  const std::wstring full = full_path_name(path.native());
  if (full.size() < kLongPathFrom || full.rfind(LR"(\\?\)", 0) == 0 || full.rfind(LR"(\\.\)", 0) == 0) {
    return full.empty() ? path : std::filesystem::path(full);
  }
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return LR"(\\?\)" + full;
  if (full.rfind(LR"(\\)", 0) == 0) return LR"(\\?\UNC\)" + full.substr(2);
  return full;
}

namespace {

bool names_nothing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

PathKind path_kind(const std::filesystem::path& path, bool follow_link) {
  // Attributes only, shared every way: nothing another program does with the
  // file is disturbed, nor makes this fail.
  HANDLE file = CreateFileW(long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (file == INVALID_HANDLE_VALUE) return names_nothing(GetLastError()) ? PathKind::Missing : PathKind::Unknown;
  FILE_ATTRIBUTE_TAG_INFO info{};
  const bool ok = GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info) != 0;
  CloseHandle(file);
  if (!ok) return PathKind::Unknown;
  if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(info.ReparseTag)) {
    return PathKind::Other;  // a link, opened as itself
  }
  return (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Folder : PathKind::File;
}

std::optional<std::string> remove_file(const std::filesystem::path& path) {
  if (DeleteFileW(long_path(path).c_str())) return std::nullopt;
  const DWORD error = GetLastError();
  if (names_nothing(error)) return std::nullopt;
  return win_error_text(error);
}

std::filesystem::path canonical_path(const std::filesystem::path& path) {
  if (path.empty()) return {};
  const std::wstring full = without_long_prefix(full_path_name(path.native()));
  if (full.empty()) return {};
  const std::size_t root = root_length(full);
  if (root == 0) return full;
  // Ask the system for the longest part that exists; the rest is kept by name.
  std::size_t end = full.size();
  for (;;) {
    const std::wstring prefix = full.substr(0, end);
    HANDLE handle = CreateFileW(long_path(prefix).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      const std::wstring final_name = final_path_name(handle);
      CloseHandle(handle);
      if (final_name.empty()) return full;
      std::wstring rest = full.substr(end);
      if (!rest.empty() && rest.front() != L'\\' && final_name.back() != L'\\') rest.insert(0, 1, L'\\');
      if (!rest.empty() && rest.front() == L'\\' && final_name.back() == L'\\') rest.erase(0, 1);
      return final_name + rest;
    }
    if (end <= root) return full;
    const std::size_t cut = full.rfind(L'\\', end - 1);
    end = cut == std::wstring::npos || cut < root ? root : cut;
  }
}

std::optional<std::string> rename_no_replace(const std::filesystem::path& from,
                                             const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
  if (MoveFileExW(long_path(from).c_str(), long_path(to).c_str(), MOVEFILE_WRITE_THROUGH)) return std::nullopt;
  return win_error_text(GetLastError());
}

std::optional<std::string> write_file_atomically(const std::filesystem::path& target,
                                                 std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : L".";
  const std::filesystem::path temp =
      folder / (target.filename().wstring() + L".tmp" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(counter.fetch_add(1)));
  HANDLE file =
      CreateFileW(long_path(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return win_error_text(GetLastError());
  DWORD error = 0;
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0 && error == 0) {
    const DWORD chunk = left > 1u << 30 ? 1u << 30 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr)) {
      error = GetLastError();
    } else {
      data += written;
      left -= written;
    }
  }
  if (error == 0 && !FlushFileBuffers(file)) error = GetLastError();
  if (!CloseHandle(file) && error == 0) error = GetLastError();
  if (error == 0 &&
      !MoveFileExW(long_path(temp).c_str(), long_path(target).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = GetLastError();
  }
  if (error != 0) {
    DeleteFileW(long_path(temp).c_str());
    return win_error_text(error);
  }
  return std::nullopt;
}

std::optional<std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // One move that replaces, returning only once it is on the disk.
  if (MoveFileExW(long_path(from).c_str(), long_path(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::nullopt;
  }
  return win_error_text(GetLastError());
}

std::optional<std::string> flush_file(const std::filesystem::path& path) {
  // FlushFileBuffers needs a handle that may write; the file is not changed.
  HANDLE file = CreateFileW(long_path(path).c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return win_error_text(GetLastError());
  DWORD error = FlushFileBuffers(file) ? 0 : GetLastError();
  if (!CloseHandle(file) && error == 0) error = GetLastError();
  if (error != 0) return win_error_text(error);
  return std::nullopt;
}

std::optional<std::string> flush_folder(const std::filesystem::path&) {
  // A folder cannot be flushed without administrator rights; the moves that
  // change one are made with MOVEFILE_WRITE_THROUGH instead.
  return std::nullopt;
}

std::optional<std::string> copy_file_times(const std::filesystem::path& from, const std::filesystem::path& to) {
  WIN32_FILE_ATTRIBUTE_DATA source{};
  if (!GetFileAttributesExW(long_path(from).c_str(), GetFileExInfoStandard, &source)) {
    return win_error_text(GetLastError());
  }
  HANDLE file = CreateFileW(long_path(to).c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return win_error_text(GetLastError());
  // The access time (null) is left as it is.
  DWORD error = SetFileTime(file, &source.ftCreationTime, nullptr, &source.ftLastWriteTime) ? 0 : GetLastError();
  if (!CloseHandle(file) && error == 0) error = GetLastError();
  if (error != 0) return win_error_text(error);
  return std::nullopt;
}

CreateNewResult create_new_file(const std::filesystem::path& path, std::string& error) {
  HANDLE file =
      CreateFileW(long_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // ERROR_ALREADY_EXISTS for a folder of that name.
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return CreateNewResult::Exists;
    error = win_error_text(code);
    return CreateNewResult::Failed;
  }
  if (!CloseHandle(file)) {
    error = win_error_text(GetLastError());
    DeleteFileW(long_path(path).c_str());
    return CreateNewResult::Failed;
  }
  return CreateNewResult::Created;
}

FileLock::FileLock(const std::filesystem::path& path) {
  // No security attributes: the handle is not inheritable, so an encoder
  // that outlived a crash does not keep the lock. No FILE_SHARE_DELETE: the
  // file cannot be deleted or renamed away while it is held.
  HANDLE file = CreateFileW(long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Another copy that opened the file without sharing (none of ours does).
    if (error == ERROR_SHARING_VIOLATION) {
      state_ = State::Busy;
    } else {
      error_ = win_error_text(error);
    }
    return;
  }
  // A byte-range lock rather than a handle without sharing: a virus scanner
  // or indexer that opens the file for a moment must not look like a copy.
  OVERLAPPED at{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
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

FileLock::~FileLock() {
  if (state_ == State::Held) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace zephrane
