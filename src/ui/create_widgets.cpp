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
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTextDocument>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/elided_label.h"
#include "ui/file_table_model.h"
#include "ui/full_line_delegate.h"
#include "ui/flow_layout.h"
#include "ui/to_qstring.h"
#include "ui/zephrane_gui.h"

namespace zephrane {

namespace {

// Room is short at the default window size and the file table is what the
// user watches during a batch, so the frames and rows above it keep their
// spacing tight: an outer margin, the space between rows, and the padding
// inside a group box.
constexpr int kMargin = 8;
constexpr int kMarginAboveAndBelow = 6;
constexpr int kRowGap = 5;
constexpr int kGroupPadding = 8;
constexpr int kGroupPaddingBelow = 6;
// The flat style draws a group's title above its frame rather than on it, so
// the padding under the title is what is left after the title's own space.
constexpr int kPaddingBelowTitle = 2;
constexpr int kGridRowGap = 4;
constexpr int kColumnGap = 10;
// Captions in the grids' first column.
constexpr Qt::Alignment kLabelAlignment = Qt::AlignLeft | Qt::AlignVCenter;

// Widths given in characters are measured in the widget's own font.
int chars_wide(const QWidget* widget, int count) {
  return QFontMetrics(widget->font()).horizontalAdvance(QLatin1Char('0')) * count;
}

template <std::size_t N>
QStringList texts_of(const std::array<std::string_view, N>& entries) {
  QStringList texts;
  for (std::string_view entry : entries) texts << q(entry);
  return texts;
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

// A help text takes the width beside its control, so it wraps to one or two
// lines rather than four; it never asks for more width than it is given.
QLabel* help_text(QWidget* parent, const char* name, const char* text) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setObjectName(QLatin1String(name));
  label->setWordWrap(true);
  QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);  // the height its lines take at the width it gets
  label->setSizePolicy(policy);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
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

QGroupBox* group_box(QWidget* parent, const char* name, const char* title) {
  auto* box = new QGroupBox(QString::fromUtf8(title), parent);
  box->setObjectName(QLatin1String(name));
  return box;
}

void pad_group(QLayout* layout, int below = kGroupPaddingBelow) {
  layout->setContentsMargins(kGroupPadding, kPaddingBelowTitle, kGroupPadding, below);
}
// The table and the log bring frames of their own, so less padding under them.
constexpr int kPaddingBelowFramed = 4;

QProgressBar* progress_bar(QWidget* parent, const char* name) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(QLatin1String(name));
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->setTextVisible(false);
  bar->setFixedHeight(12);
  return bar;
}

QLabel* named_label(QWidget* parent, const char* name, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  return label;
}

// A line whose text has no bound (a file's name, tool versions): what does not
// fit ends in "…", and the whole text is its tooltip.
QLabel* elided_label(QWidget* parent, const char* name, const QString& text,
                     Qt::TextElideMode mode = Qt::ElideRight) {
  auto* label = new ElidedLabel(text, mode, parent);
  label->setObjectName(QLatin1String(name));
  return label;
}

// Rows 1 to 5 of the main frame. Inside their scroll area they ask for no
// more height than they need at least, so the scroll area gives them all the
// room there is whenever that is enough and scrolls only below it (the
// smallest window, or large fonts).
class ScrolledRows : public QWidget {
 public:
  int heightForWidth(int width) const override {
    return layout() != nullptr ? layout()->totalMinimumHeightForWidth(width) : QWidget::heightForWidth(width);
  }
};

// Rows the table and lines the log keep at the least, however the splitter
// between them is dragged or the window shrinks.
constexpr int kLeastTableRows = 3;
constexpr int kLeastLogLines = 2;
// How the splitter shares the height between the table and the log: the
// table, which the user watches during a batch, gets the larger part; at the
// default size with the usual fonts that is 8 rows or more beside 4 lines.
constexpr int kTableShare = 9;
constexpr int kLogShare = 5;
// The file's name, whose full path shows as its tooltip.
constexpr int kFileColumnWidth = 300;
// Beyond the widest text, so neighbouring columns' texts do not touch.
constexpr int kColumnSlack = 6;

}  // namespace

void ZephraneGUI::fit_minimum_heights() {
  QStyleOptionViewItem row;
  row.initFrom(file_tree->viewport());
  row.font = file_tree->font();
  row.fontMetrics = QFontMetrics(row.font);
  row.features = QStyleOptionViewItem::HasDisplay;
  row.text = QStringLiteral("Xg");
  // As tall as the table draws its rows, before it has any.
  const int row_height = FullLineDelegate::fitted_height(
      row.font, file_tree->style()->sizeFromContents(QStyle::CT_ItemViewItem, &row, QSize(), file_tree).height());
  const int frames = 2 * file_tree->frameWidth();
  // Narrow windows, large fonts and columns the user widened scroll
  // sideways, so the horizontal scroll bar is counted in.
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

void ZephraneGUI::fit_column_widths() {
  QStyleOptionViewItem cell;
  cell.initFrom(file_tree->viewport());
  cell.font = file_tree->font();
  cell.fontMetrics = QFontMetrics(cell.font);
  cell.features = QStyleOptionViewItem::HasDisplay;
  QHeaderView* header = file_tree->header();
  for (const int column : {FileTableModel::StatusColumn, FileTableModel::OriginalSizeColumn,
                           FileTableModel::NewSizeColumn, FileTableModel::TimeColumn}) {
    int width = header->sectionSizeHint(column);
    for (const QString& text : FileTableModel::widest_texts(column)) {
      cell.text = text;
      width = std::max(width, file_tree->style()->sizeFromContents(QStyle::CT_ItemViewItem, &cell, QSize(), file_tree)
                                  .width());
    }
    file_tree->setColumnWidth(column, width + kColumnSlack);
  }
  columns_fitted_ = true;
}

void ZephraneGUI::create_widgets() {
  main_frame_ = new QWidget(this);
  main_frame_->setObjectName(QStringLiteral("main_frame"));
  setCentralWidget(main_frame_);
  auto* frame = new QVBoxLayout(main_frame_);
  frame->setContentsMargins(kMargin, kMarginAboveAndBelow, kMargin, kMarginAboveAndBelow);
  frame->setSpacing(kRowGap);

  // Where the window is shorter than the rows need, rows 1 to 5 scroll
  // rather than push into each other; the status row stays in sight below.
  auto* scroller = new QScrollArea(main_frame_);
  scroller->setObjectName(QStringLiteral("rows_scroll"));
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setWidgetResizable(true);
  auto* scrolled = new ScrolledRows();
  scrolled->setObjectName(QStringLiteral("rows"));
  auto* rows = new QVBoxLayout(scrolled);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(kRowGap);

  rows->addWidget(create_settings_box(scrolled, state_->settings.get()));
  rows->addLayout(create_batch_buttons(scrolled));
  rows->addWidget(create_progress_box(scrolled));
  rows->addWidget(create_files_and_log(scrolled), 1);
  scroller->setWidget(scrolled);  // after its layout is complete
  frame->addWidget(scroller, 1);

  frame->addLayout(create_bottom_bar());
}

// Row 1: the settings. Column 0 holds the labels, column 1 the controls,
// column 2 their help texts, which take the width that is left.
QGroupBox* ZephraneGUI::create_settings_box(QWidget* parent, const ConversionSettings& settings) {
  auto* settings_box = group_box(parent, "settings_box", "Settings");
  auto* grid = new QGridLayout(settings_box);
  pad_group(grid);
  grid->setHorizontalSpacing(kColumnGap);
  grid->setVerticalSpacing(kGridRowGap);
  grid->setColumnStretch(2, 1);

  grid->addWidget(new QLabel(QStringLiteral("Source Path:"), settings_box), 0, 0, kLabelAlignment);
  auto* source_row = new QHBoxLayout();
  source_row->setSpacing(kGridRowGap + 2);
  source_entry = new QLineEdit(q(settings.source_path), settings_box);
  source_entry->setObjectName(QStringLiteral("source_path"));
  source_entry->setMinimumWidth(chars_wide(source_entry, 50));
  browse_button = push_button(settings_box, "browse_button", "Browse...");
  source_row->addWidget(source_entry, 1);
  source_row->addWidget(browse_button);
  grid->addLayout(source_row, 0, 1, 1, 2);
  connect(browse_button, &QPushButton::clicked, this, [this] { browse_source(); });

  add_encoder_rows(grid, settings_box, settings);

  // The options line up with the controls above them and wrap when the
  // window is too narrow for one line.
  auto* boxes = new FlowLayout(16, 2);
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
  grid->addLayout(boxes, 5, 1, 1, 2);
  // The settings never give up height: the table and the log do.
  settings_box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  return settings_box;
}

// Rows 1 to 4 of the settings grid: the video codec, the quality, the preset
// and the audio codec, each with its help text.
void ZephraneGUI::add_encoder_rows(QGridLayout* grid, QGroupBox* settings_box, const ConversionSettings& settings) {
  grid->addWidget(new QLabel(QStringLiteral("Video Codec:"), settings_box), 1, 0, kLabelAlignment);
  QStringList codecs;
  for (CodecType codec : kAllCodecs) codecs << q(codec_value(codec));
  codec_combo = read_only_list(settings_box, "codec", codecs);
  grid->addWidget(codec_combo, 1, 1, kLabelAlignment);
  codec_help = help_text(settings_box, "codec_help",
                         "hevc_nvenc = NVIDIA GPU (fast). hevc_qsv = Intel GPU. hevc_amf = AMD GPU. "
                         "libx265 = CPU only (slowest, best quality).");
  grid->addWidget(codec_help, 1, 2);

  grid->addWidget(new QLabel(QStringLiteral("CQ (Quality):"), settings_box), 2, 0, kLabelAlignment);
  auto* cq_row = new QHBoxLayout();
  cq_row->setSpacing(kColumnGap);
  cq_slider = new QSlider(Qt::Horizontal, settings_box);
  cq_slider->setObjectName(QStringLiteral("cq"));
  cq_slider->setRange(kMinCq * 100, kMaxCq * 100);
  cq_slider->setSingleStep(100);
  cq_slider->setPageStep(100);
  cq_slider->setFixedWidth(200);
  cq_slider->setValue(settings.cq * 100);
  cq_label = named_label(settings_box, "cq_label", QStringLiteral("CQ: %1").arg(settings.cq));
  // Room for "CQ: 32", so the row does not shift as the value changes.
  cq_label->setMinimumWidth(QFontMetrics(cq_label->font()).horizontalAdvance(QStringLiteral("CQ: 00")));
  cq_row->addWidget(cq_slider);
  cq_row->addWidget(cq_label);
  cq_row->addStretch(1);
  grid->addLayout(cq_row, 2, 1);
  cq_help = help_text(settings_box, "cq_help",
                      "Lower number = better quality, larger file (e.g. 18). Higher number = smaller "
                      "file, lower quality (e.g. 28). 24 is a good balance.");
  grid->addWidget(cq_help, 2, 2);

  grid->addWidget(new QLabel(QStringLiteral("Preset:"), settings_box), 3, 0, kLabelAlignment);
  preset_combo = read_only_list(settings_box, "preset", texts_of(kPresets));
  grid->addWidget(preset_combo, 3, 1, kLabelAlignment);
  preset_help = help_text(settings_box, "preset_help",
                          "Slower presets = smaller files and better quality but take longer. "
                          "'slow' is a good default.");
  grid->addWidget(preset_help, 3, 2);

  grid->addWidget(new QLabel(QStringLiteral("Audio Codec:"), settings_box), 4, 0, kLabelAlignment);
  audio_combo = read_only_list(settings_box, "audio_codec", texts_of(kAudioCodecs));
  grid->addWidget(audio_combo, 4, 1, kLabelAlignment);
  audio_help = help_text(settings_box, "audio_help",
                         "'copy' keeps original audio (fast, no re-encode). Other options re-encode audio.");
  grid->addWidget(audio_help, 4, 2);

  // Values from the settings file go in as they are, even when not an entry.
  set_codec_var(settings.codec);
  set_preset_var(settings.preset);
  set_audio_codec_var(settings.audio_codec);
}

// Row 2: the batch buttons.
QHBoxLayout* ZephraneGUI::create_batch_buttons(QWidget* parent) {
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(5);
  scan_button = push_button(parent, "scan_button", "Scan Files", 15);
  start_button = push_button(parent, "start_button", "Start Conversion", 15);
  pause_button = push_button(parent, "pause_button", "Pause", 15);
  stop_button = push_button(parent, "stop_button", "Stop", 15);
  start_button->setEnabled(false);
  pause_button->setEnabled(false);
  stop_button->setEnabled(false);
  for (QPushButton* button : {scan_button, start_button, pause_button, stop_button}) buttons->addWidget(button);
  buttons->addStretch(1);
  connect(scan_button, &QPushButton::clicked, this, [this] { scan_files(); });
  connect(start_button, &QPushButton::clicked, this, [this] { start_conversion(); });
  connect(pause_button, &QPushButton::clicked, this, [this] { pause_conversion(); });
  connect(stop_button, &QPushButton::clicked, this, [this] { stop_conversion(); });
  return buttons;
}

// Row 3: progress. Each bar stands beside its caption with its status text
// under it; the totals line closes the box.
QGroupBox* ZephraneGUI::create_progress_box(QWidget* parent) {
  auto* progress_box = group_box(parent, "progress_box", "Progress");
  auto* progress = new QGridLayout(progress_box);
  pad_group(progress);
  progress->setHorizontalSpacing(kColumnGap);
  progress->setVerticalSpacing(2);
  progress->setColumnStretch(1, 1);
  progress->addWidget(new QLabel(QStringLiteral("Overall Progress:"), progress_box), 0, 0, kLabelAlignment);
  overall_progress = progress_bar(progress_box, "overall_progress");
  progress->addWidget(overall_progress, 0, 1);
  overall_status_label = elided_label(progress_box, "overall_status_label", QStringLiteral("No files scanned"));
  progress->addWidget(overall_status_label, 1, 1);
  progress->addWidget(new QLabel(QStringLiteral("Current File:"), progress_box), 2, 0, kLabelAlignment);
  file_progress = progress_bar(progress_box, "file_progress");
  progress->addWidget(file_progress, 2, 1);
  // A long file name must not widen the window; the label shows what fits,
  // with the progress and the time left at its end still in sight.
  file_status_label = elided_label(progress_box, "file_status_label", QString(), Qt::ElideMiddle);
  file_status_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // An empty label still keeps its line, so the box does not jump when a
  // batch starts or ends.
  file_status_label->setMinimumHeight(QFontMetrics(file_status_label->font()).height());
  progress->addWidget(file_status_label, 3, 1);
  stats_label = named_label(progress_box, "stats_label",
                            QStringLiteral("Total: 0 | Encoded: 0 | Skipped: 0 | Failed: 0 | Space Saved: 0 MB"));
  QFont stats_font(QStringLiteral("Arial"), 9, QFont::Bold);
  stats_font.setStyleHint(QFont::SansSerif);  // any sans-serif face where Arial is missing
  stats_label->setFont(stats_font);
  progress->addItem(new QSpacerItem(0, kGridRowGap, QSizePolicy::Minimum, QSizePolicy::Fixed), 4, 0);
  progress->addWidget(stats_label, 5, 0, 1, 2);
  progress_box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  return progress_box;
}

// Rows 4 and 5: the file table and the log share the rest of the height;
// the user can drag the line between them.
QSplitter* ZephraneGUI::create_files_and_log(QWidget* parent) {
  auto* splitter = new QSplitter(Qt::Vertical, parent);
  splitter->setObjectName(QStringLiteral("files_log_splitter"));
  splitter->setChildrenCollapsible(false);
  splitter->setHandleWidth(6);  // wide enough to grab

  // A model over a copy of the list, uniform row heights and fixed column
  // widths keep a redraw cheap for long lists.
  auto* files_box = group_box(splitter, "files_box", "Files to Convert");
  auto* files_layout = new QVBoxLayout(files_box);
  pad_group(files_layout, kPaddingBelowFramed);
  file_model_ = new FileTableModel(this);
  file_tree = new QTreeView(files_box);
  file_tree->setObjectName(QStringLiteral("file_tree"));
  file_tree->setModel(file_model_);
  file_tree->setItemDelegate(new FullLineDelegate(file_tree));
  file_tree->setRootIsDecorated(false);
  file_tree->setUniformRowHeights(true);
  file_tree->setItemsExpandable(false);
  file_tree->setAllColumnsShowFocus(true);
  file_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The Error column, last, takes the width the others leave, so the reason
  // a file failed is in sight without scrolling sideways; the columns before
  // it get what their texts need (fit_column_widths, once the heading's look
  // is set). Stretching the last section costs nothing per row, unlike
  // sizing columns to their contents.
  file_tree->header()->setStretchLastSection(true);
  file_tree->header()->setSectionResizeMode(QHeaderView::Interactive);
  file_tree->setColumnWidth(FileTableModel::FileColumn, kFileColumnWidth);
  files_layout->addWidget(file_tree);
  splitter->addWidget(files_box);

  auto* log_box = group_box(splitter, "log_box", "Log");
  auto* log_layout = new QVBoxLayout(log_box);
  pad_group(log_layout, kPaddingBelowFramed);
  log_text = new QPlainTextEdit(log_box);
  log_text->setObjectName(QStringLiteral("log_text"));
  log_text->setReadOnly(true);
  log_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  log_text->setWordWrapMode(QTextOption::WordWrap);
  log_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  log_layout->addWidget(log_text);
  splitter->addWidget(log_box);
  // Proportions, not pixels: the splitter shares whatever height it gets in
  // this ratio until the user drags it, and keeps the dragged ratio after.
  splitter->setSizes({kTableShare * 100, kLogShare * 100});
  return splitter;
}

// Row 6: status line and the buttons that work at any time.
QHBoxLayout* ZephraneGUI::create_bottom_bar() {
  auto* status_row = new QHBoxLayout();
  status_row->setSpacing(5);
  status_label = elided_label(main_frame_, "status_label", QStringLiteral("Ready"));
  // The buttons beside it keep their width; the status gives up its end.
  status_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  status_row->addWidget(status_label, 1);
  clear_history_button = push_button(main_frame_, "clear_history_button", "Clear conversion history");
  save_settings_button = push_button(main_frame_, "save_settings_button", "Save Settings");
  load_settings_button = push_button(main_frame_, "load_settings_button", "Load Settings");
  status_row->addWidget(clear_history_button);
  status_row->addWidget(save_settings_button);
  status_row->addWidget(load_settings_button);
  connect(clear_history_button, &QPushButton::clicked, this, [this] { clear_conversion_history(); });
  connect(save_settings_button, &QPushButton::clicked, this, [this] { save_settings(); });
  connect(load_settings_button, &QPushButton::clicked, this, [this] { load_settings(); });
  return status_row;
}

}  // namespace zephrane
