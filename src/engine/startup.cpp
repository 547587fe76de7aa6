/*
 * Fills an EngineState at start-up from files on disk. The lock made by lock_app_dir decides
 * whether clean_leftovers_if_locked may act, so it is taken first and has to be alive for that
 * call. Trouble in loading ends nothing: it becomes text in the state's log and the caller's
 * notes, and start-up goes on with what could be read.
 */
#include "engine/startup.h"

#include "engine/temp_outputs.h"
#include "platform/paths.h"
#include "model/settings_file.h"

namespace zephrane {

std::filesystem::path app_lock_path(const std::filesystem::path& app_dir) { return app_dir / "zephrane.lock"; }

std::unique_ptr<FileLock> lock_app_dir(EngineState& state, const std::filesystem::path& app_dir) {
  const std::filesystem::path path = app_lock_path(app_dir);
  auto lock = std::make_unique<FileLock>(path);
  // Busy is not logged: the lock is returned in whatever state it reached, for the caller to test.
  if (lock->state() == FileLock::State::Failed) {
    state.log("Could not lock " + path_to_utf8(path) + ": " + lock->error() +
              "; a second copy started from this folder would not be kept out");
  }
  return lock;
}

std::optional<ConversionSettings> load_settings(EngineState& state, const std::filesystem::path& settings_path,
                                                std::vector<std::string>& notes) {
  SettingsLoad loaded = read_settings_file(settings_path);
  switch (loaded.outcome) {
    case SettingsLoad::Outcome::Missing:
      return std::nullopt;
    case SettingsLoad::Outcome::Failed: {
      const std::string note = "Failed to load settings: " + loaded.error;
      notes.push_back(note);
      state.log(note);
      return std::nullopt;
    }
    case SettingsLoad::Outcome::Loaded:
      break;
  }
  // Has to come before the move below, which may leave loaded.settings emptied.
  state.settings.set(loaded.settings);
  return std::move(loaded.settings);
}

void load_records(EngineState& state, std::vector<std::string>& notes) {
  // The probe cache is only ever a saving of time: one that cannot be used
  // is set aside and built anew, with a line in the log.
  if (const std::optional<std::string> note = state.probe_cache.load()) {
    notes.push_back(*note);
    state.log(*note);
  }
  const std::optional<std::string> error = state.history.load();
  if (!error) return;
  std::string line = "Failed to load conversion history: " + *error;
  switch (state.history.load_failure()) {
    case HistoryLoadFailure::Unreadable:
      line += " (the file is left as it is and will not be saved over while the program runs)";
      break;
    case HistoryLoadFailure::Unparsable:
      line += " (it will be kept as " + path_to_utf8(state.history.unparsable_copy().filename()) +
              " when the history is next saved)";
      break;
    // The message then says nothing of what becomes of the file.
    case HistoryLoadFailure::None:
      break;
  }
  notes.push_back(line);
  state.log(line);
}

// Busy and Failed both skip the step, and with it the loading of state.leftovers that
// clean_leftovers begins with.
void clean_leftovers_if_locked(EngineState& state, const FileLock& lock) {
  if (lock.state() == FileLock::State::Held) clean_leftovers(state);
}

}  // namespace zephrane
