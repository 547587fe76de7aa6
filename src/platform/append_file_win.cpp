/*
 * Appends text through a Win32 handle kept between calls, with null standing for closed. Opening
 * closes the previous handle first, so after a failure nothing is open and append reports an
 * invalid handle.
 */
#include <windows.h>

#include "platform/append_file.h"
#include "platform/platform.h"
#include "platform/win_error.h"

namespace zephrane {

std::optional<std::string> AppendFile::open(const std::filesystem::path& path) {
  close();
  // FILE_APPEND_DATA alone: every write goes to the end, as O_APPEND does.
  // Sharing delete as well lets the user remove or rename the log while the
  // program runs.
  HANDLE file = CreateFileW(long_path(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW signals failure with INVALID_HANDLE_VALUE, not null; it must not reach handle_,
  // which the other methods only compare with null.
  if (file == INVALID_HANDLE_VALUE) return win_error_text(GetLastError());
  handle_ = file;
  return std::nullopt;
}

std::optional<std::string> AppendFile::append(std::string_view bytes) {
  if (handle_ == nullptr) return win_error_text(ERROR_INVALID_HANDLE);
  while (!bytes.empty()) {
    // WriteFile counts in 32 bits, so long text goes in pieces of at most 1 GiB: 2.5 GiB takes two
    // full pieces and a half one.
    const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(static_cast<HANDLE>(handle_), bytes.data(), chunk, &written, nullptr)) {
      return win_error_text(GetLastError());
    }
    // A success that wrote nothing would leave `bytes` unchanged and repeat the loop without end.
    if (written == 0) return win_error_text(ERROR_WRITE_FAULT);
    bytes.remove_prefix(written);
  }
  return std::nullopt;
}

bool AppendFile::deleted() const {
  if (handle_ == nullptr) return false;
  FILE_STANDARD_INFO info{};
  return GetFileInformationByHandleEx(static_cast<HANDLE>(handle_), FileStandardInfo, &info, sizeof info) &&
         (info.DeletePending || info.NumberOfLinks == 0);
}

bool AppendFile::is_open() const { return handle_ != nullptr; }

void AppendFile::close() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

}  // namespace zephrane
