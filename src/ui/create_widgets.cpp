// The window's controls and their layout.
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTextDocument>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui/file_table_model.h"
#include "ui/flow_layout.h"
#include "ui/zephrane_gui.h"

namespace zephrane {

namespace {

constexpr int kPadding = 10;
constexpr int kHelpWrapWidth = 500;
// Where the window runs short of height at its default size.
constexpr int kTightPadding = 6;

QString q(const std::string& text) { return QString::fromStdString(text); }

// Widths given in characters are measured in the widget's own font.
int chars_wide(const QWidget* widget, int count) {
  return QFontMetrics(widget->font()).horizontalAdvance(QLatin1Char('0')) * count;
}

QComboBox* read_only_list(QWidget* parent, const char* name, const QStringList& entries) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(QLatin1String(name));
  combo->setEditable(false);
  combo->addItems(entries);
  combo->setMinimumContentsLength(20);
  combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  return combo;
}

QLabel* help_text(QWidget* parent, const char* name, const char* text) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setObjectName(QLatin1String(name));
  label->setWordWrap(true);
  label->setFixedWidth(kHelpWrapWidth);
  return label;
}

QPushButton* push_button(QWidget* parent, const char* name, const char* text, int width_chars = 0) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setObjectName(QLatin1String(name));
  if (width_chars > 0) button->setMinimumWidth(chars_wide(button, width_chars));
  return button;
}

QCheckBox* check_box(QWidget* parent, const char* name, const char* text, bool checked) {
  auto* box = new QCheckBox(QString::fromUtf8(text), parent);
  box->setObjectName(QLatin1String(name));
  box->setChecked(checked);
  return box;
}

QGroupBox* group_box(QWidget* parent, const char* title) {
  return new QGroupBox(QString::fromUtf8(title), parent);
}

// The flat style draws a group's title above its frame rather than on it, so
// the padding under the title is what is left after the title's own space.
constexpr int kPaddingBelowTitle = 2;

QProgressBar* progress_bar(QWidget* parent, const char* name) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(QLatin1String(name));
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->setTextVisible(false);
  bar->setFixedHeight(14);
  return bar;
}

QLabel* named_label(QWidget* parent, const char* name, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  return label;
}

// Rows 1 to 5 of the main frame. Inside their scroll area they ask for no
// more height than they need at least, so the scroll area gives them all the
// room there is whenever that is enough and scrolls only below it.
class ScrolledRows : public QWidget {
 public:
  int heightForWidth(int width) const override {
    return layout() != nullptr ? layout()->totalMinimumHeightForWidth(width) : QWidget::heightForWidth(width);
  }
};

// Rows the table and lines the log keep at the least, so that at the
// default window size both still show something.
constexpr int kLeastTableRows = 3;
constexpr int kLeastLogLines = 2;

}  // namespace

void ZephraneGUI::fit_minimum_heights() {
  QStyleOptionViewItem row;
  row.initFrom(file_tree->viewport());
  row.font = file_tree->font();
  row.fontMetrics = QFontMetrics(row.font);
  row.features = QStyleOptionViewItem::HasDisplay;
  row.text = QStringLiteral("Xg");
  const int row_height = file_tree->style()->sizeFromContents(QStyle::CT_ItemViewItem, &row, QSize(), file_tree).height();
  const int frames = 2 * file_tree->frameWidth();
  // The columns are wider than the table at the default size, so the
  // horizontal scroll bar is counted in.
  file_tree->setMinimumHeight(file_tree->header()->sizeHint().height() + kLeastTableRows * row_height +
                              file_tree->horizontalScrollBar()->sizeHint().height() + frames);

  // The lists stand as tall as the source field, which the settings' many
  // rows can use.
  for (QComboBox* combo : {codec_combo, preset_combo, audio_combo}) {
    combo->setMaximumHeight(source_entry->sizeHint().height());
  }

  const int margins = static_cast<int>(2 * log_text->document()->documentMargin()) + 2 * log_text->frameWidth();
  log_text->setMinimumHeight(kLeastLogLines * QFontMetrics(log_text->font()).lineSpacing() + margins);
}

void ZephraneGUI::create_widgets() {
  const ConversionSettings settings = state_->settings.get();

  main_frame_ = new QWidget(this);
  main_frame_->setObjectName(QStringLiteral("main_frame"));
  setCentralWidget(main_frame_);
  auto* frame = new QVBoxLayout(main_frame_);
  frame->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  frame->setSpacing(0);

  // Where the window is shorter than the rows need (the smallest window, or
  // the default one with large fonts), rows 1 to 5 scroll rather than push
  // into each other; the status row stays in sight below them.
  auto* scroller = new QScrollArea(main_frame_);
  scroller->setObjectName(QStringLiteral("rows_scroll"));
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setWidgetResizable(true);
  auto* scrolled = new ScrolledRows();
  auto* rows = new QVBoxLayout(scrolled);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);

  // Row 1: the settings.
  auto* settings_box = group_box(scrolled, "Settings");
  auto* grid = new QGridLayout(settings_box);
  grid->setContentsMargins(kPadding, kPaddingBelowTitle, kPadding, kPadding);
  grid->setColumnStretch(1, 1);
  grid->setVerticalSpacing(0);
  const auto left = Qt::AlignLeft | Qt::AlignVCenter;

  grid->addWidget(new QLabel(QStringLiteral("Source Path:"), settings_box), 0, 0, left);
  source_entry = new QLineEdit(q(settings.source_path), settings_box);
  source_entry->setObjectName(QStringLiteral("source_path"));
  source_entry->setMinimumWidth(chars_wide(source_entry, 50));
  grid->addWidget(source_entry, 0, 1);
  browse_button = push_button(settings_box, "browse_button", "Browse...");
  grid->addWidget(browse_button, 0, 2);

  grid->addWidget(new QLabel(QStringLiteral("Video Codec:"), settings_box), 1, 0, left);
  QStringList codecs;
  for (CodecType codec : kAllCodecs) codecs << q(std::string(codec_value(codec)));
  codec_combo = read_only_list(settings_box, "codec", codecs);
  grid->addWidget(codec_combo, 1, 1, 1, 2, left);
  codec_help = help_text(settings_box, "codec_help",
                         "hevc_nvenc = NVIDIA GPU (fast). hevc_qsv = Intel GPU. hevc_amf = AMD GPU. "
                         "libx265 = CPU only (slowest, best quality).");
  grid->addWidget(codec_help, 2, 1, 1, 2, left);

  grid->addWidget(new QLabel(QStringLiteral("CQ (Quality):"), settings_box), 3, 0, left);
  auto* cq_row = new QHBoxLayout();
  cq_row->setSpacing(kPadding);
  cq_slider = new QSlider(Qt::Horizontal, settings_box);
  cq_slider->setObjectName(QStringLiteral("cq"));
  cq_slider->setRange(18 * 100, 32 * 100);
  cq_slider->setSingleStep(100);
  cq_slider->setPageStep(100);
  cq_slider->setFixedWidth(200);
  cq_slider->setValue(settings.cq * 100);
  cq_label = named_label(settings_box, "cq_label", QStringLiteral("CQ: %1").arg(settings.cq));
  cq_row->addWidget(cq_slider);
  cq_row->addWidget(cq_label);
  cq_row->addStretch(1);
  grid->addLayout(cq_row, 3, 1, 1, 2);
  cq_help = help_text(settings_box, "cq_help",
                      "Lower number = better quality, larger file (e.g. 18). Higher number = smaller "
                      "file, lower quality (e.g. 28). 24 is a good balance.");
  grid->addWidget(cq_help, 4, 1, 1, 2, left);

  grid->addWidget(new QLabel(QStringLiteral("Preset:"), settings_box), 5, 0, left);
  preset_combo = read_only_list(settings_box, "preset",
                                {QStringLiteral("fast"), QStringLiteral("medium"), QStringLiteral("slow"),
                                 QStringLiteral("slower"), QStringLiteral("veryslow")});
  grid->addWidget(preset_combo, 5, 1, 1, 2, left);
  preset_help = help_text(settings_box, "preset_help",
                          "Slower presets = smaller files and better quality but take longer. "
                          "'slow' is a good default.");
  grid->addWidget(preset_help, 6, 1, 1, 2, left);

  grid->addWidget(new QLabel(QStringLiteral("Audio Codec:"), settings_box), 7, 0, left);
  audio_combo = read_only_list(settings_box, "audio_codec",
                               {QStringLiteral("copy"), QStringLiteral("aac"), QStringLiteral("ac3"),
                                QStringLiteral("opus")});
  grid->addWidget(audio_combo, 7, 1, 1, 2, left);
  audio_help = help_text(settings_box, "audio_help",
                         "'copy' keeps original audio (fast, no re-encode). Other options re-encode audio.");
  grid->addWidget(audio_help, 8, 1, 1, 2, left);

  // Values from the settings file go in as they are, even when not an entry.
  set_codec_var(settings.codec);
  set_preset_var(settings.preset);
  set_audio_codec_var(settings.audio_codec);

  auto* boxes = new FlowLayout();
  dry_run_check = check_box(settings_box, "dry_run", "Dry Run (Preview Only)", settings.dry_run);
  delete_original_check =
      check_box(settings_box, "delete_original", "Delete Original After Conversion", settings.delete_original);
  reencode_h265_check = check_box(settings_box, "reencode_h265",
                                  "Re-encode existing H.265 files (e.g. to change compression)",
                                  settings.reencode_existing_h265);
  dark_mode_check = check_box(settings_box, "dark_mode", "Dark mode", settings.dark_mode);
  skip_already_converted_check = check_box(settings_box, "skip_already_converted",
                                           "Skip already converted (same settings)", settings.skip_already_converted);
  for (QCheckBox* box : {dry_run_check, delete_original_check, reencode_h265_check, dark_mode_check,
                         skip_already_converted_check}) {
    boxes->addWidget(box);
  }
  grid->addLayout(boxes, 9, 0, 1, 3);
  // The settings never give up height: the table and the log do.
  settings_box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  rows->addWidget(settings_box);

  // Where two rows each ask for space on their facing sides, they share it
  // rather than add it up: the window is short of height at its default size.

  // Row 2: the batch buttons.
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(5);
  buttons->setContentsMargins(0, kTightPadding, 0, kTightPadding);
  scan_button = push_button(scrolled, "scan_button", "Scan Files", 15);
  start_button = push_button(scrolled, "start_button", "Start Conversion", 15);
  pause_button = push_button(scrolled, "pause_button", "Pause", 15);
  stop_button = push_button(scrolled, "stop_button", "Stop", 15);
  start_button->setEnabled(false);
  pause_button->setEnabled(false);
  stop_button->setEnabled(false);
  for (QPushButton* button : {scan_button, start_button, pause_button, stop_button}) buttons->addWidget(button);
  buttons->addStretch(1);
  rows->addLayout(buttons);

  // Row 3: progress.
  auto* progress_box = group_box(scrolled, "Progress");
  auto* progress = new QVBoxLayout(progress_box);
  progress->setContentsMargins(kPadding, kPaddingBelowTitle, kPadding, kPadding);
  progress->setSpacing(0);
  progress->addWidget(new QLabel(QStringLiteral("Overall Progress:"), progress_box));
  progress->addSpacing(5);
  overall_progress = progress_bar(progress_box, "overall_progress");
  progress->addWidget(overall_progress);
  progress->addSpacing(5);
  overall_status_label = named_label(progress_box, "overall_status_label", QStringLiteral("No files scanned"));
  progress->addWidget(overall_status_label);
  progress->addSpacing(kTightPadding);
  progress->addWidget(new QLabel(QStringLiteral("Current File:"), progress_box));
  progress->addSpacing(5);
  file_progress = progress_bar(progress_box, "file_progress");
  progress->addWidget(file_progress);
  progress->addSpacing(5);
  file_status_label = named_label(progress_box, "file_status_label", QString());
  progress->addWidget(file_status_label);
  progress->addSpacing(kTightPadding);
  stats_label = named_label(progress_box, "stats_label",
                            QStringLiteral("Total: 0 | Encoded: 0 | Skipped: 0 | Failed: 0 | Space Saved: 0 MB"));
  QFont stats_font(QStringLiteral("Arial"), 9, QFont::Bold);
  stats_font.setStyleHint(QFont::SansSerif);  // any sans-serif face where Arial is missing
  stats_label->setFont(stats_font);
  progress->addWidget(stats_label);  // the box's bottom padding is the space below it
  progress->addStretch(1);
  rows->addWidget(progress_box, 1);
  rows->addSpacing(kPadding);

  // Row 4: the file table. A model over a copy of the list, uniform row
  // heights and fixed column widths keep a redraw cheap for long lists.
  auto* files_box = group_box(scrolled, "Files to Convert");
  auto* files_layout = new QVBoxLayout(files_box);
  files_layout->setContentsMargins(kPadding, kPaddingBelowTitle, kPadding, kPadding);
  file_model_ = new FileTableModel(this);
  file_tree = new QTreeView(files_box);
  file_tree->setObjectName(QStringLiteral("file_tree"));
  file_tree->setModel(file_model_);
  file_tree->setRootIsDecorated(false);
  file_tree->setUniformRowHeights(true);
  file_tree->setItemsExpandable(false);
  file_tree->setAllColumnsShowFocus(true);
  file_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  file_tree->header()->setStretchLastSection(false);
  file_tree->header()->setSectionResizeMode(QHeaderView::Interactive);
  const int widths[FileTableModel::ColumnCount] = {300, 150, 150, 150, 150, 200};
  for (int column = 0; column < FileTableModel::ColumnCount; ++column) {
    file_tree->setColumnWidth(column, widths[column]);
  }
  files_layout->addWidget(file_tree);
  rows->addWidget(files_box, 1);
  rows->addSpacing(kPadding);

  // Row 5: the activity log.
  auto* log_box = group_box(scrolled, "Log");
  auto* log_layout = new QVBoxLayout(log_box);
  log_layout->setContentsMargins(kPadding, kPaddingBelowTitle, kPadding, kPadding);
  log_text = new QPlainTextEdit(log_box);
  log_text->setObjectName(QStringLiteral("log_text"));
  log_text->setReadOnly(true);
  log_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  log_text->setWordWrapMode(QTextOption::WordWrap);
  log_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  log_layout->addWidget(log_text);
  rows->addWidget(log_box, 1);
  scroller->setWidget(scrolled);  // after its layout is complete
  frame->addWidget(scroller, 1);
  frame->addSpacing(kPadding - 5);

  // Row 6: status line and the buttons that work at any time.
  auto* status_row = new QHBoxLayout();
  status_row->setSpacing(5);
  status_row->setContentsMargins(0, 5, 0, 0);
  status_label = named_label(main_frame_, "status_label", QStringLiteral("Ready"));
  status_row->addWidget(status_label, 1);
  clear_history_button = push_button(main_frame_, "clear_history_button", "Clear conversion history");
  save_settings_button = push_button(main_frame_, "save_settings_button", "Save Settings");
  load_settings_button = push_button(main_frame_, "load_settings_button", "Load Settings");
  status_row->addWidget(clear_history_button);
  status_row->addWidget(save_settings_button);
  status_row->addWidget(load_settings_button);
  frame->addLayout(status_row);

  connect(browse_button, &QPushButton::clicked, this, [this] { browse_source(); });
  connect(scan_button, &QPushButton::clicked, this, [this] { scan_files(); });
  connect(start_button, &QPushButton::clicked, this, [this] { start_conversion(); });
  connect(pause_button, &QPushButton::clicked, this, [this] { pause_conversion(); });
  connect(stop_button, &QPushButton::clicked, this, [this] { stop_conversion(); });
  connect(clear_history_button, &QPushButton::clicked, this, [this] { clear_conversion_history(); });
  connect(save_settings_button, &QPushButton::clicked, this, [this] { save_settings(); });
  connect(load_settings_button, &QPushButton::clicked, this, [this] { load_settings(); });
}

}  // namespace zephrane
