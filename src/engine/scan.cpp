#include "engine/scan.h"

#include <cstdint>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "engine/engine_state.h"
#include "engine/temp_outputs.h"
#include "platform/file_identity.h"
#include "platform/folder_walk.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace zephrane {

namespace fs = std::filesystem;

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The extension list in the form names are compared in: lower case where the
// platform ignores letter case in file names.
std::vector<std::string> comparable_extensions(const std::vector<std::string>& extensions, bool ignore_case) {
  std::vector<std::string> out;
  out.reserve(extensions.size());
  for (const auto& extension : extensions) out.push_back(ignore_case ? ascii_lower(extension) : extension);
  return out;
}

// Index of the first extension the name ends with, or -1. A name that ends
// with two of them (".mkv" and ".tmp.mkv") goes under the earlier one only, so
// no file is ever listed twice.
int matching_extension(std::string_view name, const std::vector<std::string>& extensions) {
  for (std::size_t i = 0; i < extensions.size(); ++i) {
    if (!extensions[i].empty() && ends_with(name, extensions[i])) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

std::optional<fs::path> resolve_source_dir(const std::string& source_path) {
  if (source_path.empty()) return std::nullopt;
  std::error_code ec;
  fs::path folder = fs::absolute(path_from_utf8(source_path), ec);
  if (ec) return std::nullopt;
  folder = folder.lexically_normal();
  // "videos/" normalises to "videos/" with an empty last component; the
  // folder itself is wanted, so every listed path has a single separator.
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  if (path_kind(folder, /*follow_link=*/true) != PathKind::Folder) return std::nullopt;
  return folder;
}

std::vector<FileInfo> scan_folder(const fs::path& folder, const std::vector<std::string>& extensions) {
  const bool ignore_case = file_names_ignore_case();
  const std::vector<std::string> wanted = comparable_extensions(extensions, ignore_case);
  std::vector<std::vector<FileInfo>> buckets(wanted.size());

  // Where letter case counts the name is matched as the listing gives it,
  // without a copy: most entries of a large tree are no video.
  const auto bucket_of = [&wanted, ignore_case](std::string_view name) {
    return ignore_case ? matching_extension(ascii_lower(name), wanted) : matching_extension(name, wanted);
  };
  const auto take = [&buckets](int bucket, std::string path, std::uint64_t size) {
    FileInfo info;
    info.path = std::move(path);
    info.original_size = static_cast<std::int64_t>(size);
    buckets[static_cast<std::size_t>(bucket)].push_back(std::move(info));
  };
  if (!walk_files(folder, bucket_of, take)) return {};

  std::vector<FileInfo> files;
  for (auto& bucket : buckets) {
    for (auto& info : bucket) files.push_back(std::move(info));
  }
  return files;
}

}  // namespace zephrane

namespace zephrane {

namespace {

// The program's own temporary outputs (a copy kept after a refused check)
// are no videos to convert; only the few recorded names are looked at.
bool own_output(const EngineState& state, const FileInfo& info) {
  return !state.leftovers.entries().empty() && own_leftover(state, path_from_utf8(info.path)).has_value();
}

}  // namespace

std::size_t scan_into(EngineState& state, const fs::path& folder) {
  state.log("==== Scanning for video files ====");
  state.files.replace({});
  std::vector<FileInfo> found = scan_folder(folder, state.settings.get().video_extensions);
  std::erase_if(found, [&state](const FileInfo& info) { return own_output(state, info); });
  const std::size_t count = found.size();
  state.files.replace(std::move(found));
  state.log("Found " + std::to_string(count) + " video files");
  return count;
}

bool has_video_extension(std::string_view name, const std::vector<std::string>& extensions) {
  const bool ignore_case = file_names_ignore_case();
  const std::vector<std::string> wanted = comparable_extensions(extensions, ignore_case);
  return (ignore_case ? matching_extension(ascii_lower(name), wanted) : matching_extension(name, wanted)) >= 0;
}

std::size_t list_into(EngineState& state, const std::vector<std::string>& paths, const fs::path& base,
                      std::vector<std::string>& left_out) {
  state.log("==== Reading the list of files ====");
  state.files.replace({});
  const std::vector<std::string> extensions = state.settings.get().video_extensions;
  std::vector<FileInfo> listed;
  std::unordered_set<std::string> seen;
  for (const std::string& text : paths) {
    fs::path path = path_from_utf8(text);
    if (path.is_relative()) path = base / path;
    FileInfo info;
    info.path = path_to_utf8(path.lexically_normal());
    const std::string name = file_name_of(info.path);
    if (!has_video_extension(name, extensions)) {
      left_out.push_back(text + ": not a video by its name");
      continue;
    }
    if (!seen.insert(file_names_ignore_case() ? ascii_lower(info.path) : info.path).second) {
      left_out.push_back(text + ": listed before");
      continue;
    }
    std::string error;
    if (const auto identity = file_identity(path_from_utf8(info.path), error)) {
      info.original_size = static_cast<std::int64_t>(identity->size);
    }
    if (own_output(state, info)) {
      left_out.push_back(text + ": a temporary output of this program");
      continue;
    }
    listed.push_back(std::move(info));
  }
  const std::size_t count = listed.size();
  state.files.replace(std::move(listed));
  state.log("Listed " + std::to_string(count) + " video files");
  return count;
}

}  // namespace zephrane
