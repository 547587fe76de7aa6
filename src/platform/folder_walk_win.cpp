#include <windows.h>

#include <optional>
#include <vector>

#include "platform/folder_walk.h"
#include "platform/platform.h"

namespace zephrane {

namespace {

// UTF-8 of a name or path as Windows gives it.
void to_utf8(const std::wstring& wide, std::string& out) {
  out.clear();
  if (wide.empty()) return;
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                       nullptr);
  out.resize(static_cast<std::size_t>(size));
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
}

// A symbolic link or a junction, which the walk does not follow into a
// folder. Other reparse points (a cloud file's placeholder, a deduplicated
// file) are the file or folder itself.
bool is_link(const WIN32_FIND_DATAW& entry) {
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(entry.dwReserved0);
}

// One folder being listed: its search, the entry it holds that is not yet
// looked at, and how much of the walk's path buffer is the folder's own
// path with the separator after it.
struct Listing {
  HANDLE search;
  WIN32_FIND_DATAW next;
  bool has_next;
  std::size_t path_length;
};

// Starts the listing of the folder whose path (with its separator) is
// `folder`, in the \\?\ form where the path is long. Its sizes and
// attributes come with the names, so no file is opened on the way.
std::optional<Listing> open_listing(const std::wstring& folder) {
  Listing listing{};
  listing.path_length = folder.size();
  const std::filesystem::path pattern = long_path(std::filesystem::path(folder + L"*"));
  listing.search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &listing.next, FindExSearchNameMatch, nullptr,
                                    FIND_FIRST_EX_LARGE_FETCH);
  if (listing.search != INVALID_HANDLE_VALUE) {
    listing.has_next = true;
    return listing;
  }
  // A drive's root lists no "." and "..": empty, it matches nothing.
  if (GetLastError() == ERROR_FILE_NOT_FOUND) return listing;
  return std::nullopt;
}

// The size of the regular file a link names; nullopt for a dangling link or
// a link to a folder.
std::optional<std::uint64_t> size_of_named_file(const std::wstring& link) {
  HANDLE file = CreateFileW(long_path(std::filesystem::path(link)).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!ok || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

}  // namespace

bool walk_files(const std::filesystem::path& folder, const FileNameChoice& choose, const FileTaken& take) {
  // The paths handed out are the user's form of the path: the \\?\ form is
  // only for the listing calls.
  std::wstring path = folder.native();
  if (path.empty() || (path.back() != L'\\' && path.back() != L'/')) path += L'\\';
  std::optional<Listing> top = open_listing(path);
  if (!top) return false;
  std::vector<Listing> stack{*top};
  std::string name_utf8;
  std::string path_utf8;

  while (!stack.empty()) {
    Listing& current = stack.back();
    if (!current.has_next) {
      if (current.search != INVALID_HANDLE_VALUE) FindClose(current.search);
      stack.pop_back();
      continue;
    }
    const WIN32_FIND_DATAW entry = current.next;
    const std::size_t folder_length = current.path_length;
    // Moved on before a subfolder is pushed, which may move `current`. A
    // failure other than the end ends this folder's listing as its end does.
    current.has_next = FindNextFileW(current.search, &current.next) != 0;

    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if (is_link(entry)) continue;  // links to folders are never followed
      path.resize(folder_length);
      path += name;
      path += L'\\';
      if (std::optional<Listing> sub = open_listing(path)) stack.push_back(*sub);  // else no permission: passed over
      continue;
    }
    to_utf8(name, name_utf8);
    const int choice = choose(name_utf8);
    if (choice < 0) continue;
    path.resize(folder_length);
    path += name;
    std::uint64_t size = (static_cast<std::uint64_t>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
    // The listing gives a link's own size; it counts as the file it names.
    if (is_link(entry)) {
      const std::optional<std::uint64_t> named = size_of_named_file(path);
      if (!named) continue;
      size = *named;
    }
    to_utf8(path, path_utf8);
    take(choice, path_utf8, size);
  }
  return true;
}

}  // namespace zephrane
