// The window as it opens, and the small behaviours of its own controls.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QApplication>
#include <thread>
#include <QTreeView>
#include <QHeaderView>
#include <QGroupBox>
#include <QScrollBar>
#include <QFontInfo>
#include <QScrollArea>
#include <QSplitter>
#include <QTextBlock>
#include <QTextCursor>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QToolTip>
#include <QStyle>
#include <QHelpEvent>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "process/process.h"
#include "ui/elided_label.h"
#include "ui/file_table_model.h"
#include "ui_fixture.h"

namespace zephrane::testing {
namespace {

// The window's widths and heights are laid out for Segoe UI 9, which every
// Windows desktop has. Where it is missing (Wine has no Segoe UI) a wider and
// taller face stands in, and a measure of the layout would say nothing about
// the window on Windows: the face that stands in, or nothing.
std::optional<std::string> stand_in_for_segoe_ui(const QWidget& w) {
#ifdef _WIN32
  const QString family = QFontInfo(w.font()).family();
  if (family != QStringLiteral("Segoe UI")) return family.toStdString();
#else
  (void)w;
#endif
  return std::nullopt;
}

using WindowTest = GuiTest;

TEST_F(WindowTest, OpensWithTitleSizeAndEveryDefaultWhenNoSettingsFileExists) {
  ZephraneGUI& w = open_window();
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Zephrane - H.265/MKV Converter"));
  EXPECT_EQ(w.size(), QSize(1000, 700));
  EXPECT_EQ(w.minimumSize(), QSize(800, 600));

  EXPECT_EQ(w.source_path_var(), "");
  EXPECT_EQ(w.codec_var(), "hevc_nvenc");
  EXPECT_EQ(w.cq_var(), 24);
  EXPECT_EQ(w.cq_label->text(), QStringLiteral("CQ: 24"));
  EXPECT_EQ(w.preset_var(), "slow");
  EXPECT_EQ(w.audio_codec_var(), "copy");
  EXPECT_FALSE(w.dry_run_var());
  EXPECT_TRUE(w.delete_original_var());
  EXPECT_FALSE(w.reencode_h265_var());
  EXPECT_FALSE(w.dark_mode_var());
  EXPECT_TRUE(w.skip_already_converted_var());

  // The lists hold exactly their entries, in order.
  auto entries = [](QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
  };
  EXPECT_EQ(entries(w.codec_combo), (QStringList{QStringLiteral("hevc_nvenc"), QStringLiteral("hevc_qsv"),
                                                 QStringLiteral("hevc_amf"), QStringLiteral("libx265")}));
  EXPECT_EQ(entries(w.preset_combo), (QStringList{QStringLiteral("fast"), QStringLiteral("medium"),
                                                  QStringLiteral("slow"), QStringLiteral("slower"),
                                                  QStringLiteral("veryslow")}));
  EXPECT_EQ(entries(w.audio_combo), (QStringList{QStringLiteral("copy"), QStringLiteral("aac"),
                                                 QStringLiteral("ac3"), QStringLiteral("opus")}));
  EXPECT_FALSE(w.codec_combo->isEditable());

  // The worker's copy of the controls starts equal to them.
  const ControlValues copy = w.state()->controls.get();
  EXPECT_EQ(copy, ControlValues{});

  EXPECT_EQ(w.overall_status_label->text(), QStringLiteral("No files scanned"));
  EXPECT_EQ(w.file_status_label->text(), QString());
  EXPECT_EQ(w.stats_label->text(), QStringLiteral("Total: 0 | Encoded: 0 | Skipped: 0 | Failed: 0 | Space Saved: 0 MB"));
  EXPECT_TRUE(w.stats_label->font().bold());
  EXPECT_EQ(w.stats_label->font().pointSize(), 9);
  EXPECT_EQ(w.overall_progress->value(), 0);
  EXPECT_EQ(w.file_progress->value(), 0);
  EXPECT_EQ(w.status_label->text(), QStringLiteral("Ready - FFmpeg detected"));
  EXPECT_TRUE(dialogs_.shown.empty());
}

// The height a widget cannot do without: the one it was given, or else the
// one its style asks for; for a wrapped text, its lines at its width.
int least_height(const QWidget* widget) {
  const auto* label = qobject_cast<const QLabel*>(widget);
  if (label != nullptr && label->wordWrap()) return label->heightForWidth(label->width());
  if (widget->minimumHeight() > 0) return widget->minimumHeight();
  return std::min(widget->minimumSizeHint().height(), widget->maximumHeight());
}

// The visible widgets placed directly in `container` each get their least
// height, stay inside it and cover none of the others; the same inside each
// group box and the scrolled rows.
void expect_no_overlap(QWidget* container) {
  std::vector<QWidget*> children;
  for (QWidget* child : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isVisible() && !child->isWindow()) children.push_back(child);
  }
  EXPECT_FALSE(children.empty()) << container->objectName().toStdString();
  for (std::size_t i = 0; i < children.size(); ++i) {
    QWidget* child = children[i];
    const std::string name = child->metaObject()->className() + std::string(" ") + child->objectName().toStdString() +
                             " in " + container->objectName().toStdString();
    EXPECT_GE(child->height(), least_height(child)) << name;
    EXPECT_TRUE(container->rect().contains(child->geometry())) << name;
    for (std::size_t j = i + 1; j < children.size(); ++j) {
      EXPECT_FALSE(child->geometry().intersects(children[j]->geometry()))
          << name << " and " << children[j]->metaObject()->className() << " " << children[j]->objectName().toStdString();
    }
    if (auto* scroller = qobject_cast<QScrollArea*>(child)) {
      expect_no_overlap(scroller->widget());
    } else if (qobject_cast<QGroupBox*>(child) != nullptr || qobject_cast<QSplitter*>(child) != nullptr) {
      expect_no_overlap(child);
    }
  }
}

// `count` files "clip {n}.mp4" in the table.
void list_clips(ZephraneGUI& w, std::size_t count) {
  std::vector<FileInfo> files(count);
  for (std::size_t i = 0; i < files.size(); ++i) files[i].path = "/v/clip " + std::to_string(i) + ".mp4";
  w.state()->files.replace(files);
  w.update_file_tree();
}

TEST_F(WindowTest, NothingOverlapsAndTheTableShowsRowsAtTheDefaultSize) {
  ZephraneGUI& w = open_window();
  list_clips(w, 5);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  auto* scroller = w.centralWidget()->findChild<QScrollArea*>();
  ASSERT_NE(scroller, nullptr);

  for (const QSize size : {QSize(1000, 700), QSize(800, 600), QSize(1000, 900)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    w.resize(size);
    QApplication::processEvents();
    ASSERT_EQ(w.size(), size);
    expect_no_overlap(w.centralWidget());
    // The status line stays in sight at any size.
    EXPECT_TRUE(w.centralWidget()->rect().contains(w.status_label->geometry()));
    EXPECT_LE(w.load_settings_button->geometry().bottom(), w.centralWidget()->height());

    // Three whole rows in the table; from the default size up, in sight
    // without scrolling. The smallest window scrolls to them.
    const QRect third = w.file_tree->visualRect(w.file_model()->index(2, FileTableModel::FileColumn));
    EXPECT_GE(third.top(), 0);
    EXPECT_LE(third.bottom(), w.file_tree->viewport()->height());
    if (size.height() >= 700) {
      const QPoint third_in_window = w.file_tree->viewport()->mapTo(scroller->viewport(), third.bottomLeft());
      EXPECT_LE(third_in_window.y(), scroller->viewport()->height());
    }
    // Two lines of log.
    const int log_room =
        w.log_text->viewport()->height() - static_cast<int>(2 * w.log_text->document()->documentMargin());
    EXPECT_GE(log_room, 2 * w.log_text->fontMetrics().lineSpacing());
  }
  // With room enough, nothing scrolls, and a taller window makes both the
  // table and the log taller.
  EXPECT_FALSE(scroller->verticalScrollBar()->isVisible());
  const int table_tall = w.file_tree->height(), log_tall = w.log_text->height();
  w.resize(1000, 700);
  QApplication::processEvents();
  EXPECT_GT(table_tall, w.file_tree->height());
  EXPECT_GT(log_tall, w.log_text->height());
}

// Rows of the table whose whole height is in sight.
int visible_table_rows(const ZephraneGUI& w) {
  int rows = 0;
  const int bottom = w.file_tree->viewport()->height();
  for (int row = 0; row < w.file_model()->rowCount(); ++row) {
    const QRect rect = w.file_tree->visualRect(w.file_model()->index(row, FileTableModel::FileColumn));
    if (rect.top() >= 0 && rect.bottom() < bottom) ++rows;
  }
  return rows;
}

// Lines of the log panel whose whole height is in sight.
int visible_log_lines(const ZephraneGUI& w) {
  int lines = 0;
  const int bottom = w.log_text->viewport()->height();
  for (QTextBlock block = w.log_text->document()->begin(); block.isValid(); block = block.next()) {
    const QRect rect = w.log_text->cursorRect(QTextCursor(block));
    if (rect.top() >= 0 && rect.bottom() < bottom) ++lines;
  }
  return lines;
}

// The files come first: at the default size the table shows 8 rows and the
// log 4 lines, with every row of the window in sight and nothing scrolled.
TEST_F(WindowTest, TheDefaultSizeShowsEightTableRowsAndFourLogLines) {
  ZephraneGUI& w = open_window();
  if (const auto face = stand_in_for_segoe_ui(w)) GTEST_SKIP() << "no Segoe UI here: " << *face << " stands in";
  list_clips(w, 30);
  for (int i = 0; i < 30; ++i) w._log_to_gui("2024-05-01 14:03:07 - line " + std::to_string(i));
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QApplication::processEvents();
  ASSERT_EQ(w.size(), QSize(1000, 700));

  auto* scroller = w.centralWidget()->findChild<QScrollArea*>();
  ASSERT_NE(scroller, nullptr);
  EXPECT_EQ(scroller->verticalScrollBar()->maximum(), 0);
  const int rows = visible_table_rows(w);
  const int lines = visible_log_lines(w);
  RecordProperty("table_rows", rows);
  RecordProperty("log_lines", lines);
  EXPECT_GE(rows, 8);
  EXPECT_GE(lines, 4);
  // Every control and text of the window is in sight: inside the central
  // widget and not scrolled away.
  for (QWidget* widget : w.centralWidget()->findChildren<QWidget*>()) {
    if (!widget->isVisible() || qobject_cast<QScrollBar*>(widget) != nullptr) continue;
    if (widget->parentWidget() != nullptr && qobject_cast<QAbstractScrollArea*>(widget->parentWidget()->parentWidget())) {
      continue;  // the insides of the table and the log
    }
    const QRect in_window(widget->mapTo(w.centralWidget(), QPoint(0, 0)), widget->size());
    EXPECT_TRUE(w.centralWidget()->rect().contains(in_window))
        << widget->metaObject()->className() << " " << widget->objectName().toStdString();
  }
}

// The line between the table and the log moves where the user drags it, but
// neither gives up its least rows or lines.
TEST_F(WindowTest, TheUserDragsTheLineBetweenTableAndLog) {
  ZephraneGUI& w = open_window();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  auto* splitter = w.centralWidget()->findChild<QSplitter*>();
  ASSERT_NE(splitter, nullptr);
  ASSERT_EQ(splitter->count(), 2);
  EXPECT_TRUE(splitter->widget(0)->isAncestorOf(w.file_tree));
  EXPECT_TRUE(splitter->widget(1)->isAncestorOf(w.log_text));
  QSplitterHandle* handle = splitter->handle(1);

  auto drag = [&](int dy) {
    const QPoint start = handle->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, start, handle->mapToGlobal(start), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(handle, &press);
    const QPoint end = start + QPoint(0, dy);
    QMouseEvent move(QEvent::MouseMove, end, handle->mapToGlobal(end), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, end, handle->mapToGlobal(end), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(handle, &release);
    QApplication::processEvents();
  };
  const int table_before = w.file_tree->height();
  const int log_before = w.log_text->height();
  drag(-40);
  EXPECT_LT(w.file_tree->height(), table_before);
  EXPECT_GT(w.log_text->height(), log_before);

  drag(-1000);
  EXPECT_EQ(w.file_tree->height(), w.file_tree->minimumHeight());
  drag(2000);
  EXPECT_EQ(w.log_text->height(), w.log_text->minimumHeight());
  EXPECT_GE(w.log_text->viewport()->height(), 2 * w.log_text->fontMetrics().lineSpacing());
}

TEST_F(WindowTest, BatchButtonsAreDisabledAndTheOthersEnabledAtStart) {
  ZephraneGUI& w = open_window();
  EXPECT_TRUE(w.scan_button->isEnabled());
  EXPECT_FALSE(w.start_button->isEnabled());
  EXPECT_FALSE(w.pause_button->isEnabled());
  EXPECT_FALSE(w.stop_button->isEnabled());
  EXPECT_EQ(w.pause_button->text(), QStringLiteral("Pause"));
  for (QPushButton* always : {w.browse_button, w.clear_history_button, w.save_settings_button, w.load_settings_button}) {
    EXPECT_TRUE(always->isEnabled()) << always->text().toStdString();
  }
  EXPECT_EQ(w.clear_history_button->text(), QStringLiteral("Clear conversion history"));
  EXPECT_EQ(w.save_settings_button->text(), QStringLiteral("Save Settings"));
  EXPECT_EQ(w.load_settings_button->text(), QStringLiteral("Load Settings"));
}

TEST_F(WindowTest, TableHasItsSixHeadingsAndNoColumnSizedFromItsRows) {
  ZephraneGUI& w = open_window();
  const QStringList names{QStringLiteral("File"), QStringLiteral("Status"), QStringLiteral("Original Size"),
                          QStringLiteral("New Size"), QStringLiteral("Time"), QStringLiteral("Error")};
  ASSERT_EQ(w.file_model()->columnCount(), 6);
  for (int column = 0; column < 6; ++column) {
    EXPECT_EQ(w.file_model()->headerData(column, Qt::Horizontal).toString(), names[column]);
    // Sizing a column to its contents measures every row at every redraw.
    EXPECT_NE(w.file_tree->header()->sectionResizeMode(column), QHeaderView::ResizeToContents) << column;
  }
  EXPECT_EQ(w.file_tree->columnWidth(FileTableModel::FileColumn), 300);
  EXPECT_FALSE(w.file_tree->rootIsDecorated());
  EXPECT_TRUE(w.file_tree->uniformRowHeights());
}

// The reason a file failed is what the user looks for in the table: at the
// window's size it is in sight without scrolling sideways, and each cell that
// may be cut off shows its whole text when the pointer rests on it.
TEST_F(WindowTest, TheErrorColumnTakesTheRoomLeftAndCutTextsShowWholeAsTooltips) {
  ZephraneGUI& w = open_window();
  if (const auto face = stand_in_for_segoe_ui(w)) GTEST_SKIP() << "no Segoe UI here: " << *face << " stands in";
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  ASSERT_EQ(w.size(), QSize(1000, 700));
  const std::string long_error =
      "Error setting option colorspace to value gbr. Error initializing output stream 0:0 -- Error while opening "
      "encoder for output stream #0:0 - maybe incorrect parameters such as bit_rate, rate, width or height";
  const std::string path = "/videos/holidays/2023/a rather long folder name/and a long file name as well.mp4";
  FileInfo failed;
  failed.path = path;
  failed.status = ConversionStatus::FAILED;
  failed.error_message = long_error;
  failed.original_size = static_cast<std::int64_t>(1023.99 * 1024 * 1024 * 1024);
  failed.encode_time = 99 * 3600 + 59 * 60 + 59;
  FileInfo processing;
  processing.path = "/videos/short.mkv";
  processing.status = ConversionStatus::PROCESSING;
  processing.new_size = static_cast<std::int64_t>(1023.99 * 1024 * 1024);
  w.state()->files.replace({failed, processing});
  w.update_file_tree();
  QApplication::processEvents();

  QHeaderView* header = w.file_tree->header();
  const int viewport = w.file_tree->viewport()->width();
  auto right_edge = [&](int column) { return header->sectionViewportPosition(column) + header->sectionSize(column); };
  EXPECT_EQ(w.file_tree->horizontalScrollBar()->maximum(), 0) << "nothing to scroll sideways to";
  EXPECT_EQ(right_edge(FileTableModel::ErrorColumn), viewport);
  // The columns between take what their widest texts need, no more, so the
  // room goes to the error: at this size, the 50 characters the column shows.
  FileTableModel* m = w.file_model();
  const QFontMetrics metrics(w.file_tree->font());
  // The room a cell keeps beside its text, which QCommonStyle also takes.
  const int margins = 2 * (w.file_tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, w.file_tree) + 1);
  for (int row = 0; row < 2; ++row) {
    for (int column = FileTableModel::StatusColumn; column <= FileTableModel::ErrorColumn; ++column) {
      const QString text = m->index(row, column).data().toString();
      EXPECT_GE(header->sectionSize(column), metrics.horizontalAdvance(text) + margins)
          << row << "," << text.toStdString();
    }
  }
  for (int column = FileTableModel::StatusColumn; column <= FileTableModel::TimeColumn; ++column) {
    EXPECT_LT(header->sectionSize(column), 150) << column;
  }

  // What the pointer shows, through the view as a user reaches it.
  auto tooltip_at = [&](int row, int column) {
    const QRect cell = w.file_tree->visualRect(m->index(row, column));
    EXPECT_FALSE(cell.isEmpty());
    QHelpEvent event(QEvent::ToolTip, cell.center(), w.file_tree->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(w.file_tree->viewport(), &event);
    const QString shown = QToolTip::isVisible() ? QToolTip::text() : QString();
    QToolTip::hideText();
    EXPECT_TRUE(wait_until([] { return !QToolTip::isVisible(); }));
    return shown.toStdString();
  };
  EXPECT_EQ(tooltip_at(0, FileTableModel::ErrorColumn), long_error);
  EXPECT_EQ(tooltip_at(0, FileTableModel::FileColumn), path);
  EXPECT_EQ(tooltip_at(1, FileTableModel::FileColumn), "/videos/short.mkv");
  EXPECT_EQ(tooltip_at(1, FileTableModel::ErrorColumn), "") << "no error, no tooltip";

  // A wider window widens the Error column alone; the rows never size one.
  std::vector<int> before;
  for (int column = 0; column < FileTableModel::ColumnCount; ++column) before.push_back(header->sectionSize(column));
  w.resize(1300, 700);
  QApplication::processEvents();
  EXPECT_EQ(header->sectionSize(FileTableModel::ErrorColumn),
            before[FileTableModel::ErrorColumn] + w.file_tree->viewport()->width() - viewport);
  EXPECT_EQ(right_edge(FileTableModel::ErrorColumn), w.file_tree->viewport()->width());
  for (int column = 0; column < FileTableModel::ErrorColumn; ++column) {
    EXPECT_EQ(header->sectionSize(column), before[column]) << column;
  }
}

TEST_F(WindowTest, ChoosingLibx265SetsMediumAndAnotherEncoderKeepsIt) {
  ZephraneGUI& w = open_window();
  // Arrow keys on a closed read-only list are a user's selection.
  QTest::keyClick(w.codec_combo, Qt::Key_End);
  ASSERT_EQ(w.codec_var(), "libx265");
  EXPECT_EQ(w.preset_var(), "medium");
  EXPECT_EQ(w.state()->controls.get().preset, "medium");

  QTest::keyClick(w.codec_combo, Qt::Key_Up);
  QTest::keyClick(w.codec_combo, Qt::Key_Up);
  ASSERT_EQ(w.codec_var(), "hevc_qsv");
  EXPECT_EQ(w.preset_var(), "medium");
  EXPECT_EQ(w.state()->controls.get().codec, "hevc_qsv");
}

TEST_F(WindowTest, TheProgramSettingLibx265LeavesThePreset) {
  ZephraneGUI& w = open_window();
  w.set_codec_var("libx265");
  EXPECT_EQ(w.codec_var(), "libx265");
  EXPECT_EQ(w.preset_var(), "slow");
}

TEST_F(WindowTest, SliderBetweenTwoValuesReadsTheLowerOne) {
  ZephraneGUI& w = open_window();
  w.cq_slider->setValue(3170);  // position 31.7
  EXPECT_EQ(w.cq_label->text(), QStringLiteral("CQ: 31"));
  EXPECT_EQ(w.cq_var(), 31);
  EXPECT_EQ(w.state()->controls.get().cq, 31);

  w.set_cq_var(18);
  EXPECT_EQ(w.cq_label->text(), QStringLiteral("CQ: 18"));
  w.cq_slider->setValue(w.cq_slider->maximum());
  EXPECT_EQ(w.cq_var(), 32);
  EXPECT_EQ(w.cq_label->text(), QStringLiteral("CQ: 32"));
}

TEST_F(WindowTest, BrowseTakesTheChosenFolderAndCancelKeepsThePath) {
  ZephraneGUI& w = open_window();
  w.set_source_path_var("/videos/old");
  dialogs_.folder_answers.push_back(std::nullopt);
  QTest::mouseClick(w.browse_button, Qt::LeftButton);
  EXPECT_EQ(dialogs_.folder_titles, std::vector<std::string>{"Select Source Directory"});
  EXPECT_EQ(w.source_path_var(), "/videos/old");

  dialogs_.folder_answers.push_back("/videos/new \xC3\xA9t\xC3\xA9");
  QTest::mouseClick(w.browse_button, Qt::LeftButton);
  EXPECT_EQ(w.source_path_var(), "/videos/new \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(w.state()->controls.get().source_path, "/videos/new \xC3\xA9t\xC3\xA9");
}

TEST_F(WindowTest, EveryControlChangeReachesTheWorkersCopy) {
  ZephraneGUI& w = open_window();
  QTest::keyClicks(w.source_entry, QStringLiteral("/typed"));
  w.dry_run_check->click();
  w.delete_original_check->click();
  w.reencode_h265_check->click();
  w.skip_already_converted_check->click();
  QTest::keyClick(w.audio_combo, Qt::Key_Down);
  const ControlValues copy = w.state()->controls.get();
  EXPECT_EQ(copy.source_path, "/typed");
  EXPECT_TRUE(copy.dry_run);
  EXPECT_FALSE(copy.delete_original);
  EXPECT_TRUE(copy.reencode_h265);
  EXPECT_FALSE(copy.skip_already_converted);
  EXPECT_EQ(copy.audio_codec, "aac");
}

TEST_F(WindowTest, AValueThatIsNoEntryIsShownUntilTheUserPicksAnEntry) {
  ZephraneGUI& w = open_window();
  w.set_preset_var("p7");
  EXPECT_EQ(w.preset_var(), "p7");
  EXPECT_EQ(w.preset_combo->currentText(), QStringLiteral("p7"));
  EXPECT_EQ(w.state()->controls.get().preset, "p7");

  QTest::keyClick(w.preset_combo, Qt::Key_Home);
  EXPECT_EQ(w.preset_var(), "fast");
  EXPECT_EQ(w.preset_combo->count(), 5);
}

TEST_F(WindowTest, MissingToolsShowTheErrorStateAndDialog) {
  ZephraneGUI& w = open_window(/*tools_present=*/false);
  EXPECT_EQ(w.status_label->text(), QStringLiteral("Error - FFmpeg not found in PATH"));
  EXPECT_EQ(w.status_label->palette().color(QPalette::WindowText), colour(THEME_LIGHT.error));
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0],
            (ShownDialog{"error", "FFmpeg Not Found",
                         "FFmpeg and ffprobe must be installed and in your PATH.\n"
                         "Download from: https://ffmpeg.org/download.html"}));
  // Nothing else is held back.
  EXPECT_TRUE(w.scan_button->isEnabled());
}

TEST_F(WindowTest, ToolsOlderThanTheOldestTestedAreRefusedAtTheCheckNotFileByFile) {
  tool_check_ = ToolCheck{true, "4.1.3", "4.1.3",
                          "ffmpeg 4.1.3 and ffprobe 4.1.3 are older than 4.2, the oldest version Zephrane is tested with"};
  ZephraneGUI& w = open_window();
  EXPECT_EQ(w.status_label->text(), QStringLiteral("Error - FFmpeg too old (ffmpeg 4.1.3, ffprobe 4.1.3)"));
  EXPECT_EQ(w.status_label->palette().color(QPalette::WindowText), colour(THEME_LIGHT.error));
  const ShownDialog refusal{"error", "FFmpeg Too Old",
                            "ffmpeg 4.1.3 and ffprobe 4.1.3 are older than 4.2, the oldest version Zephrane is tested "
                            "with.\nPut a newer FFmpeg in your PATH and start Zephrane again.\n"
                            "Download from: https://ffmpeg.org/download.html"};
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0], refusal);
  EXPECT_TRUE(wait_until([&] { return panel_has("FFmpeg too old: ffmpeg 4.1.3 and ffprobe 4.1.3 are older than 4.2, the oldest "
                                          "version Zephrane is tested with");
  }));

  // Start says it again and starts nothing, files or none.
  w.start_conversion();
  ASSERT_EQ(dialogs_.shown.size(), 2u);
  EXPECT_EQ(dialogs_.shown[1], refusal);
  EXPECT_FALSE(w.state()->is_converting);
  EXPECT_TRUE(w.scan_button->isEnabled());
}

TEST_F(WindowTest, TheStatusNamesTheVersionsAfterItsOwnWords) {
  tool_check_ = ToolCheck{true, "7.1.1-1+b1", "N-112233-gabcdef", ""};
  ZephraneGUI& w = open_window();
  EXPECT_EQ(w.status_label->text(), QStringLiteral("Ready - FFmpeg detected (ffmpeg 7.1.1-1+b1, ffprobe N-112233-gabcdef)"));
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_TRUE(wait_until([&] { return panel_has("FFmpeg detected: ffmpeg 7.1.1-1+b1, ffprobe N-112233-gabcdef"); }));
}

// A build named by its date says that date; a status longer than its place
// ends in "…" and its tooltip holds the whole of it.
TEST_F(WindowTest, TheStatusSaysABuildsDateAndElidesWhatDoesNotFit) {
  tool_check_ = ToolCheck{true, "4.2.1", "2023-02-13-git-2296078397-essentials_build-www.gyan.dev", ""};
  ZephraneGUI& w = open_window();
  w.show();
  const QString ready = QStringLiteral("Ready - FFmpeg detected (ffmpeg 4.2.1, ffprobe, a build of 2023-02-13)");
  EXPECT_EQ(w.status_label->text(), ready);
  EXPECT_TRUE(wait_until([&] { return panel_has("FFmpeg detected: ffmpeg 4.2.1, ffprobe, a build of 2023-02-13"); }));
  auto* status = dynamic_cast<ElidedLabel*>(w.status_label);
  ASSERT_NE(status, nullptr);
  (void)status->grab();  // drawn as the window would draw it
  // Whole where it fits, as at the default size with the usual fonts; Wine's
  // stand-in for Segoe UI is about twice as wide, and there it is cut.
  if (status->fontMetrics().horizontalAdvance(ready) <= status->contentsRect().width()) {
    EXPECT_EQ(status->shown_text(), ready);
    EXPECT_TRUE(status->toolTip().isEmpty());
  } else {
    EXPECT_TRUE(status->shown_text().endsWith(QChar(0x2026))) << status->shown_text().toStdString();
    EXPECT_EQ(status->toolTip(), ready);
  }

  // Far longer than the room beside the buttons: cut with "…", never wider
  // than its place, whole in the tooltip; text() keeps it all.
  const QString long_status = QStringLiteral("Ready - FFmpeg detected (ffmpeg N-") + QString(300, QLatin1Char('x')) +
                              QStringLiteral(", ffprobe N-") + QString(300, QLatin1Char('y')) + QLatin1Char(')');
  w.status_label->setText(long_status);
  QApplication::processEvents();
  (void)status->grab();
  EXPECT_EQ(w.status_label->text(), long_status);
  EXPECT_TRUE(status->shown_text().endsWith(QChar(0x2026))) << status->shown_text().toStdString();
  EXPECT_TRUE(status->shown_text().startsWith(QStringLiteral("Ready - FFmpeg")));
  EXPECT_EQ(status->toolTip(), long_status);
  EXPECT_LE(status->geometry().right(), w.clear_history_button->geometry().left());
  EXPECT_LE(w.width(), 1000);

  // The current file's label cuts in the middle: its progress stays in sight.
  auto* file_label = dynamic_cast<ElidedLabel*>(w.file_status_label);
  ASSERT_NE(file_label, nullptr);
  const QString file_text = QString(400, QLatin1Char('n')) + QStringLiteral(".mp4 - 42% | ETA: 00:01:00");
  w.file_status_label->setText(file_text);
  QApplication::processEvents();
  (void)file_label->grab();
  EXPECT_TRUE(file_label->shown_text().endsWith(QStringLiteral("42% | ETA: 00:01:00"))) << file_label->shown_text().toStdString();
  EXPECT_TRUE(file_label->shown_text().contains(QChar(0x2026)));
  EXPECT_EQ(file_label->toolTip(), file_text);
}

TEST_F(WindowTest, RealToolCheckFindsFfmpegOnThePath) {
  if (run_capture({"ffmpeg", "-version"}).exit_code != 0 || run_capture({"ffprobe", "-version"}).exit_code != 0) {
    GTEST_SKIP() << "ffmpeg or ffprobe is not on PATH";
  }
  ZephraneGUI& w = open_window(true, /*real_tool_check=*/true);
  const ToolCheck check = check_tools();
  EXPECT_EQ(w.status_label->text(),
            QString::fromStdString("Ready - FFmpeg detected (" + tool_versions_text(check) + ")"));
  EXPECT_TRUE(w.status_label->text().contains(QString::fromStdString("ffmpeg " + check.ffmpeg_version)));
  EXPECT_EQ(w.status_label->palette().color(QPalette::WindowText), colour(THEME_LIGHT.success));
  EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(WindowTest, ClosingTheWindowClearsTheRunFlagsAndCutsTheWorkerOff) {
  ZephraneGUI& w = open_window();
  w.show();
  const std::shared_ptr<EngineState> state = w.state();
  state->is_converting = true;
  state->is_paused = true;
  EXPECT_TRUE(w.close());
  EXPECT_FALSE(state->is_converting);
  EXPECT_FALSE(state->is_paused);
  window_.reset();

  // What a worker still running would do: log and end its batch. Neither may
  // reach the freed window (the sanitizer builds catch it if they do).
  std::thread worker([state] {
    state->log("after the window closed");
    state->on_finished.call();
  });
  worker.join();
  QApplication::processEvents();
  EXPECT_EQ(state.use_count(), 1);
}

}  // namespace
}  // namespace zephrane::testing
