#include <windows.h>

#include <string>

#include "platform/name_limit.h"
#include "platform/platform.h"

namespace zephrane {

std::size_t name_length_limit(const std::filesystem::path& folder) {
  // The limit is the volume's: its root first, which a share, a mounted
  // folder and a \\?\ path each have.
  std::wstring root(32768, L'\0');
  if (!GetVolumePathNameW(long_path(folder).c_str(), root.data(), static_cast<DWORD>(root.size()))) return 255;
  root.resize(wcslen(root.c_str()));
  DWORD limit = 0;
  if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, &limit, nullptr, nullptr, 0) || limit == 0) {
    return 255;
  }
  return limit;
}

std::size_t name_length(std::string_view name) {
  // UTF-16 units: one for each code point below U+10000, two above, which
  // are the ones UTF-8 writes in four bytes.
  std::size_t units = 0;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace zephrane
