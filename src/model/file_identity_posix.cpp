/*
 * Builds a file's identity from one stat call, which follows symbolic links, so a link is
 * described by its target.
 */
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "model/file_identity.h"

namespace zephrane {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = std::generic_category().message(errno);
    return std::nullopt;
  }
  FileIdentity identity;
  identity.size = static_cast<std::uint64_t>(st.st_size);
  // Nanoseconds since the Unix epoch, widened before multiplying: 2 s and 5 ns give 2000000005.
  identity.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  identity.device = static_cast<std::uint64_t>(st.st_dev);
  identity.file_id = static_cast<std::uint64_t>(st.st_ino);
  return identity;
}

}  // namespace zephrane
