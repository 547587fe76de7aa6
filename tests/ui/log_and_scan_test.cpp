// The log panel fed from another thread, and Scan Files through the window.
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <algorithm>
#include <thread>

#include "ui/file_table_model.h"
#include "ui_fixture.h"

namespace zephrane::testing {
namespace {

using LogPanelTest = GuiTest;
using ScanTest = GuiTest;

// The worker logs through its own copy of the state handle and never touches the window. Because
// join() comes before the wait, all 300 lines have been logged by then and only their way to the
// panel is still open.
TEST_F(LogPanelTest, LinesFromAWorkerThreadArriveInOrderAndThePanelShowsTheEnd) {
  ZephraneGUI& w = open_window();
  w.show();
  constexpr int kLines = 300;
  std::thread worker([state = w.state()] {
    for (int i = 0; i < kLines; ++i) state->log("worker line " + std::to_string(i));
  });
  worker.join();
  // Waiting for at least 300 lets a surplus line end the wait too; the exact count below then
  // catches it.
  ASSERT_TRUE(wait_until([&] { return panel_messages().size() >= static_cast<std::size_t>(kLines); }));

  const std::vector<std::string> messages = panel_messages();
  ASSERT_EQ(messages.size(), static_cast<std::size_t>(kLines));
  // Message i must be "worker line i", so a lost, doubled or swapped line shows up as a mismatch
  // at its index.
  for (int i = 0; i < kLines; ++i) EXPECT_EQ(messages[static_cast<std::size_t>(i)], "worker line " + std::to_string(i));
  // Each line carries its local date and time.
  const QString first = w.log_text->toPlainText().section(QLatin1Char('\n'), 0, 0);
  // The anchors make the pattern cover the whole line: nothing may stand before the date or after
  // the message.
  EXPECT_TRUE(first.contains(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} - worker line 0$"))))
      << first.toStdString();

  // A maximum above 0 proves that the lines overflow the panel. Without that check, value ==
  // maximum would also hold as 0 == 0 and say nothing about scrolling.
  QScrollBar* bar = w.log_text->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
}

// The log path is changed while the window is already open, so it has to take effect for the next
// line. The file is read straight after log() returns, with no wait, so the line must have been
// written by then.
TEST_F(LogPanelTest, TheLogFileGetsTheLinesToo) {
  ZephraneGUI& w = open_window();
  const auto log_file = dir_.path() / "activity.log";
  w.state()->settings.update([&](ConversionSettings& s) { s.log_path = log_file.string(); });
  w.log("written to the file");
  EXPECT_NE(read_bytes(log_file).find(" - written to the file"), std::string::npos);
}

// A good scan comes first, so that there is a list, a status text and an enabled Start button for
// the refused scans to spoil.
TEST_F(ScanTest, AnInvalidSourceShowsTheErrorAndChangesNothing) {
  ZephraneGUI& w = open_window();
  dir_.write("videos/a.mp4", "1234");
  w.set_source_path_var(videos().string());
  w.scan_button->click();
  ASSERT_TRUE(wait_until([&] { return !w.scanning(); }));
  ASSERT_EQ(w.file_model()->rowCount(), 1);
  const QString overall = w.overall_status_label->text();
  const std::size_t lines_before = panel_messages().size();

  // Three ways to be no source directory: empty text, a path that does not exist, and a regular
  // file. The last one exists and is a video the scan would list, so a mere existence check would
  // let it pass.
  for (const std::string& bad : {std::string(), (dir_.path() / "missing").string(), (videos() / "a.mp4").string()}) {
    // The recorder keeps adding up, so it is emptied each round for the count of 1 to mean this
    // round's dialog.
    dialogs_.shown.clear();
    w.set_source_path_var(bad);
    w.scan_button->click();
    ASSERT_TRUE(wait_until([&] { return !w.scanning(); }));
    ASSERT_EQ(dialogs_.shown.size(), 1u) << bad;
    EXPECT_EQ(dialogs_.shown[0], (ShownDialog{"error", "Error", "Please select a valid source directory"}));
    EXPECT_EQ(w.state()->files.size(), 1u);
    EXPECT_EQ(w.file_model()->rowCount(), 1);
    EXPECT_EQ(w.overall_status_label->text(), overall);
    EXPECT_TRUE(w.start_button->isEnabled());
  }
  // None of the three refusals may add a line, not even the scan's heading.
  EXPECT_EQ(panel_messages().size(), lines_before);
}

TEST_F(ScanTest, WhileTheScanRunsTheWindowShowsItAndHoldsScanAndStart) {
  ZephraneGUI& w = open_window();
  dir_.write("videos/a.mp4", "1234");
  // A value to be found again after the scan. QProgressBar resets a value that falls outside a new
  // range, so the busy range 0 to 0 would lose the 30 unless it is put back together with the
  // maximum of 100.
  w.overall_progress->setValue(30);
  w.set_source_path_var(videos().string());
  w.scan_button->click();
  // The result comes back as a posted call, so until events are processed
  // the window shows the scan as running.
  EXPECT_TRUE(w.scanning());
  EXPECT_EQ(w.overall_status_label->text(), QStringLiteral("Scanning..."));
  EXPECT_EQ(w.overall_progress->minimum(), 0);
  EXPECT_EQ(w.overall_progress->maximum(), 0);  // busy
  EXPECT_FALSE(w.scan_button->isEnabled());
  EXPECT_FALSE(w.start_button->isEnabled());
  // Neither a second scan nor a start does anything meanwhile.
  w.scan_files();
  // Both methods are called directly, since a click on a disabled button does nothing and would
  // not show that the methods themselves hold back.
  w.start_conversion();
  EXPECT_TRUE(dialogs_.shown.empty());

  ASSERT_TRUE(wait_until([&] { return !w.scanning(); }));
  EXPECT_EQ(w.overall_status_label->text(), QStringLiteral("Found 1 files ready to convert"));
  EXPECT_EQ(w.overall_progress->maximum(), 100);
  EXPECT_EQ(w.overall_progress->value(), 30);
  EXPECT_TRUE(w.scan_button->isEnabled());
  EXPECT_TRUE(w.start_button->isEnabled());
  EXPECT_EQ(w.file_model()->rowCount(), 1);
  // The log lines reach the panel on their own way, so the end of the scan does not promise them;
  // the counts below need this wait.
  ASSERT_TRUE(wait_until([&] { return panel_has("Found 1 video files"); }));
  const std::vector<std::string> lines = panel_messages();
  // One heading for two calls: the second scan_files() did not begin a scan.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "==== Scanning for video files ===="), 1);
  EXPECT_FALSE(panel_has("==== Start Conversion Button Clicked ===="));
}

TEST_F(ScanTest, ClosingTheWindowDuringAScanDoesNotWaitForIt) {
  ZephraneGUI& w = open_window();
  dir_.write("videos/a.mp4", "1234");
  w.set_source_path_var(videos().string());
  w.scan_button->click();
  // Once window_ is reset, w dangles. The state is copied out first, and the rest of the test uses
  // only that copy.
  const auto state = w.state();
  EXPECT_TRUE(w.close());
  window_.reset();
  // The scan still ends on its own and fills the shared list; nothing of it
  // reaches the window that is gone.
  ASSERT_TRUE(wait_until([&] { return state->files.size() == 1; }));
  // Gives a call still posted for the closed window the chance to run, so that a stray one would
  // show here.
  QApplication::processEvents();
  EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(ScanTest, AnEmptyFolderEnablesStartWithZeroFiles) {
  ZephraneGUI& w = open_window();
  std::filesystem::create_directories(videos());
  // The folder holds a file after all, but not a video, so the zero below also shows that the scan
  // filters.
  dir_.write("videos/notes.txt");
  w.set_source_path_var(videos().string() + "/");  // typed with a trailing separator
  w.scan_button->click();
  ASSERT_TRUE(wait_until([&] { return !w.scanning(); }));
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_TRUE(w.start_button->isEnabled());
  EXPECT_EQ(w.overall_status_label->text(), QStringLiteral("Found 0 files ready to convert"));
  EXPECT_EQ(w.file_model()->rowCount(), 0);
  // Before any scan the line ends in "0 MB"; "0.00 B" shows that the totals were worked out from
  // the empty list.
  EXPECT_EQ(w.stats_label->text(), QStringLiteral("Total: 0 | Encoded: 0 | Skipped: 0 | Failed: 0 | Space Saved: 0.00 B"));
  EXPECT_TRUE(panel_has("==== Scanning for video files ===="));
  EXPECT_TRUE(panel_has("Found 0 video files"));
}

TEST_F(ScanTest, ASecondScanReplacesTheListAndLeavesBarsAndStatusAlone) {
  ZephraneGUI& w = open_window();
  dir_.write("videos/one.mp4", "12345");
  dir_.write("videos/sub/two.mkv", "12");
  w.set_source_path_var(videos().string());
  w.scan_button->click();
  ASSERT_TRUE(wait_until([&] { return !w.scanning(); }));
  ASSERT_EQ(w.file_model()->rowCount(), 2);
  // The list is grouped by extension in the settings' order.
  EXPECT_EQ(w.file_model()->index(0, FileTableModel::FileColumn).data().toString(), QStringLiteral("one.mp4"));
  EXPECT_EQ(w.file_model()->index(0, FileTableModel::StatusColumn).data().toString(), QStringLiteral("Pending"));
  EXPECT_EQ(w.file_model()->index(0, FileTableModel::OriginalSizeColumn).data().toString(), QStringLiteral("5.00 B"));
  EXPECT_EQ(w.file_model()->index(1, FileTableModel::FileColumn).data().toString(), QStringLiteral("two.mkv"));
  EXPECT_EQ(w.overall_status_label->text(), QStringLiteral("Found 2 files ready to convert"));
  EXPECT_EQ(w.stats_label->text(), QStringLiteral("Total: 2 | Encoded: 0 | Skipped: 0 | Failed: 0 | Space Saved: 0.00 B"));

  // Marks from an earlier batch, and the bars and status of that time.
  w.state()->files.update(0, [](FileInfo& f) { f.status = ConversionStatus::FAILED; });
  // Neither value is one that a scan would set, so finding 40 and 70 afterwards means that the
  // bars were left alone.
  w.overall_progress->setValue(40);
  w.file_progress->setValue(70);
  w.file_status_label->setText(QStringLiteral("kept"));
  const QString status = w.status_label->text();

  // One file goes and one comes, so the row count stays 2 and only the names can show that the
  // list was replaced. one.mp4 stays, but its FAILED mark must be gone.
  std::filesystem::remove(videos() / "sub" / "two.mkv");
  dir_.write("videos/three.avi", "1");
  w.scan_button->click();
  ASSERT_TRUE(wait_until([&] { return !w.scanning(); }));
  ASSERT_EQ(w.file_model()->rowCount(), 2);
  EXPECT_EQ(w.file_model()->index(0, FileTableModel::FileColumn).data().toString(), QStringLiteral("one.mp4"));
  EXPECT_EQ(w.file_model()->index(0, FileTableModel::StatusColumn).data().toString(), QStringLiteral("Pending"));
  EXPECT_EQ(w.file_model()->index(1, FileTableModel::FileColumn).data().toString(), QStringLiteral("three.avi"));
  EXPECT_EQ(w.overall_progress->value(), 40);
  EXPECT_EQ(w.file_progress->value(), 70);
  EXPECT_EQ(w.file_status_label->text(), QStringLiteral("kept"));
  EXPECT_EQ(w.status_label->text(), status);
}

}  // namespace
}  // namespace zephrane::testing
