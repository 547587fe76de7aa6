// Finds every video file beneath a folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"

namespace zephrane {

struct EngineState;

// The absolute, normalised folder named by a path typed by hand (relative,
// with a trailing separator, with ".."), or nullopt when it is empty or not an
// existing folder. ".." is resolved lexically, as the user reads the path.
// Any thread.
std::optional<std::filesystem::path> resolve_source_dir(const std::string& source_path);

// One walk of the tree beneath `folder`: every regular file whose name ends
// with one of `extensions` (letter case ignored where the platform ignores
// it), grouped by extension in the list's order, in walk order within one
// extension, with its size and status Pending. Each path is absolute UTF-8
// below `folder` (so it never begins with "-").
// - A name that ends with two listed extensions (".mkv" and ".tmp.mkv") is
//   listed once, under the earlier one in the list.
// - Hidden entries are searched; links to folders are not followed; a link to
//   a regular file is listed under its own (link) path, like the file it names.
// - Folders that cannot be listed, or stop being readable midway, are passed
//   over; files that vanish before their size is read are left out.
// - On Windows folders are walked whatever the length of their path.
// Returns an empty list when `folder` itself cannot be listed. Any thread.
std::vector<FileInfo> scan_folder(const std::filesystem::path& folder,
                                  const std::vector<std::string>& extensions);

// Scan Files without the widgets, for a folder already checked with
// resolve_source_dir: logs "==== Scanning for video files ====", replaces
// state.files with scan_folder over the settings' video_extensions, less the
// program's own temporary outputs (temp_outputs.h own_leftover), logs
// "Found {count} video files" and returns the count. The caller redraws the
// table and the totals, enables Start and sets the overall label. Any thread
// (the window runs it on one of its own, so a slow share never stalls it).
std::size_t scan_into(EngineState& state, const std::filesystem::path& folder);

// Whether a file's name ends with one of `extensions`, by the scan's rule:
// letter case ignored where the platform ignores it. Pure.
bool has_video_extension(std::string_view name, const std::vector<std::string>& extensions);

// A list of files given by the user in place of a folder, taken as the scan
// takes what it finds: each path (UTF-8; a relative one is read from `base`)
// made absolute and normalised, with its size where it can be read; names
// without one of the settings' video_extensions, the program's own
// temporary outputs and a path listed twice are left out, each named in
// `left_out` with why. A listed file that is missing stays in the list:
// the conversion says what became of it. Logs "==== Reading the list of
// files ====" and "Listed {count} video files", replaces state.files and
// returns the count. Any thread.
std::size_t list_into(EngineState& state, const std::vector<std::string>& paths, const std::filesystem::path& base,
                      std::vector<std::string>& left_out);

}  // namespace zephrane
