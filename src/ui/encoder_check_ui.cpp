// The encoder check as the window shows it: a log line and a mark in the
// encoder list per encoder, and the question at Start when the chosen encoder
// cannot run here. The check runs on a thread of its own (EncoderCheckRun)
// that never touches a widget; its results are posted to the UI thread.
#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QPushButton>
#include <utility>

#include "model/records.h"
#include "ui/to_qstring.h"
#include "ui/ui_poster.h"
#include "ui/zephrane_gui.h"

namespace zephrane {

namespace {

// What choosing libx265 by hand gives (on_codec_change), so the offer gives
// the same.
constexpr const char* kSoftwarePreset = "medium";

}  // namespace

void ZephraneGUI::end_batch_encoder_swap() {
  if (!batch_encoder_swap_) return;
  const BatchEncoderSwap swap = *std::exchange(batch_encoder_swap_, std::nullopt);
  // An encoder or preset picked during the batch is the user's newer choice.
  if (codec_var() != swap.batch_codec || preset_var() != swap.batch_preset) return;
  set_codec_var(swap.user_codec);
  set_preset_var(swap.user_preset);
  log("Back to " + swap.user_codec + " with preset " + swap.user_preset + " after the batch with " +
      swap.batch_codec);
}

void ZephraneGUI::start_encoder_check() {
  // Without ffmpeg every encoder fails alike; the tool check has said so.
  if (!check_encoders_ || !tools_found_) return;
  std::vector<std::string> encoders;
  for (CodecType codec : kAllCodecs) encoders.emplace_back(codec_value(codec));

  // The closed list shows the chosen entry's mark too.
  connect(codec_combo, &QComboBox::currentIndexChanged, this, [this] {
    codec_combo->setToolTip(codec_combo->currentData(Qt::ToolTipRole).toString());
  });

  std::weak_ptr<UiPoster> poster = poster_;
  std::string error;
  encoder_check_ = EncoderCheckRun::start(
      std::move(encoders),
      [poster, this](const EncoderCheckResult& result) {
        if (auto alive = poster.lock()) alive->post([this, result] { take_encoder_result(result); });
      },
      [poster, this] {
        if (auto alive = poster.lock()) alive->post([this] { encoder_check_done(); });
      },
      error, check_encoder_);
  if (!encoder_check_) {
    log("Encoder check could not start: " + error);
    return;
  }
  encoder_check_running_ = true;
}

void ZephraneGUI::take_encoder_result(const EncoderCheckResult& result) {
  encoder_results_[result.encoder] = result;
  log(encoder_check_log_line(result));
  mark_encoder_entries();
  if (start_waits_for_check_ && encoder_results_.contains(codec_var())) start_after_check();
}

void ZephraneGUI::encoder_check_done() {
  encoder_check_running_ = false;
  // Its thread has nothing left to do but end.
  encoder_check_.reset();
  if (start_waits_for_check_) start_after_check();
}

void ZephraneGUI::start_after_check() {
  start_waits_for_check_ = false;
  start_button->setEnabled(true);
  start_conversion();
}

void ZephraneGUI::mark_encoder_entries() {
  const QColor greyed(q(std::string(palette_for(dark_mode_var()).muted)));
  for (int i = 0; i < codec_combo->count(); ++i) {
    const auto found = encoder_results_.find(codec_combo->itemText(i).toStdString());
    if (found == encoder_results_.end()) continue;
    const EncoderCheckResult& result = found->second;
    QVariant colour;
    QString tip;
    switch (result.availability) {
      case EncoderAvailability::Available:
        break;
      case EncoderAvailability::EightBitOnly:
        tip = q("10-bit video not available on this computer: " + result.error);
        break;
      case EncoderAvailability::Unavailable:
        // Greyed, not disabled: it stays selectable, for a driver the check
        // may have misjudged.
        colour = QBrush(greyed);
        tip = q("not available on this computer: " + result.error);
        break;
    }
    codec_combo->setItemData(i, colour, Qt::ForegroundRole);
    codec_combo->setItemData(i, tip.isEmpty() ? QVariant() : QVariant(tip), Qt::ToolTipRole);
  }
  codec_combo->setToolTip(codec_combo->currentData(Qt::ToolTipRole).toString());
}

bool ZephraneGUI::confirm_encoder_before_start() {
  const std::string codec = codec_var();
  const auto found = encoder_results_.find(codec);
  if (found == encoder_results_.end()) {
    // The check of one encoder takes a fraction of a second, of all four a
    // few; Start goes on by itself once this encoder's result is in.
    if (encoder_check_running_ && is_listed_encoder(codec)) {
      start_waits_for_check_ = true;
      start_button->setEnabled(false);
      log("Start waits for the encoder check of " + codec);
      return false;
    }
    return true;
  }
  const std::string software(codec_value(CodecType::SOFTWARE));
  if (found->second.availability != EncoderAvailability::Unavailable || codec == software) return true;
  // No offer of an encoder known not to run either.
  const auto fallback = encoder_results_.find(software);
  if (fallback != encoder_results_.end() && fallback->second.availability == EncoderAvailability::Unavailable) {
    return true;
  }
  const std::string preset = preset_var();
  const bool use_software = dialogs_->question(
      "Encoder Not Available",
      codec + " is not available on this computer:\n" + found->second.error + "\n\nConvert this batch with " +
          software + " (CPU, slower, preset " + kSoftwarePreset + ") instead?\n\nYes: use " + software +
          " for this batch; " + codec + " with preset " + preset + " is selected again when it ends. No: go on with " +
          codec + ".");
  if (use_software) {
    // The offer is for this batch only: the user's encoder is what they chose
    // for this computer (a driver may be mended before the next batch) and
    // is what Save Settings keeps. The controls show what the batch uses,
    // since the worker reads its encoder from them at every file.
    batch_encoder_swap_ = BatchEncoderSwap{codec, preset, software, kSoftwarePreset};
    set_codec_var(software);
    set_preset_var(kSoftwarePreset);
    log("Using libx265 for this batch: " + codec + " is not available on this computer");
  } else {
    log("Going on with " + codec + ", which the encoder check found not available");
  }
  return true;
}

}  // namespace zephrane
