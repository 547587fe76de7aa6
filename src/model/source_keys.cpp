/*
 * Builds a file's key from its folder's canonical form and its own name, normalizing a folder only
 * when it differs from the last one.
 */
#include "model/source_keys.h"

#include <filesystem>
#include <string_view>

#include "model/history.h"
#include "platform/paths.h"

namespace zephrane {

std::string SourceKeys::key_of(const std::string& path, bool is_link) {
  const std::size_t cut = last_path_separator(path);
  if (is_link || cut == std::string::npos) return _normalize_path(path);
  const std::string_view name = std::string_view(path).substr(cut + 1);
  if (name.empty() || name == "." || name == "..") return _normalize_path(path);
  // A root ("/", "C:\") keeps its separator; any other folder loses it.
  std::string_view folder = std::string_view(path).substr(0, cut);
  // "/clip.mp4" is cut to an empty folder and "C:\clip.mp4" to "C:", which Windows takes as the
  // drive's current folder.
  if (folder.empty() || folder.back() == ':') folder = std::string_view(path).substr(0, cut + 1);

  std::string canonical;
  {
    std::lock_guard lock(mutex_);
    if (folder != folder_) {
      folder_ = folder;
      canonical_folder_ = _normalize_path(folder_);
    }
    // Copied under the lock, as another thread may switch the memo to its own folder.
    canonical = canonical_folder_;
  }
  if (canonical.empty()) return _normalize_path(path);
  if (!is_path_separator(canonical.back())) {
    canonical += static_cast<char>(std::filesystem::path::preferred_separator);
  }
  canonical += name;
  return canonical;
}

}  // namespace zephrane
