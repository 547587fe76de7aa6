#include "engine/temp_outputs.h"

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_identity.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace zephrane {

namespace fs = std::filesystem;

namespace {

std::string name_of(const fs::path& path) { return path_to_utf8(path.filename()); }

// Something holds the name, whatever it is; one the system cannot look at
// counts as held.
bool name_taken(const fs::path& path) { return path_kind(path, /*follow_link=*/false) != PathKind::Missing; }

}  // namespace

std::optional<LeftoverEntry> own_leftover(const EngineState& state, const fs::path& path) {
  std::optional<LeftoverEntry> entry = state.leftovers.find(path_to_utf8(path));
  if (!entry) return std::nullopt;
  // A link put in its place is not the file that was recorded, whatever it
  // points at.
  if (path_kind(path, /*follow_link=*/false) != PathKind::File) return std::nullopt;
  std::string error;
  const std::optional<FileIdentity> now = file_identity(path, error);
  if (!now || !still_matches(*entry, *now)) return std::nullopt;
  return entry;
}

std::optional<LeftoverEntry> own_larger_copy(const EngineState& state, const fs::path& final_output,
                                             const std::string& source) {
  std::optional<LeftoverEntry> entry = own_leftover(state, final_output);
  if (!entry || entry->state != LeftoverEntry::State::Larger || entry->source != source) return std::nullopt;
  return entry;
}

void record_final_output(EngineState& state, const fs::path& final_output, const std::string& source, bool larger) {
  const std::string key = path_to_utf8(final_output);
  if (!larger) {
    (void)state.leftovers.remove(key);
    return;
  }
  std::string error;
  const std::optional<FileIdentity> identity = file_identity(final_output, error);
  if (identity) {
    if (auto save_error = state.leftovers.put({key, LeftoverEntry::State::Larger, *identity, source})) {
      error = std::move(*save_error);
    }
  }
  if (!error.empty()) {
    // Without the record it is only a file of that name: the next attempt at
    // its source with other settings fails "File exists", which is the safe side.
    state.log("Could not record " + name_of(final_output) + " as the program's own copy: " + error);
  }
}

fs::path rename_check_path(const fs::path& path) {
  // As long as the name itself, so it fits wherever that does, and no video's.
  fs::path probe = path;
  probe.replace_extension(".chk");
  return probe;
}

std::optional<std::string> temporary_output_refusal(const EngineState& state, const fs::path& path) {
  if (!name_taken(path) || own_leftover(state, path)) return std::nullopt;
  return "Temporary output already exists: " + name_of(path);
}

bool in_progress_elsewhere(const fs::path& path) {
  std::string error;
  return probe_work_lock(path, error) == WorkLockProbe::Held;
}

namespace {

// Takes the lock on the file just made. A moment's Busy is another copy
// looking at it (on Windows, a look takes the lock for an instant).
std::unique_ptr<WorkLock> lock_claimed(EngineState& state, const fs::path& path) {
  for (int attempt = 0;; ++attempt) {
    auto lock = std::make_unique<WorkLock>(path);
    if (lock->state() == WorkLock::State::Held) return lock;
    if (lock->state() == WorkLock::State::Busy && attempt < 50) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    // Without the lock the file is still the program's by its record; other
    // copies take it for someone's file and fail their attempt, the safe side.
    state.log("Could not lock the temporary output " + name_of(path) + ": " +
              (lock->state() == WorkLock::State::Busy ? std::string("held by another program") : lock->error()));
    return nullptr;
  }
}

}  // namespace

TemporaryClaim claim_temporary_output(EngineState& state, const fs::path& path) {
  TemporaryClaim claim;
  std::string error;
  CreateNewResult created = create_new_file(path, error);
  if (created == CreateNewResult::Exists) {
    if (const std::optional<LeftoverEntry> own = own_leftover(state, path)) {
      // The program's own: a copy kept after a refused check, which this
      // attempt replaces, or what a cut-off run left.
      if (const auto remove_error = remove_file(path)) {
        claim.error = "Could not replace " + name_of(path) + ", kept from an earlier attempt: " + *remove_error;
        return claim;
      }
      state.log(std::string(own->state == LeftoverEntry::State::Kept ? "Replacing " : "Removing ") + name_of(path) +
                (own->state == LeftoverEntry::State::Kept ? ", the copy kept after an earlier refused check"
                                                          : ", left by a conversion that did not finish"));
      (void)state.leftovers.remove(own->path);
      created = create_new_file(path, error);
    }
  }
  // Another copy of the program may have made the file a moment ago and not
  // locked it yet, or be letting it go just before it removes it: a file
  // nobody holds is looked at for a second before it counts as someone's.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (created == CreateNewResult::Exists) {
    const WorkLockProbe probe = probe_work_lock(path, error);
    if (probe == WorkLockProbe::Held) {
      claim.outcome = TemporaryClaim::Outcome::InProgressElsewhere;
      return claim;
    }
    if (probe == WorkLockProbe::Missing) {
      created = create_new_file(path, error);
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  switch (created) {
    case CreateNewResult::Created: break;
    case CreateNewResult::Exists:
      claim.error = "Temporary output already exists: " + name_of(path);
      return claim;
    case CreateNewResult::Failed:
      claim.error = "Could not create the temporary output " + name_of(path) + ": " + error;
      return claim;
  }
  claim.outcome = TemporaryClaim::Outcome::Claimed;
  claim.lock = lock_claimed(state, path);
  // Recorded before ffmpeg starts, so that after a crash the file is known
  // as the program's. Without the record the file is treated as anyone's:
  // never removed, it only fails its source, which is the safe side.
  const std::optional<FileIdentity> identity = file_identity(path, error);
  if (!identity) {
    state.log("Could not record the temporary output " + name_of(path) + ": " + error);
    return claim;
  }
  if (const auto save_error = state.leftovers.put({path_to_utf8(path), LeftoverEntry::State::Writing, *identity})) {
    state.log("Could not record the temporary output " + name_of(path) + ": " + *save_error);
  }
  return claim;
}

std::optional<std::string> check_rename_in_folder(const fs::path& path) {
  const fs::path probe = rename_check_path(path);
  // Someone's file under that name: nothing to learn here without touching
  // it; the rename after the encode still refuses to replace anything.
  if (name_taken(probe)) return std::nullopt;
  if (const auto error = rename_no_replace(path, probe)) {
    return "Files cannot be renamed in " + path_to_utf8(path.parent_path().filename()) +
           " without the risk of replacing one: " + *error;
  }
  if (const auto error = rename_no_replace(probe, path)) {
    return "Could not give " + name_of(path) + " its name back after a rename check: " + *error;
  }
  return std::nullopt;
}

std::optional<std::string> TemporaryOutput::remove() {
  if (lock_) lock_->release();
  return remove_file(path_);
}

TemporaryOutput::~TemporaryOutput() {
  const std::string key = path_to_utf8(path_);
  if (!kept_) {
    // The encode failed, was stopped or could not write the whole file: the
    // scan would list the partial file as a video.
    if (const auto error = remove()) {
      // Still recorded as being written: the next start removes it.
      log("Could not remove the partial output " + name_of(path_) + ": " + *error);
      return;
    }
    (void)state_.leftovers.remove(key);
    return;
  }
  if (!name_taken(path_)) {
    // Renamed into place, or removed after a stop during the check.
    (void)state_.leftovers.remove(key);
    return;
  }
  // A check refused the copy: kept for the user to look at, as it is now.
  if (lock_) lock_->release();
  std::string error;
  const std::optional<FileIdentity> identity = file_identity(path_, error);
  if (identity) {
    if (const auto save_error = state_.leftovers.put({key, LeftoverEntry::State::Kept, *identity})) error = *save_error;
  }
  log("The copy is kept as " + name_of(path_) + " for you to look at; the next attempt at " + source_name_ +
      " replaces it" + (error.empty() ? "" : " (it could not be recorded as the program's: " + error + ")"));
}

void TemporaryOutput::record_again() {
  std::string error;
  const std::optional<FileIdentity> identity = file_identity(path_, error);
  if (identity) {
    if (auto save_error = state_.leftovers.put({path_to_utf8(path_), LeftoverEntry::State::Writing, *identity})) {
      error = std::move(*save_error);
    }
  }
  if (!error.empty()) log("Could not record the temporary output " + name_of(path_) + " again: " + error);
}

void TemporaryOutput::log(const std::string& message) noexcept {
  try {
    state_.log(message);
  } catch (...) {
    // Only a failed allocation; the file is all that is left to say.
  }
}

std::size_t clean_leftovers(EngineState& state) {
  if (const auto error = state.leftovers.load()) {
    state.log("Could not read the record of temporary outputs (" + *error +
              "); files left under a temporary name are left as they are");
  }
  std::size_t removed = 0;
  std::vector<LeftoverEntry> keep;
  for (const LeftoverEntry& entry : state.leftovers.entries()) {
    fs::path path = path_from_utf8(entry.path);
    if (entry.state == LeftoverEntry::State::Writing && path_kind(path, false) == PathKind::Missing) {
      // Cut off between the two renames of the rename check: the file has
      // the name beside its own, the same file still.
      const fs::path probe = rename_check_path(path);
      std::string error;
      const std::optional<FileIdentity> now = path_kind(probe, false) == PathKind::File
                                                  ? file_identity(probe, error)
                                                  : std::nullopt;
      if (now && still_matches(entry, *now)) path = probe;
    }
    const bool own = path != path_from_utf8(entry.path) || own_leftover(state, path);
    if (!own) continue;  // gone, or no longer the program's
    if (entry.state == LeftoverEntry::State::Larger) {
      // A finished conversion; once its original is gone, the user's file.
      if (path_kind(path_from_utf8(entry.source), false) != PathKind::Missing) keep.push_back(entry);
      continue;
    }
    if (entry.state == LeftoverEntry::State::Kept) {
      state.log("A copy kept after a refused check is waiting for you to look at: " + entry.path);
      keep.push_back(entry);
      continue;
    }
    const std::string shown = path_to_utf8(path);
    if (in_progress_elsewhere(path)) {
      // Held by a process at work on it still: not left over.
      keep.push_back(entry);
      continue;
    }
    if (const auto error = remove_file(path)) {
      state.log("Could not remove " + shown + ", left by a conversion that did not finish: " + *error);
      keep.push_back(entry);
      continue;
    }
    state.log("Removed " + shown + ", left by a conversion that did not finish");
    ++removed;
  }
  if (keep.size() == state.leftovers.entries().size()) return removed;  // nothing changed
  if (const auto error = state.leftovers.replace(std::move(keep))) {
    state.log("Could not save the record of temporary outputs: " + *error);
  }
  return removed;
}

}  // namespace zephrane
