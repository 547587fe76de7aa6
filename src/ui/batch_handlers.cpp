// Scan Files, Start Conversion, Pause, Stop and the end of a batch.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <exception>
#include <thread>

#include "engine/batch.h"
#include "engine/scan.h"
#include "ui/ui_poster.h"
#include "ui/zephrane_gui.h"

namespace zephrane {

namespace {
constexpr int kWorkerEndRecheckMs = 10;
}  // namespace

void ZephraneGUI::scan_files() {
  // Scan Files is disabled while a scan runs; a second request has nothing
  // to add to the one running.
  if (scanning_) return;
  const std::string source = source_path_var();
  if (source.empty()) {
    dialogs_->error("Error", "Please select a valid source directory");
    return;
  }
  // Even the look at the folder runs off the UI thread: on a network share
  // that no longer answers it alone can take half a minute.
  const BeforeScan before{overall_status_label->text(), overall_progress->value(), scan_button->isEnabled(),
                          start_button->isEnabled()};
  scanning_ = true;
  overall_progress->setRange(0, 0);  // busy
  overall_status_label->setText(QStringLiteral("Scanning..."));
  scan_button->setEnabled(false);
  start_button->setEnabled(false);

  // The scan shares the state, not the window: a window closed meanwhile is
  // never reached (the poster is cut off), and the program does not wait
  // for the scan to end.
  std::weak_ptr<UiPoster> poster = poster_;
  auto scan = [state = state_, poster, source, before, this] {
    std::optional<std::size_t> count;
    if (const auto folder = resolve_source_dir(source)) count = scan_into(*state, *folder);
    if (auto alive = poster.lock()) alive->post([this, count, before] { scan_finished(count, before); });
  };
  try {
    std::thread(std::move(scan)).detach();
  } catch (const std::exception&) {
    scan();  // no thread to be had: scan here, as the window always did
  }
}

void ZephraneGUI::scan_finished(std::optional<std::size_t> count, const BeforeScan& before) {
  scanning_ = false;
  overall_progress->setRange(0, 100);
  overall_progress->setValue(before.overall_value);
  scan_button->setEnabled(before.scan_enabled);
  if (!count) {
    overall_status_label->setText(before.overall_text);
    start_button->setEnabled(before.start_enabled);
    dialogs_->error("Error", "Please select a valid source directory");
    return;
  }
  update_file_tree();
  update_statistics();
  start_button->setEnabled(true);
  overall_status_label->setText(QStringLiteral("Found %1 files ready to convert").arg(*count));
}

void ZephraneGUI::start_conversion() {
  // Start Conversion is disabled while a scan replaces the list.
  if (scanning_) return;
  // With an ffmpeg too old every file would fail, one after another.
  if (!tools_refusal_.empty()) {
    log("Not starting: " + tools_refusal_);
    show_tools_refusal();
    return;
  }
  // Without files or while a batch ends, the start fails anyway: no question.
  if (state_->files.size() > 0 && !state_->worker_running && !confirm_encoder_before_start()) return;
  switch (begin_conversion(state_)) {
    case StartResult::NoFiles:
      dialogs_->warning("No Files", "Please scan for files first");
      return;
    case StartResult::StillEnding:  // the button stays disabled until then; logged
      return;
    case StartResult::NotStarted:  // logged; the window stays ready to start
      end_batch_encoder_swap();    // no batch took up the offer of libx265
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
  set_keep_awake(true, /*new_batch=*/true);
}

void ZephraneGUI::pause_conversion() {
  if (toggle_pause(*state_)) {
    pause_button->setText(QStringLiteral("Resume"));
    set_status("Paused", _theme().warning);
    set_keep_awake(false);
  } else {
    pause_button->setText(QStringLiteral("Pause"));
    set_status("Resuming...", _theme().accent);
    set_keep_awake(true);
  }
}

void ZephraneGUI::stop_conversion() {
  set_keep_awake(false);
  // Clears both flags, starts ending the running encoder off this thread and
  // logs the stop; never waits for the encoder.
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
  set_keep_awake(false);
  pause_button->setEnabled(false);
  stop_button->setEnabled(false);
  enable_start_when_worker_ended();
  const OutcomeCounts counts = count_outcomes(state_->files);
  const std::string totals = "Encoded: " + std::to_string(counts.completed) + "\nSkipped: " +
                             std::to_string(counts.skipped) + "\nFailed: " + std::to_string(counts.failed);
  // A stopped batch is not called finished: the file the stop ended and
  // those never started are named as such.
  if (state_->stop_requested) {
    set_status("Conversion stopped", _theme().error);
    dialogs_->information("Conversion Stopped", "Conversion stopped by user.\n\n" + totals + "\nStopped: " +
                                                    std::to_string(counts.stopped) + "\nNot started: " +
                                                    std::to_string(counts.not_started));
    return;
  }
  set_status("Conversion finished", _theme().success);
  dialogs_->information("Conversion Complete", "Conversion finished!\n\n" + totals);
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
  // A batch started in the meantime keeps its buttons, and its encoder.
  if (state_->is_converting) return;
  // The worker reads the encoder at the start of each file, so the user's
  // own comes back only now that it has ended.
  end_batch_encoder_swap();
  scan_button->setEnabled(true);
  start_button->setEnabled(true);
}

}  // namespace zephrane
