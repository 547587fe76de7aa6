// The temporary outputs ("{name}.tmp.mkv") the program makes for ffmpeg: each
// is claimed in one step that fails when the name is held, recorded in
// EngineState::leftovers before ffmpeg starts, and its record cleared once it
// is renamed or removed. A file under such a name that the record does not
// hold as the program's own is never touched.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/engine_state.h"
#include "platform/work_lock.h"

namespace zephrane {

// The record's entry for `path` when the file there is still the one it
// describes (still_matches); nullopt otherwise. Any thread.
std::optional<LeftoverEntry> own_leftover(const EngineState& state, const std::filesystem::path& path);

// Takes `path` for one encode: creates it empty, only when nothing of that
// name exists, locks it (platform/work_lock.h) and records it. A copy of the
// program's own under that name (kept after a refused check, or left by a
// run that was cut off) is removed first, with a log line. A file under that
// name that another copy of the program holds locked is its work in
// progress: InProgressElsewhere, and nothing is touched. A file that is
// neither (someone's own, or what a crashed copy with another record left)
// is looked at for up to a second, for another copy that has just made it
// and not yet locked it, or is just letting it go; then Refused with
// "Temporary output already exists: {name}". Worker thread.
struct TemporaryClaim {
  enum class Outcome { Claimed, InProgressElsewhere, Refused };
  Outcome outcome = Outcome::Refused;
  std::string error;               // Refused: the error that fails the file
  std::unique_ptr<WorkLock> lock;  // Claimed: held on the open file; may be null where it could not be taken (logged)
};
TemporaryClaim claim_temporary_output(EngineState& state, const std::filesystem::path& path);

// Whether another copy of the program holds the file at `path` locked as its
// work in progress, looked at once, without waiting. Any thread.
bool in_progress_elsewhere(const std::filesystem::path& path);

// Why the temporary output could not be claimed now, without claiming it:
// what claim_temporary_output would refuse, at once. For the dry run, which
// asks in_progress_elsewhere first. Any thread.
std::optional<std::string> temporary_output_refusal(const EngineState& state, const std::filesystem::path& path);

// The program's own copy at `final_output`, made from `source` (UTF-8) and
// kept there beside it because it was no smaller: what the next attempt at
// that source replaces, whatever its settings. nullopt for any other file.
// Any thread.
std::optional<LeftoverEntry> own_larger_copy(const EngineState& state, const std::filesystem::path& final_output,
                                             const std::string& source);

// Records the copy just given its name `final_output` as one kept beside its
// source because it was no smaller (a failure is logged), or, with
// `larger` false, drops any such record of that name. Worker thread.
void record_final_output(EngineState& state, const std::filesystem::path& final_output, const std::string& source,
                         bool larger);

// The name beside `path` that check_rename_in_folder moves it to and back.
std::filesystem::path rename_check_path(const std::filesystem::path& path);

// Whether the folder of the freshly claimed, still empty `path` lets a file
// be renamed without replacing another (model/platform.h rename_no_replace),
// found out before the encode by moving it to a name beside it and back.
// Returns the error that fails the file at once. Worker thread.
std::optional<std::string> check_rename_in_folder(const std::filesystem::path& path);

// A claimed temporary output for the length of one encode, holding its
// lock. Removed when it goes unless keep() was called, its record cleared
// once it is gone. A kept file that is still there when this goes (a check
// refused it) is recorded as kept, with its size and date as they are then,
// and the log says so. The lock goes with it, just before the file is
// removed (a file that is open cannot lose its name on Windows).
class TemporaryOutput {
 public:
  TemporaryOutput(std::filesystem::path path, EngineState& state, std::string source_name,
                  std::unique_ptr<WorkLock> lock)
      : path_(std::move(path)), state_(state), source_name_(std::move(source_name)), lock_(std::move(lock)) {}
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;
  ~TemporaryOutput();

  // The encoder finished well: the file is not removed.
  void keep() { kept_ = true; }
  // Records the file again as it is now, still as one being worked on: once
  // it has its source's date, the record made before the encode would no
  // longer know it, and a crash during the check would leave it for good.
  void record_again();
  // Removes the file now (its lock let go first); the error of a failure.
  std::optional<std::string> remove();

 private:
  void log(const std::string& message) noexcept;

  const std::filesystem::path path_;
  EngineState& state_;
  const std::string source_name_;
  std::unique_ptr<WorkLock> lock_;
  bool kept_ = false;
};

// At start-up, before any batch: each recorded output that is still the
// program's file is dealt with: one an encoder was writing or the check was
// reading when the program ended is removed (also where it was cut off
// during the rename check, under that name), with a log line, so its source
// converts again; a kept copy stays, named in the log for the user to look
// at; a larger copy beside its original stays without a word. Entries whose
// file is gone or no longer the program's are dropped, as is a larger copy's
// whose original is gone (the copy is then the user's only one). Returns the number of files
// removed. Call only while holding the application folder's lock.
std::size_t clean_leftovers(EngineState& state);

}  // namespace zephrane
