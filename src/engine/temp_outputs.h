// The temporary outputs ("{name}.tmp.mkv") the program makes for ffmpeg: each
// is claimed in one step that fails when the name is held, recorded in
// EngineState::leftovers before ffmpeg starts, and its record cleared once it
// is renamed or removed. A file under such a name that the record does not
// hold as the program's own is never touched.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "engine/engine_state.h"

namespace zephrane {

// The record's entry for `path` when the file there is still the one it
// describes (still_matches); nullopt otherwise. Any thread.
std::optional<LeftoverEntry> own_leftover(const EngineState& state, const std::filesystem::path& path);

// Takes `path` for one encode: creates it empty, only when nothing of that
// name exists, and records it. A copy of the program's own under that name
// (kept after a refused check, or left by a run that was cut off) is removed
// first, with a log line. Returns the error that fails the file: "Temporary
// output already exists: {name}" for a file that is not the program's.
// Worker thread.
std::optional<std::string> claim_temporary_output(EngineState& state, const std::filesystem::path& path);

// Why the temporary output could not be claimed now, without claiming it:
// what claim_temporary_output would refuse. For the dry run. Any thread.
std::optional<std::string> temporary_output_refusal(const EngineState& state, const std::filesystem::path& path);

// Whether the folder of the freshly claimed, still empty `path` lets a file
// be renamed without replacing another (model/platform.h rename_no_replace),
// found out before the encode by moving it to a name beside it and back.
// Returns the error that fails the file at once. Worker thread.
std::optional<std::string> check_rename_in_folder(const std::filesystem::path& path);

// A claimed temporary output for the length of one encode. Removed when it
// goes unless keep() was called, its record cleared once it is gone. A kept
// file that is still there when this goes (a check refused it) is recorded as
// kept, with its size and date as they are then, and the log says so.
class TemporaryOutput {
 public:
  TemporaryOutput(std::filesystem::path path, EngineState& state, std::string source_name)
      : path_(std::move(path)), state_(state), source_name_(std::move(source_name)) {}
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;
  ~TemporaryOutput();

  // The encoder finished well: the file is not removed.
  void keep() { kept_ = true; }

 private:
  void log(const std::string& message) noexcept;

  const std::filesystem::path path_;
  EngineState& state_;
  const std::string source_name_;
  bool kept_ = false;
};

// At start-up, before any batch: each recorded output that is still the
// program's file is dealt with: one an encoder was writing when the program
// ended is removed, with a log line, so its source converts again; a kept
// copy stays, named in the log for the user to look at. Entries whose file
// is gone or no longer the program's are dropped. Returns the number of files
// removed. Call only while holding the application folder's lock.
std::size_t clean_leftovers(EngineState& state);

}  // namespace zephrane
