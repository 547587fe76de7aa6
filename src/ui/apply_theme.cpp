// The light and the dark look, and the coloured status line.
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTreeView>

#include "ui/theme.h"
#include "ui/zephrane_gui.h"

namespace zephrane {

void ZephraneGUI::apply_theme() {
  // The box, not the record: Load Settings ticks the box and applies at once.
  const Palette& theme = palette_for(dark_mode_var());
  use_flat_style();
  apply_default_font();

  const QPalette base = base_palette(theme);
  // Widgets with a palette of their own keep it when the parent's changes,
  // so each of them is set again here.
  setPalette(with_window(base, theme.bg));
  main_frame_->setAutoFillBackground(true);
  main_frame_->setPalette(base);

  source_entry->setPalette(with_field(base, theme.frame_bg));
  for (QComboBox* combo : {codec_combo, preset_combo, audio_combo}) combo->setPalette(with_field(base, theme.entry_bg));
  mark_encoder_entries();  // greyed in the theme's own colour
  for (QProgressBar* bar : {overall_progress, file_progress}) bar->setPalette(progress_palette(base, theme));
  for (QLabel* help : {codec_help, cq_help, preset_help, audio_help}) help->setPalette(with_text(base, theme.muted));

  file_tree->setPalette(base);
  file_tree->header()->setStyleSheet(heading_style_sheet(theme));
  fit_minimum_heights();  // the heading's padding counts
  if (!columns_fitted_) fit_column_widths();  // so does it here
  log_text->setPalette(base);

  // The status line drops its status colour and keeps its text.
  status_label->setPalette(with_text(base, theme.fg));
}

void ZephraneGUI::toggle_dark_mode() {
  const bool dark = dark_mode_var();
  state_->settings.update([dark](ConversionSettings& settings) { settings.dark_mode = dark; });
  apply_theme();
}

void ZephraneGUI::set_status(const std::string& text, std::string_view colour) {
  status_label->setText(QString::fromStdString(text));
  status_label->setPalette(with_text(base_palette(palette_for(dark_mode_var())), colour));
}

}  // namespace zephrane
