// The progress pump, the file table and the totals line.
#include <QAbstractItemModelTester>
#include <utility>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <QItemSelectionModel>
#include <QCheckBox>

#include "ui/file_table_model.h"
#include "ui_fixture.h"

namespace zephrane::testing {
namespace {

using PumpTest = GuiTest;

// Builds a record from the fields that the table and the totals read. The encode time is not a
// parameter: a test that needs one sets it on the result.
FileInfo file(std::string path, ConversionStatus status, std::int64_t original = 0, std::int64_t new_size = 0,
              std::string error = {}) {
  FileInfo info;
  info.path = std::move(path);
  info.status = status;
  info.original_size = original;
  info.new_size = new_size;
  info.error_message = std::move(error);
  return info;
}

// Each run takes at most ten messages, so the queue goes 25, 15, 5, 0. Every message carries its
// own number as the percentage, and the bar therefore names the last one applied: 10, 20, then 25.
// The pump is called directly and no events are processed in between, which keeps its timer out of
// the counts.
TEST_F(PumpTest, TwentyFiveMessagesAreAppliedOverThreeRuns) {
  ZephraneGUI& w = open_window();
  ProgressQueue& queue = w.state()->progress_queue;
  for (int i = 1; i <= 25; ++i) queue.push(FileProgressMsg{i, "clip.mp4", 0.0});

  w.update_progress_from_queue();
  EXPECT_EQ(queue.size(), 15u);
  EXPECT_EQ(w.file_progress->value(), 10);
  w.update_progress_from_queue();
  EXPECT_EQ(queue.size(), 5u);
  EXPECT_EQ(w.file_progress->value(), 20);
  w.update_progress_from_queue();
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(w.file_progress->value(), 25);
  EXPECT_EQ(w.file_status_label->text(), QStringLiteral("clip.mp4 - 25% | ETA: 00:00:00"));
}

// The ten unknown messages use up the first run, so the eleventh stays queued and the overall bar
// does not move. If they were not counted, the first run would already show 50 and leave the queue
// empty.
TEST_F(PumpTest, UnknownKindsCountTowardTheTenAndDoNothing) {
  ZephraneGUI& w = open_window();
  ProgressQueue& queue = w.state()->progress_queue;
  for (int i = 0; i < 10; ++i) queue.push(UnknownMsg{"bogus"});
  queue.push(OverallProgressMsg{50, "half"});
  w.update_progress_from_queue();
  EXPECT_EQ(queue.size(), 1u);
  EXPECT_EQ(w.overall_progress->value(), 0);
  EXPECT_EQ(w.overall_status_label->text(), QStringLiteral("No files scanned"));
  w.update_progress_from_queue();
  EXPECT_EQ(w.overall_progress->value(), 50);
  EXPECT_EQ(w.overall_status_label->text(), QStringLiteral("half"));
}

// A bad message ends its run. The first run applies 30 and drops 130, the second applies the
// overall 60 and drops the negative ETA, and the third applies 45 with 3661 s, which is 01:01:01.
TEST_F(PumpTest, AMalformedMessageIsDroppedAndTheRestWaitForTheNextRun) {
  ZephraneGUI& w = open_window();
  ProgressQueue& queue = w.state()->progress_queue;
  queue.push(FileProgressMsg{30, "a.mp4", 5.0});
  queue.push(FileProgressMsg{130, "a.mp4", 5.0});  // beyond 100
  queue.push(OverallProgressMsg{60, "after"});
  queue.push(FileProgressMsg{40, "a.mp4", -1.0});  // negative eta
  queue.push(FileProgressMsg{45, "a.mp4", 3661.0});

  w.update_progress_from_queue();
  EXPECT_EQ(w.file_progress->value(), 30);
  EXPECT_EQ(w.file_status_label->text(), QStringLiteral("a.mp4 - 30% | ETA: 00:00:05"));
  // Five less the applied and the dropped one: the bad message has left the queue and is not tried
  // again, so it cannot block the ones behind it.
  EXPECT_EQ(queue.size(), 3u);
  EXPECT_EQ(w.overall_status_label->text(), QStringLiteral("No files scanned"));

  w.update_progress_from_queue();
  EXPECT_EQ(w.overall_progress->value(), 60);
  EXPECT_EQ(w.overall_status_label->text(), QStringLiteral("after"));
  // 40 would be a valid percentage, but the negative ETA rejects the message as a whole, so the
  // bar keeps 30.
  EXPECT_EQ(w.file_progress->value(), 30);
  EXPECT_EQ(queue.size(), 1u);

  w.update_progress_from_queue();
  EXPECT_EQ(w.file_status_label->text(), QStringLiteral("a.mp4 - 45% | ETA: 01:01:01"));
}

// A name is shown as it is, also where it looks like a place for a value.
TEST_F(PumpTest, TheCurrentFileTextShowsTheNameAsItIs) {
  ZephraneGUI& w = open_window();
  // Each name holds something that QString::arg() would take for a placeholder, such as %1, %L1 or
  // %99. Text built by chained arg() calls would put later values into the name. The last name
  // adds two-byte UTF-8 characters, and the ETA of 83 s reads 00:01:23 throughout.
  const std::pair<std::string, const char*> cases[] = {
      {"a%2Cb.mp4", "a%2Cb.mp4 - 50% | ETA: 00:01:23"},
      {"%1%2%3.mkv", "%1%2%3.mkv - 50% | ETA: 00:01:23"},
      {"%L1 %99 100%.avi", "%L1 %99 100%.avi - 50% | ETA: 00:01:23"},
      {"\xC3\xA9t\xC3\xA9 %3.mov", "\xC3\xA9t\xC3\xA9 %3.mov - 50% | ETA: 00:01:23"},
  };
  for (const auto& [name, expected] : cases) {
    w.state()->progress_queue.push(FileProgressMsg{50, name, 83.0});
    w.update_progress_from_queue();
    EXPECT_EQ(w.file_status_label->text().toStdString(), expected);
  }
}

// The first message puts a text into the label, so that there is something to clear. The empty
// name still moves the bar to 100, but leaves no "- 100% | ETA" remainder behind.
TEST_F(PumpTest, AnEmptyFileNameSetsTheBarAndClearsTheLabel) {
  ZephraneGUI& w = open_window();
  ProgressQueue& queue = w.state()->progress_queue;
  queue.push(FileProgressMsg{40, "b.mkv", 0.0});
  w.update_progress_from_queue();
  EXPECT_EQ(w.file_status_label->text(), QStringLiteral("b.mkv - 40% | ETA: 00:00:00"));
  queue.push(FileProgressMsg{100, "", 0.0});
  w.update_progress_from_queue();
  EXPECT_EQ(w.file_progress->value(), 100);
  EXPECT_EQ(w.file_status_label->text(), QString());
}

// These two messages carry no data: they tell the window to read the shared list again. Each
// refreshes its own part only, so after the tree message the table has two rows while the totals
// line still shows its start-up text.
TEST_F(PumpTest, TreeAndStatsMessagesRedrawFromTheList) {
  ZephraneGUI& w = open_window();
  w.state()->files.replace({file("/v/a.mp4", ConversionStatus::COMPLETED, 4096, 1024),
                            file("/v/b.mp4", ConversionStatus::PROCESSING, 100)});
  w.state()->progress_queue.push(FileTreeMsg{});
  // Replacing the list does not touch the table by itself; the rows appear when the message is
  // applied.
  EXPECT_EQ(w.file_model()->rowCount(), 0);
  w.update_progress_from_queue();
  EXPECT_EQ(w.file_model()->rowCount(), 2);
  EXPECT_EQ(w.stats_label->text(), QStringLiteral("Total: 0 | Encoded: 0 | Skipped: 0 | Failed: 0 | Space Saved: 0 MB"));
  w.state()->progress_queue.push(StatsMsg{});
  w.update_progress_from_queue();
  // 4096 - 1024 = 3072 bytes, or 3.00 KB. The file in progress counts in the total alone.
  EXPECT_EQ(w.stats_label->text(),
            QStringLiteral("Total: 2 | Encoded: 1 | Skipped: 0 | Failed: 0 | Space Saved: 3.00 KB"));
}

// Nothing calls the pump here, so only the window's own timer can apply the message while
// wait_until lets events run. What is checked is that it happens, not how long the interval is.
TEST_F(PumpTest, ThePumpRunsByItselfEveryFiftyMilliseconds) {
  ZephraneGUI& w = open_window();
  w.state()->progress_queue.push(OverallProgressMsg{75, "by itself"});
  ASSERT_TRUE(wait_until([&] { return w.overall_progress->value() == 75; }));
  EXPECT_EQ(w.overall_status_label->text(), QStringLiteral("by itself"));
}

TEST_F(PumpTest, TotalsCountEachStatusAndANegativeSavingShowsInBytes) {
  ZephraneGUI& w = open_window();
  w.state()->files.replace({
      // 1000 - 3048 = -2048. The next file has no new size; counting it would add 5000 and turn
      // the result into 2952.
      file("/v/grew.mp4", ConversionStatus::COMPLETED, 1000, 3048),  // 2048 bytes larger
      file("/v/no_output.mp4", ConversionStatus::COMPLETED, 5000, 0),  // not counted in the saving
      file("/v/s.mp4", ConversionStatus::SKIPPED, 10),
      file("/v/f1.mp4", ConversionStatus::FAILED, 10),
      file("/v/f2.mp4", ConversionStatus::FAILED, 10),
      file("/v/p.mp4", ConversionStatus::PENDING, 10),
      file("/v/r.mp4", ConversionStatus::PROCESSING, 10),
  });
  w.update_statistics();
  // The pending and the processing file appear in the total only: 2 + 1 + 2 is 5 of 7. A negative
  // saving is not scaled, so it reads -2048.00 B and not -2.00 KB.
  EXPECT_EQ(w.stats_label->text(),
            QStringLiteral("Total: 7 | Encoded: 2 | Skipped: 1 | Failed: 2 | Space Saved: -2048.00 B"));
}

class TableTest : public GuiTest {};

// One record for each kind of cell: a finished file with all values, a failure with an overlong
// error, text beyond ASCII, and text with percent signs.
TEST_F(TableTest, RowsShowNameStatusSizesTimeAndAShortenedError) {
  ZephraneGUI& w = open_window();
  const std::string long_error(120, 'e');
  // 60 two-byte characters: the column shows 50 of them, never half of one.
  std::string accented;
  // These are 120 bytes. A cut after 50 bytes would leave 25 characters, so the 50 expected below
  // show that characters are counted.
  for (int i = 0; i < 60; ++i) accented += "\xC3\xA9";
  FileInfo done = file("/v/sub/done.mp4", ConversionStatus::COMPLETED, 1536, 1048576);
  // One hour, one minute and 1.5 seconds; the column drops the fraction and shows 01:01:01.
  done.encode_time = 3661.5;
  w.state()->files.replace({done, file("/v/failed.avi", ConversionStatus::FAILED, 10, 0, long_error),
                            file("/v/\xC3\xA9t\xC3\xA9.mkv", ConversionStatus::FAILED, 0, 0, accented),
                            file("/v/a%2Cb %1.mp4", ConversionStatus::FAILED, 0, 0, "FFmpeg errors: %1 %2")});
  w.update_file_tree();

  FileTableModel* m = w.file_model();
  auto text = [m](int row, int column) { return m->index(row, column).data().toString(); };
  EXPECT_EQ(text(0, FileTableModel::FileColumn), QStringLiteral("done.mp4"));
  EXPECT_EQ(text(0, FileTableModel::StatusColumn), QStringLiteral("Completed"));
  EXPECT_EQ(text(0, FileTableModel::OriginalSizeColumn), QStringLiteral("1.50 KB"));
  EXPECT_EQ(text(0, FileTableModel::NewSizeColumn), QStringLiteral("1.00 MB"));
  EXPECT_EQ(text(0, FileTableModel::TimeColumn), QStringLiteral("01:01:01"));
  EXPECT_EQ(text(0, FileTableModel::ErrorColumn), QString());

  // A new size of 0 means that there is no output yet to measure, shown as a dash, whereas a
  // missing time is shown as zeros.
  EXPECT_EQ(text(1, FileTableModel::NewSizeColumn), QStringLiteral("-"));
  EXPECT_EQ(text(1, FileTableModel::TimeColumn), QStringLiteral("00:00:00"));
  EXPECT_EQ(text(1, FileTableModel::ErrorColumn), QString(50, QLatin1Char('e')));

  EXPECT_EQ(text(2, FileTableModel::FileColumn), QString::fromUtf8("\xC3\xA9t\xC3\xA9.mkv"));
  EXPECT_EQ(text(2, FileTableModel::ErrorColumn), QString(50, QChar(0xE9)));

  EXPECT_EQ(text(3, FileTableModel::FileColumn), QStringLiteral("a%2Cb %1.mp4"));
  EXPECT_EQ(text(3, FileTableModel::ErrorColumn), QStringLiteral("FFmpeg errors: %1 %2"));
}

// The rows stand in the order of the expected colours, and pending files use the palette's
// ordinary text colour. Every column is checked, since the colour belongs to the row and not just
// to its status cell.
TEST_F(TableTest, EachStatusHasItsColourFromThePaletteOfTheRedraw) {
  ZephraneGUI& w = open_window();
  w.state()->files.replace({file("/v/a", ConversionStatus::PENDING), file("/v/b", ConversionStatus::PROCESSING),
                            file("/v/c", ConversionStatus::COMPLETED), file("/v/d", ConversionStatus::SKIPPED),
                            file("/v/e", ConversionStatus::FAILED)});
  const std::string_view expected[] = {THEME_LIGHT.fg, THEME_LIGHT.accent, THEME_LIGHT.success, THEME_LIGHT.warning,
                                       THEME_LIGHT.error};
  w.update_file_tree();
  for (int row = 0; row < 5; ++row) {
    for (int column = 0; column < FileTableModel::ColumnCount; ++column) {
      EXPECT_EQ(w.file_model()->index(row, column).data(Qt::ForegroundRole).value<QColor>(), colour(expected[row]))
          << row << "," << column;
    }
  }
}

TEST_F(TableTest, TheModelPassesQtsModelTesterThroughResetsAndRedrawsInPlace) {
  FileTableModel model;
  // Attached before the first redraw, so that it watches each reset and change from the start. In
  // Fatal mode a breach of the model contract ends the program instead of logging a warning.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
  // dataChanged carries the top left and the bottom right index as its first two arguments. The
  // spy keeps every signal, so `which` picks one by its order, counted from 0.
  auto changed_rows = [&changes](qsizetype which) {
    return std::pair(changes[which][0].value<QModelIndex>().row(), changes[which][1].value<QModelIndex>().row());
  };
  std::vector<FileInfo> files;
  for (int i = 0; i < 50; ++i) files.push_back(file("/v/" + std::to_string(i) + ".mp4", ConversionStatus::PENDING, i));
  FileList list;
  list.replace(files);
  // Going from 0 to 50 rows changes the row count, which the model announces as a reset. Redraws
  // with an unchanged count have to use dataChanged instead.
  model.redraw(list, THEME_LIGHT);
  EXPECT_EQ(model.rowCount(), 50);
  EXPECT_EQ(resets.size(), 1);

  // Nothing changed: nothing to report.
  model.redraw(list, THEME_LIGHT);
  EXPECT_EQ(changes.size(), 0);

  // Two records changed: the rows between them change in place, every column.
  list.update(12, [](FileInfo& f) { f.status = ConversionStatus::PROCESSING; });
  list.update(14, [](FileInfo& f) {
    f.status = ConversionStatus::FAILED;
    f.error_message = "a longer message than the row held before";
  });
  model.redraw(list, THEME_LIGHT);
  EXPECT_EQ(resets.size(), 1);
  ASSERT_EQ(changes.size(), 1);
  // One range from the first to the last changed row, so row 13 is included although its record is
  // the same.
  EXPECT_EQ(changed_rows(0), std::pair(12, 14));
  EXPECT_EQ(changes[0][1].value<QModelIndex>().column(), FileTableModel::ColumnCount - 1);
  EXPECT_EQ(model.index(14, FileTableModel::ErrorColumn).data().toString(),
            QStringLiteral("a longer message than the row held before"));
  EXPECT_EQ(model.index(12, 0).data(Qt::ForegroundRole).value<QColor>(), colour(THEME_LIGHT.accent));

  // Another palette recolours every row, though no record changed.
  model.redraw(list, THEME_DARK);
  // The colours depend on the palette, so the model has to compare the palette as well as the
  // records; otherwise this redraw would report nothing and leave the old colours on screen.
  ASSERT_EQ(changes.size(), 2);
  EXPECT_EQ(changed_rows(1), std::pair(0, 49));
  EXPECT_EQ(model.index(14, 0).data(Qt::ForegroundRole).value<QColor>(), colour(THEME_DARK.error));
  EXPECT_EQ(model.index(0, 0).data(Qt::ForegroundRole).value<QColor>(), colour(THEME_DARK.fg));

  // A new list of the same length (a rescan) replaces every row in place.
  for (FileInfo& f : files) f.path += ".renamed";
  // The vector never saw the updates made through the list, so its records are all pending, and
  // row 14 loses its failure along with its old name.
  list.replace(files);
  model.redraw(list, THEME_DARK);
  EXPECT_EQ(resets.size(), 1);
  ASSERT_EQ(changes.size(), 3);
  EXPECT_EQ(changed_rows(2), std::pair(0, 49));
  EXPECT_EQ(model.index(49, FileTableModel::FileColumn).data().toString(), QStringLiteral("49.mp4.renamed"));
  EXPECT_EQ(model.index(14, FileTableModel::StatusColumn).data().toString(), QStringLiteral("Pending"));

  // From 50 rows to none and back again: two more changes of the row count, so two more resets.
  list.replace({});
  model.redraw(list, THEME_DARK);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(resets.size(), 2);
  list.replace(files);
  model.redraw(list, THEME_DARK);
  EXPECT_EQ(model.rowCount(), 50);
  EXPECT_EQ(resets.size(), 3);
  EXPECT_EQ(model.columnCount(), 6);
  EXPECT_FALSE(model.index(50, 0).isValid());
  // A row has no children. A tree view asks for this, and any other answer would give the rows
  // branches of their own.
  EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
}

// During a batch every redraw has as many rows as the last: it must still
// show the records and colours of the moment and let go of the selection.
TEST_F(TableTest, ARedrawWithTheSameRowCountShowsTheNewRecordsAndClearsTheSelection) {
  ZephraneGUI& w = open_window();
  w.resize(1000, 900);
  w.show();
  // The click below needs the rectangle of a row, which exists only once the view has been shown
  // and laid out.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.state()->files.replace({file("/v/a.mp4", ConversionStatus::PENDING, 2048),
                            file("/v/b.mp4", ConversionStatus::PENDING, 4096),
                            file("/v/c.mp4", ConversionStatus::PENDING, 8192)});
  w.update_file_tree();
  FileTableModel* m = w.file_model();
  const QRect second = w.file_tree->visualRect(m->index(1, FileTableModel::FileColumn));
  ASSERT_FALSE(second.isEmpty());
  // visualRect() answers in the coordinates of the viewport, so the click has to go there and not
  // to the tree widget around it.
  QTest::mouseClick(w.file_tree->viewport(), Qt::LeftButton, {}, second.center());
  ASSERT_TRUE(w.file_tree->selectionModel()->isRowSelected(1, {}));

  w.state()->files.update(1, [](FileInfo& f) {
    f.status = ConversionStatus::FAILED;
    f.error_message = std::string(80, 'x');
  });
  w.state()->files.update(2, [](FileInfo& f) {
    f.status = ConversionStatus::COMPLETED;
    f.new_size = 1024;
    f.encode_time = 75.0;
  });
  QTest::mouseClick(w.dark_mode_check, Qt::LeftButton);
  // Created after the click on the dark mode box, so that it counts resets from the explicit
  // redraw alone.
  QSignalSpy resets(m, &QAbstractItemModel::modelReset);
  w.update_file_tree();

  EXPECT_EQ(resets.size(), 0);
  EXPECT_EQ(m->rowCount(), 3);
  // A model reset would drop the selection by itself, but dataChanged does not. With no reset
  // here, the selection has to be cleared as a step of its own.
  EXPECT_FALSE(w.file_tree->selectionModel()->hasSelection());
  auto text = [m](int row, int column) { return m->index(row, column).data().toString(); };
  EXPECT_EQ(text(1, FileTableModel::StatusColumn), QStringLiteral("Failed"));
  EXPECT_EQ(text(1, FileTableModel::ErrorColumn), QString(50, QLatin1Char('x')));
  EXPECT_EQ(text(2, FileTableModel::StatusColumn), QStringLiteral("Completed"));
  EXPECT_EQ(text(2, FileTableModel::NewSizeColumn), QStringLiteral("1.00 KB"));
  EXPECT_EQ(text(2, FileTableModel::TimeColumn), QStringLiteral("00:01:15"));
  auto row_colour = [m](int row) { return m->index(row, FileTableModel::FileColumn).data(Qt::ForegroundRole).value<QColor>(); };
  EXPECT_EQ(row_colour(0), colour(THEME_DARK.fg));
  EXPECT_EQ(row_colour(1), colour(THEME_DARK.error));
  EXPECT_EQ(row_colour(2), colour(THEME_DARK.success));

  // What the view paints is the new record, in its new colour.
  const QModelIndex status = m->index(1, FileTableModel::StatusColumn);
  const QImage image = render(w.file_tree->viewport());
  // Painted text blends into the background at its edges, so the colour is compared within a
  // tolerance and not for equality.
  EXPECT_TRUE(close_to(strongest_pixel(image, w.file_tree->visualRect(status), colour(THEME_DARK.entry_bg)),
                       colour(THEME_DARK.error), 24));
}

}  // namespace
}  // namespace zephrane::testing
