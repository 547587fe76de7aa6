#include "engine/temp_outputs.h"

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

std::optional<std::string> temporary_output_refusal(const EngineState& state, const fs::path& path) {
  if (!name_taken(path) || own_leftover(state, path)) return std::nullopt;
  return "Temporary output already exists: " + name_of(path);
}

std::optional<std::string> claim_temporary_output(EngineState& state, const fs::path& path) {
  std::string error;
  CreateNewResult created = create_new_file(path, error);
  if (created == CreateNewResult::Exists) {
    const std::optional<LeftoverEntry> own = own_leftover(state, path);
    if (!own) return "Temporary output already exists: " + name_of(path);
    // The program's own: a copy kept after a refused check, which this
    // attempt replaces, or what a cut-off run left.
    if (const auto remove_error = remove_file(path)) {
      return "Could not replace " + name_of(path) + ", kept from an earlier attempt: " + *remove_error;
    }
    state.log(std::string(own->state == LeftoverEntry::State::Kept ? "Replacing " : "Removing ") + name_of(path) +
              (own->state == LeftoverEntry::State::Kept ? ", the copy kept after an earlier refused check"
                                                        : ", left by a conversion that did not finish"));
    (void)state.leftovers.remove(own->path);
    created = create_new_file(path, error);
  }
  switch (created) {
    case CreateNewResult::Created: break;
    case CreateNewResult::Exists: return "Temporary output already exists: " + name_of(path);
    case CreateNewResult::Failed:
      return "Could not create the temporary output " + name_of(path) + ": " + error;
  }
  // Recorded before ffmpeg starts, so that after a crash the file is known
  // as the program's. Without the record the file is treated as anyone's:
  // never removed, it only fails its source, which is the safe side.
  const std::optional<FileIdentity> identity = file_identity(path, error);
  if (!identity) {
    state.log("Could not record the temporary output " + name_of(path) + ": " + error);
    return std::nullopt;
  }
  if (const auto save_error = state.leftovers.put({path_to_utf8(path), LeftoverEntry::State::Writing, *identity})) {
    state.log("Could not record the temporary output " + name_of(path) + ": " + *save_error);
  }
  return std::nullopt;
}

std::optional<std::string> check_rename_in_folder(const fs::path& path) {
  fs::path probe = path;
  probe += ".rename-check";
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

TemporaryOutput::~TemporaryOutput() {
  const std::string key = path_to_utf8(path_);
  if (!kept_) {
    // The encode failed, was stopped or could not write the whole file: the
    // scan would list the partial file as a video.
    if (const auto error = remove_file(path_)) {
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
  std::string error;
  const std::optional<FileIdentity> identity = file_identity(path_, error);
  if (identity) {
    if (const auto save_error = state_.leftovers.put({key, LeftoverEntry::State::Kept, *identity})) error = *save_error;
  }
  log("The copy is kept as " + name_of(path_) + " for you to look at; the next attempt at " + source_name_ +
      " replaces it" + (error.empty() ? "" : " (it could not be recorded as the program's: " + error + ")"));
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
    const fs::path path = path_from_utf8(entry.path);
    if (!own_leftover(state, path)) continue;  // gone, or no longer the program's
    if (entry.state == LeftoverEntry::State::Kept) {
      state.log("A copy kept after a refused check is waiting for you to look at: " + entry.path);
      keep.push_back(entry);
      continue;
    }
    if (const auto error = remove_file(path)) {
      state.log("Could not remove " + entry.path + ", left by a conversion that did not finish: " + *error);
      keep.push_back(entry);
      continue;
    }
    state.log("Removed " + entry.path + ", left by a conversion that did not finish");
    ++removed;
  }
  if (keep.size() == state.leftovers.entries().size()) return removed;  // nothing changed
  if (const auto error = state.leftovers.replace(std::move(keep))) {
    state.log("Could not save the record of temporary outputs: " + *error);
  }
  return removed;
}

}  // namespace zephrane
