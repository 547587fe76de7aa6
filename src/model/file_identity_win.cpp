/*
 * Builds a file's identity from an open handle, since the volume serial number and file index are
 * read through one. The handle is closed on both outcomes of the query, before the result is
 * looked at. Backup semantics let the open succeed for a directory too.
 */
#include <windows.h>

#include <string>

#include "model/file_identity.h"
#include "model/platform.h"
#include "model/win_error.h"

namespace zephrane {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path, std::string& error) {
  // Attributes only, shared every way: a recorder that holds the file open
  // for writing must not be disturbed, nor make this fail.
  HANDLE file = CreateFileW(long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = win_error_text(GetLastError());
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(file, &info) != 0;
  // Saved before CloseHandle, which may change the thread's last error.
  const DWORD code = ok ? 0 : GetLastError();
  CloseHandle(file);
  if (!ok) {
    error = win_error_text(code);
    return std::nullopt;
  }
  FileIdentity identity;
  // Windows gives 64-bit values as two 32-bit halves; the high one is widened before the shift,
  // which would otherwise exceed its type.
  identity.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // Counted in 100-nanosecond ticks since 1601, as FILETIME is.
  identity.modified = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                                info.ftLastWriteTime.dwLowDateTime);
  identity.device = info.dwVolumeSerialNumber;
  identity.file_id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return identity;
}

}  // namespace zephrane
