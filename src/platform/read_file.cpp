#include "platform/read_file.h"

#include <cerrno>
#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>

namespace zephrane {

std::optional<std::string> read_file_bytes(const std::filesystem::path& path, std::string& error) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::generic_category().message(errno != 0 ? errno : ENOENT);
    return std::nullopt;
  }
  try {
    // libstdc++ throws from the stream buffer itself when read() fails (a
    // folder opens fine on POSIX and fails on the first read).
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
      error = std::generic_category().message(errno != 0 ? errno : EIO);
      return std::nullopt;
    }
    return bytes;
  } catch (const std::exception&) {
    error = std::generic_category().message(errno != 0 ? errno : EIO);
    return std::nullopt;
  }
}

}  // namespace zephrane
