/*
 * Asks pathconf for the folder's limit, taking 255 when it gives -1 for an error or no limit.
 */
#include <unistd.h>

#include "platform/name_limit.h"

namespace zephrane {

std::size_t name_length_limit(const std::filesystem::path& folder) {
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

std::size_t name_length(std::string_view name) { return name.size(); }

}  // namespace zephrane
