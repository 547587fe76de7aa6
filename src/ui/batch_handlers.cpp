// Scan Files, Start Conversion, Pause, Stop and the end of a batch.
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "engine/batch.h"
#include "engine/scan.h"
#include "ui/zephrane_gui.h"

namespace zephrane {

namespace {
constexpr int kWorkerEndRecheckMs = 10;
}  // namespace

void ZephraneGUI::scan_files() {
  const std::optional<std::filesystem::path> folder = resolve_source_dir(source_path_var());
  if (!folder) {
    dialogs_->error("Error", "Please select a valid source directory");
    return;
  }
  const std::size_t count = scan_into(*state_, *folder);
  update_file_tree();
  update_statistics();
  start_button->setEnabled(true);
  overall_status_label->setText(QStringLiteral("Found %1 files ready to convert").arg(count));
}

void ZephraneGUI::start_conversion() {
  // Without files or while a batch ends, the start fails anyway: no question.
  if (state_->files.size() > 0 && !state_->worker_running && !confirm_encoder_before_start()) return;
  switch (begin_conversion(state_)) {
    case StartResult::NoFiles:
      dialogs_->warning("No Files", "Please scan for files first");
      return;
    case StartResult::StillEnding:  // the button stays disabled until then; logged
    case StartResult::NotStarted:   // logged; the window stays ready to start
      return;
    case StartResult::Started:
      break;
  }
  pause_button->setText(QStringLiteral("Pause"));
  scan_button->setEnabled(false);
  start_button->setEnabled(false);
  pause_button->setEnabled(true);
  stop_button->setEnabled(true);
  set_status("Converting...", _theme().accent);
}

void ZephraneGUI::pause_conversion() {
  if (toggle_pause(*state_)) {
    pause_button->setText(QStringLiteral("Resume"));
    set_status("Paused", _theme().warning);
  } else {
    pause_button->setText(QStringLiteral("Pause"));
    set_status("Resuming...", _theme().accent);
  }
}

void ZephraneGUI::stop_conversion() {
  // Clears both flags, ends the running encoder and logs the stop.
  stop_conversion_run(*state_);
  pause_button->setText(QStringLiteral("Pause"));
  pause_button->setEnabled(false);
  stop_button->setEnabled(false);
  // The worker still has to see the stop and post its end; until it has
  // fully ended, a new scan or batch would race it for the file list.
  enable_start_when_worker_ended();
  set_status("Stopped", _theme().error);
}

void ZephraneGUI::conversion_finished() {
  pause_button->setEnabled(false);
  stop_button->setEnabled(false);
  enable_start_when_worker_ended();
  set_status("Conversion finished", _theme().success);
  const OutcomeCounts counts = count_outcomes(state_->files);
  dialogs_->information("Conversion Complete", "Conversion finished!\n\nEncoded: " + std::to_string(counts.completed) +
                                                   "\nSkipped: " + std::to_string(counts.skipped) +
                                                   "\nFailed: " + std::to_string(counts.failed));
}

void ZephraneGUI::enable_start_when_worker_ended() {
  // The worker posts the end of its batch just before it clears
  // worker_running, so this usually waits a moment at most.
  if (state_->worker_running) {
    QTimer::singleShot(kWorkerEndRecheckMs, this, [this] {
      if (!shut_down_) enable_start_when_worker_ended();
    });
    return;
  }
  // A batch started in the meantime keeps its buttons.
  if (state_->is_converting) return;
  scan_button->setEnabled(true);
  start_button->setEnabled(true);
}

}  // namespace zephrane
