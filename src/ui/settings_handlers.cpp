// Save Settings, Load Settings, the history and probe cache at start-up, Clear conversion
// history, and the lock that keeps a second copy off the application folder.
#include <optional>
#include <string>

#include <vector>

#include "engine/startup.h"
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
  // The console is for whoever started the program from one; the panel and
  // the log file are what a desktop user sees.
  std::vector<std::string> notes;
  const std::optional<ConversionSettings> loaded = zephrane::load_settings(*state_, settings_path_, notes);
  for (const std::string& note : notes) console_line(note);
  if (!loaded || !widgets_built_) return;
  const ConversionSettings& settings = *loaded;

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
  std::vector<std::string> notes;
  load_records(*state_, notes);
  for (const std::string& note : notes) console_line(note);
}

bool ZephraneGUI::claim_app_dir(const std::filesystem::path& app_dir) {
  app_lock_ = lock_app_dir(*state_, app_dir);
  if (app_lock_->state() != FileLock::State::Busy) return true;
  another_copy_running_ = true;
  dialogs_->error("Zephrane Is Already Running",
                  "Another copy of Zephrane is already running from " + path_to_utf8(app_dir) +
                      ".\nOnly one copy can run at a time; this one will now close.");
  return false;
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
