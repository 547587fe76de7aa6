// Finds every video file beneath a folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/records.h"

namespace zephrane {

// The absolute, normalised folder named by a path typed by hand (relative,
// with a trailing separator, with ".."), or nullopt when it is empty or not an
// existing folder.
std::optional<std::filesystem::path> resolve_source_dir(const std::string& source_path);

// One recursive walk of `folder`: every regular file whose name ends with one
// of `extensions` (letter case ignored where the platform ignores it), grouped
// by extension in the list's order, in walk order within one extension, with
// its size and status Pending. Hidden entries are searched, links to folders
// are not followed, unreadable subfolders and vanished files are passed over.
std::vector<FileInfo> scan_folder(const std::filesystem::path& folder,
                                  const std::vector<std::string>& extensions);

}  // namespace zephrane
