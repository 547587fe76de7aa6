// Save Settings, Load Settings, the history and probe cache at start-up, Clear conversion
// history, and the lock that keeps a second copy off the application folder.
#include <optional>
#include <string>

#include "model/history.h"
#include "model/settings_file.h"
#include "platform/paths.h"
#include "ui/zephrane_gui.h"

namespace zephrane {

void ZephraneGUI::save_settings() {
  // log_path and video_extensions have no control; they go back as read.
  ConversionSettings settings = state_->settings.get();
  settings.source_path = source_path_var();
  settings.cq = cq_var();
  settings.preset = preset_var();
  settings.codec = codec_var();
  settings.audio_codec = audio_codec_var();
  settings.dry_run = dry_run_var();
  settings.delete_original = delete_original_var();
  settings.reencode_existing_h265 = reencode_h265_var();
  settings.dark_mode = dark_mode_var();
  settings.skip_already_converted = skip_already_converted_var();

  if (auto error = write_settings_file(settings_path_, settings)) {
    dialogs_->error("Error", "Failed to save settings: " + *error);
    return;
  }
  dialogs_->information("Settings", "Settings saved successfully");
}

void ZephraneGUI::load_settings() {
  SettingsLoad loaded = read_settings_file(settings_path_);
  switch (loaded.outcome) {
    case SettingsLoad::Outcome::Missing:
      return;
    case SettingsLoad::Outcome::Failed:
      // The console is for whoever started the program from one; the panel
      // and the log file are what a desktop user sees.
      console_line("Failed to load settings: " + loaded.error);
      log("Failed to load settings: " + loaded.error);
      return;
    case SettingsLoad::Outcome::Loaded:
      break;
  }
  const ConversionSettings settings = loaded.settings;
  state_->settings.set(std::move(loaded.settings));
  if (!widgets_built_) return;

  // In this order, values as they are: the libx265 preset rule is the user's
  // selection only, and an unknown preset or encoder is shown and used.
  set_source_path_var(settings.source_path);
  set_cq_var(settings.cq);
  set_preset_var(settings.preset);
  set_codec_var(settings.codec);
  set_audio_codec_var(settings.audio_codec);
  set_dry_run_var(settings.dry_run);
  set_delete_original_var(settings.delete_original);
  set_reencode_h265_var(settings.reencode_existing_h265);
  set_dark_mode_var(settings.dark_mode);
  apply_theme();
  set_skip_already_converted_var(settings.skip_already_converted);
}

void ZephraneGUI::load_conversion_history() {
  // The probe cache beside it is only ever a saving of time: one that cannot
  // be used is set aside and built anew, with a line in the log.
  if (const std::optional<std::string> note = state_->probe_cache.load()) {
    console_line(*note);
    log(*note);
  }
  const std::optional<std::string> error = state_->history.load();
  if (!error) return;
  std::string line = "Failed to load conversion history: " + *error;
  switch (state_->history.load_failure()) {
    case HistoryLoadFailure::Unreadable:
      line += " (the file is left as it is and will not be saved over while the program runs)";
      break;
    case HistoryLoadFailure::Unparsable:
      line += " (it will be kept as " + path_to_utf8(state_->history.unparsable_copy().filename()) +
              " when the history is next saved)";
      break;
    case HistoryLoadFailure::None:
      break;
  }
  console_line(line);
  log(line);
}

bool ZephraneGUI::claim_app_dir(const std::filesystem::path& app_dir) {
  // Two copies on one folder would save their whole histories over each
  // other's and encode into the same temporary files.
  const std::filesystem::path path = app_dir / "zephrane.lock";
  app_lock_ = std::make_unique<FileLock>(path);
  switch (app_lock_->state()) {
    case FileLock::State::Held:
      return true;
    case FileLock::State::Busy:
      another_copy_running_ = true;
      dialogs_->error("Zephrane Is Already Running",
                      "Another copy of Zephrane is already running from " + path_to_utf8(app_dir) +
                          ".\nOnly one copy can run at a time; this one will now close.");
      return false;
    case FileLock::State::Failed:
      // A folder the user may not write (the program installed for all
      // users) must not keep the program from starting.
      log("Could not lock " + path_to_utf8(path) + ": " + app_lock_->error() +
          "; a second copy started from this folder would not be kept out");
      return true;
  }
  return true;
}

void ZephraneGUI::clear_conversion_history() {
  const std::optional<std::string> error = state_->history.clear_and_save();
  if (!error) {
    log("Conversion history cleared.");
    dialogs_->information("Conversion history", "Conversion history has been cleared.");
    return;
  }
  // The map is empty all the same, so nothing more is skipped for its sake in
  // this run; but the file keeps its records, and the next start reads them
  // again. The user has to know that, and what to do about it.
  const std::string file = path_to_utf8(state_->history.file());
  log("Failed to save conversion history: " + *error);
  log("Conversion history cleared for this run only; " + file + " was not changed");
  const std::string remedy =
      state_->history.load_failure() == HistoryLoadFailure::Unreadable
          ? "To clear it for good, make the file readable and restart Zephrane, then clear the history again "
            "(or delete the file)."
          : "To clear it for good, make the file and its folder writable, then clear the history again.";
  dialogs_->warning("Conversion history", "The conversion history has been cleared for this run only.\n\n"
                                          "The history file was not changed: " + *error + ".\n" + file +
                                          "\n\nThe next time Zephrane starts, it reads the history from that "
                                          "file again. " + remedy);
}

}  // namespace zephrane
