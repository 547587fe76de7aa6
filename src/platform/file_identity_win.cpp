/*
 * Reads a file's identity from a handle opened just for the query and closed before returning.
 * Both overloads share that query and the conversion of its result; the text overload opens the
 * entry itself first, and opens a second time, following links, only when it finds a reparse
 * point.
 */
#include <windows.h>

#include <string>

#include "platform/file_identity.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/win_error.h"

namespace zephrane {

namespace {

// What the file system says of the file at `path`; `flags` adds
// FILE_FLAG_OPEN_REPARSE_POINT to look at a link itself.
std::optional<BY_HANDLE_FILE_INFORMATION> file_information(const std::filesystem::path& path, DWORD flags,
                                                           std::string& error) {
  // Attributes only, shared every way: a recorder that holds the file open
  // for writing must not be disturbed, nor make this fail.
  HANDLE file = CreateFileW(long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = win_error_text(GetLastError());
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(file, &info) != 0;
  // Taken before CloseHandle, which may overwrite the thread's last error.
  const DWORD code = ok ? 0 : GetLastError();
  CloseHandle(file);
  if (!ok) {
    error = win_error_text(code);
    return std::nullopt;
  }
  return info;
}

FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
  FileIdentity identity;
  // Windows gives the size in two 32-bit halves. The high one is widened before the shift, which
  // would otherwise lose it: high 1 and low 5 make 4294967301.
  identity.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  identity.modified = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                                info.ftLastWriteTime.dwLowDateTime);
  identity.device = info.dwVolumeSerialNumber;
  identity.file_id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return identity;
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::filesystem::path& path, std::string& error) {
  const auto info = file_information(path, 0, error);
  if (!info) return std::nullopt;
  return identity_of(*info);
}

std::optional<FileIdentity> file_identity(const std::string& utf8_path, std::string& error, bool& is_link) {
  const std::filesystem::path path = path_from_utf8(utf8_path);
  is_link = false;
  // With this flag the attributes are those of a link and not of its target, which is how the test
  // below can see it.
  const auto info = file_information(path, FILE_FLAG_OPEN_REPARSE_POINT, error);
  if (!info) return std::nullopt;
  if ((info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return identity_of(*info);
  is_link = true;
  // The first reading described the reparse point, so it is dropped for one of what it names. If
  // that fails, `is_link` stays true beside the nullopt.
  return file_identity(path, error);
}

}  // namespace zephrane
