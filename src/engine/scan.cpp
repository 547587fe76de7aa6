#include "engine/scan.h"

#include <cstdint>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/engine_state.h"
#include "engine/temp_outputs.h"
#include "model/paths.h"
#include "model/platform.h"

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

// The bucket of the file at `path` by its name's ending. Where letter case
// counts, the whole path is matched as it is, without a copy: its end is the
// name's end, and no extension holds a separator. A walk over a large tree
// spends most of its time per entry, so a name copied for every text file
// and picture beside the videos showed in its time.
int bucket_of(const fs::path& path, const std::vector<std::string>& extensions, bool ignore_case) {
#ifndef _WIN32
  if (!ignore_case) return matching_extension(path.native(), extensions);
#endif
  std::string name = path_to_utf8(path.filename());
  if (ignore_case) name = ascii_lower(name);
  return matching_extension(name, extensions);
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
  if (!fs::is_directory(folder, ec) || ec) return std::nullopt;
  return folder;
}

std::vector<FileInfo> scan_folder(const fs::path& folder, const std::vector<std::string>& extensions) {
  const bool ignore_case = file_names_ignore_case();
  const std::vector<std::string> wanted = comparable_extensions(extensions, ignore_case);
  std::vector<std::vector<FileInfo>> buckets(wanted.size());

  // A stack of plain directory iterators rather than one recursive iterator:
  // an error while reading one folder then drops the rest of that folder
  // only, where the recursive iterator would end the whole walk. The order is
  // the same depth-first order.
  std::vector<fs::directory_iterator> stack;
  {
    std::error_code ec;
    fs::directory_iterator top(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return {};
    stack.push_back(std::move(top));
  }
  while (!stack.empty()) {
    fs::directory_iterator& it = stack.back();
    if (it == fs::directory_iterator()) {
      stack.pop_back();
      continue;
    }
    // The entry is looked at where the iterator holds it, and the iterator
    // moved on after: a copy of every entry cost the walk a path each.
    const fs::directory_entry& entry = *it;
    const auto next = [&stack] {
      std::error_code ec;
      stack.back().increment(ec);
      if (ec) stack.back() = fs::directory_iterator();  // this folder cannot be read further
    };

    // The type comes from the folder listing itself where the file system
    // gives one, so a plain file or folder costs no stat: a stat per entry
    // made the walk three times slower than `find`. Only what looks like a
    // folder is asked whether it is a link, since links to folders are
    // never followed.
    std::error_code type_ec;
    if (entry.is_directory(type_ec)) {
      const bool followed = !entry.is_symlink(type_ec) && !type_ec;
      fs::path folder_path = followed ? entry.path() : fs::path();
      next();  // before the push, which may move the iterator `entry` lies in
      if (!followed) continue;
      std::error_code ec;
      fs::directory_iterator sub(folder_path, fs::directory_options::skip_permission_denied, ec);
      if (!ec) stack.push_back(std::move(sub));
      continue;
    }

    const int bucket = bucket_of(entry.path(), wanted, ignore_case);
    // A link to a file counts as the file it names, as in a file manager; a
    // dangling link, a folder or a device does not.
    std::error_code size_ec;
    if (bucket >= 0 && entry.is_regular_file(size_ec) && !size_ec) {
      const std::uintmax_t size = entry.file_size(size_ec);
      if (!size_ec) {  // else vanished since it was listed
        FileInfo info;
        info.path = path_to_utf8(entry.path());
        info.original_size = static_cast<std::int64_t>(size);
        buckets[static_cast<std::size_t>(bucket)].push_back(std::move(info));
      }
    }
    next();
  }

  std::vector<FileInfo> files;
  for (auto& bucket : buckets) {
    for (auto& info : bucket) files.push_back(std::move(info));
  }
  return files;
}

}  // namespace zephrane

namespace zephrane {

std::size_t scan_into(EngineState& state, const fs::path& folder) {
  state.log("==== Scanning for video files ====");
  state.files.replace({});
  std::vector<FileInfo> found = scan_folder(folder, state.settings.get().video_extensions);
  // The program's own temporary outputs (a copy kept after a refused check)
  // are no videos to convert; only the few recorded names are looked at.
  if (!state.leftovers.entries().empty()) {
    std::erase_if(found, [&state](const FileInfo& info) { return own_leftover(state, path_from_utf8(info.path)).has_value(); });
  }
  const std::size_t count = found.size();
  state.files.replace(std::move(found));
  state.log("Found " + std::to_string(count) + " video files");
  return count;
}

}  // namespace zephrane
