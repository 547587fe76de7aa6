// The search path's program on Windows: search_program over this process's
// environment and file system.
#include <windows.h>

#include <filesystem>

#include "platform/paths.h"
#include "process/program_search.h"

namespace zephrane {

namespace {

// The variable's value as UTF-8; nullopt when it is not set.
std::optional<std::string> environment_value(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // A value that did not fit gives the size it needs, its end included.
    if (n < value.size()) {
      value.resize(n);
      return path_to_utf8(std::filesystem::path(value));
    }
    value.assign(n, L'\0');
  }
}

bool is_file(const std::string& utf8_path) {
  const DWORD attributes = GetFileAttributesW(path_from_utf8(utf8_path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::optional<std::string> find_on_search_path(const std::string& name) {
  const std::optional<std::string> path = environment_value(L"PATH");
  if (!path) return std::nullopt;
  return search_program(name, *path, environment_value(L"PATHEXT"), is_file);
}

bool application_to_start(const std::string& name, std::wstring& application, std::string& error) {
  application.clear();
  if (has_folder_part(name)) return true;
  const std::optional<std::string> found = find_on_search_path(name);
  if (!found) {
    error = "'" + name + "' was not found on the search path";
    return false;
  }
  application = path_from_utf8(*found).wstring();
  return true;
}

}  // namespace zephrane
