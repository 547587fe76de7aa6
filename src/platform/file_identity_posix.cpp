/*
 * Turns a stat result into a comparable identity. The path overload follows links at once; the
 * text overload looks at the entry itself first and falls back on the other only for a link.
 */
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "platform/file_identity.h"

namespace zephrane {

namespace {

FileIdentity identity_of(const struct stat& st) {
  FileIdentity identity;
  identity.size = static_cast<std::uint64_t>(st.st_size);
  // Seconds and the rest become one count: 5 s and 20 ns give 5'000'000'020.
  identity.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  identity.device = static_cast<std::uint64_t>(st.st_dev);
  identity.file_id = static_cast<std::uint64_t>(st.st_ino);
  return identity;
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::filesystem::path& path, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = std::generic_category().message(errno);
    return std::nullopt;
  }
  return identity_of(st);
}

std::optional<FileIdentity> file_identity(const std::string& utf8_path, std::string& error, bool& is_link) {
  struct stat st {};
  is_link = false;
  if (::lstat(utf8_path.c_str(), &st) != 0) {
    error = std::generic_category().message(errno);
    return std::nullopt;
  }
  if (!S_ISLNK(st.st_mode)) return identity_of(st);
  // Set before the link is followed, so a dangling link returns nullopt with `is_link` true.
  is_link = true;
  return file_identity(std::filesystem::path(utf8_path), error);
}

}  // namespace zephrane
