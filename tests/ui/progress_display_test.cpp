// The progress pump, the file table and the totals line.
#include <QAbstractItemModelTester>
#include <QLabel>
#include <QProgressBar>

#include "ui/file_table_model.h"
#include "ui_fixture.h"

namespace zephrane::testing {
namespace {

using PumpTest = GuiTest;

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
  EXPECT_EQ(queue.size(), 3u);
  EXPECT_EQ(w.overall_status_label->text(), QStringLiteral("No files scanned"));

  w.update_progress_from_queue();
  EXPECT_EQ(w.overall_progress->value(), 60);
  EXPECT_EQ(w.overall_status_label->text(), QStringLiteral("after"));
  EXPECT_EQ(w.file_progress->value(), 30);
  EXPECT_EQ(queue.size(), 1u);

  w.update_progress_from_queue();
  EXPECT_EQ(w.file_status_label->text(), QStringLiteral("a.mp4 - 45% | ETA: 01:01:01"));
}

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

TEST_F(PumpTest, TreeAndStatsMessagesRedrawFromTheList) {
  ZephraneGUI& w = open_window();
  w.state()->files.replace({file("/v/a.mp4", ConversionStatus::COMPLETED, 4096, 1024),
                            file("/v/b.mp4", ConversionStatus::PROCESSING, 100)});
  w.state()->progress_queue.push(FileTreeMsg{});
  EXPECT_EQ(w.file_model()->rowCount(), 0);
  w.update_progress_from_queue();
  EXPECT_EQ(w.file_model()->rowCount(), 2);
  EXPECT_EQ(w.stats_label->text(), QStringLiteral("Total: 0 | Encoded: 0 | Skipped: 0 | Failed: 0 | Space Saved: 0 MB"));
  w.state()->progress_queue.push(StatsMsg{});
  w.update_progress_from_queue();
  EXPECT_EQ(w.stats_label->text(),
            QStringLiteral("Total: 2 | Encoded: 1 | Skipped: 0 | Failed: 0 | Space Saved: 3.00 KB"));
}

TEST_F(PumpTest, ThePumpRunsByItselfEveryFiftyMilliseconds) {
  ZephraneGUI& w = open_window();
  w.state()->progress_queue.push(OverallProgressMsg{75, "by itself"});
  ASSERT_TRUE(wait_until([&] { return w.overall_progress->value() == 75; }));
  EXPECT_EQ(w.overall_status_label->text(), QStringLiteral("by itself"));
}

TEST_F(PumpTest, TotalsCountEachStatusAndANegativeSavingShowsInBytes) {
  ZephraneGUI& w = open_window();
  w.state()->files.replace({
      file("/v/grew.mp4", ConversionStatus::COMPLETED, 1000, 3048),  // 2048 bytes larger
      file("/v/no_output.mp4", ConversionStatus::COMPLETED, 5000, 0),  // not counted in the saving
      file("/v/s.mp4", ConversionStatus::SKIPPED, 10),
      file("/v/f1.mp4", ConversionStatus::FAILED, 10),
      file("/v/f2.mp4", ConversionStatus::FAILED, 10),
      file("/v/p.mp4", ConversionStatus::PENDING, 10),
      file("/v/r.mp4", ConversionStatus::PROCESSING, 10),
  });
  w.update_statistics();
  EXPECT_EQ(w.stats_label->text(),
            QStringLiteral("Total: 7 | Encoded: 2 | Skipped: 1 | Failed: 2 | Space Saved: -2048.00 B"));
}

class TableTest : public GuiTest {};

TEST_F(TableTest, RowsShowNameStatusSizesTimeAndAShortenedError) {
  ZephraneGUI& w = open_window();
  const std::string long_error(120, 'e');
  // 60 two-byte characters: the column shows 50 of them, never half of one.
  std::string accented;
  for (int i = 0; i < 60; ++i) accented += "\xC3\xA9";
  FileInfo done = file("/v/sub/done.mp4", ConversionStatus::COMPLETED, 1536, 1048576);
  done.encode_time = 3661.5;
  w.state()->files.replace({done, file("/v/failed.avi", ConversionStatus::FAILED, 10, 0, long_error),
                            file("/v/\xC3\xA9t\xC3\xA9.mkv", ConversionStatus::FAILED, 0, 0, accented)});
  w.update_file_tree();

  FileTableModel* m = w.file_model();
  auto text = [m](int row, int column) { return m->index(row, column).data().toString(); };
  EXPECT_EQ(text(0, FileTableModel::FileColumn), QStringLiteral("done.mp4"));
  EXPECT_EQ(text(0, FileTableModel::StatusColumn), QStringLiteral("Completed"));
  EXPECT_EQ(text(0, FileTableModel::OriginalSizeColumn), QStringLiteral("1.50 KB"));
  EXPECT_EQ(text(0, FileTableModel::NewSizeColumn), QStringLiteral("1.00 MB"));
  EXPECT_EQ(text(0, FileTableModel::TimeColumn), QStringLiteral("01:01:01"));
  EXPECT_EQ(text(0, FileTableModel::ErrorColumn), QString());

  EXPECT_EQ(text(1, FileTableModel::NewSizeColumn), QStringLiteral("-"));
  EXPECT_EQ(text(1, FileTableModel::TimeColumn), QStringLiteral("00:00:00"));
  EXPECT_EQ(text(1, FileTableModel::ErrorColumn), QString(50, QLatin1Char('e')));

  EXPECT_EQ(text(2, FileTableModel::FileColumn), QString::fromUtf8("\xC3\xA9t\xC3\xA9.mkv"));
  EXPECT_EQ(text(2, FileTableModel::ErrorColumn), QString(50, QChar(0xE9)));
}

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

TEST_F(TableTest, TheModelPassesQtsModelTesterThroughResets) {
  FileTableModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  std::vector<FileInfo> files;
  for (int i = 0; i < 50; ++i) files.push_back(file("/v/" + std::to_string(i) + ".mp4", ConversionStatus::PENDING, i));
  model.reset(files, THEME_LIGHT);
  EXPECT_EQ(model.rowCount(), 50);
  model.reset({}, THEME_DARK);
  EXPECT_EQ(model.rowCount(), 0);
  model.reset(files, THEME_DARK);
  EXPECT_EQ(model.rowCount(), 50);
  EXPECT_EQ(model.columnCount(), 6);
  EXPECT_FALSE(model.index(50, 0).isValid());
  EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
}

}  // namespace
}  // namespace zephrane::testing
