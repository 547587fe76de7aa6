// What a batch shows of a stop, of the originals it deletes or keeps and of
// the command lines it runs, through the real window with the fake ffmpeg
// and ffprobe, so the same runs on Windows (under Wine) as here.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/batch.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "process/test_env.h"
#include "support/temp_dir.h"
#include "ui/file_table_model.h"
#include "ui_fixture.h"

namespace zephrane::testing {
namespace {

// A stand-in video the fake ffprobe describes from its text; the fake
// encode leaves out its pictures line, so the copy is the smaller.
std::string stand_in_video() { return "codec_name=h264\nduration=2.000000\npictures=" + std::string(200, 'x') + "\n"; }

class BatchDetailsTest : public GuiTest {
 protected:
  void TearDown() override {
    GuiTest::TearDown();
    from_file_.reset();
    path_.reset();
  }

  // A window over stand-in videos in `folder` (beneath the test's folder)
  // with the fake tools on the search path, scanned, with `encoder` chosen.
  ZephraneGUI& open_on(const std::string& folder, const std::vector<std::string>& names, const std::string& encoder) {
    folder_ = dir_.path() / path_from_utf8(folder);
    for (const std::string& name : names) dir_.write(folder + "/" + name, stand_in_video());
    path_.emplace("PATH", search_path({path_from_utf8(ZEPHRANE_FAKE_FFMPEG_DIR),
                                       path_from_utf8(ZEPHRANE_FAKE_FFPROBE_DIR)}));
    from_file_.emplace("FAKE_FFPROBE_FROM_FILE", "1");
    ZephraneGUI& w = open_window();
    w.set_source_path_var(path_to_utf8(folder_));
    w.scan_button->click();
    EXPECT_TRUE(wait_until([&] { return !w.scanning() && w.state()->files.size() == names.size(); }));
    w.set_codec_var(encoder);
    return w;
  }

  const ShownDialog* summary() const {
    for (const ShownDialog& d : dialogs_.shown) {
      if (d.title == "Conversion Complete" || d.title == "Conversion Stopped") return &d;
    }
    return nullptr;
  }

  QString cell(ZephraneGUI& w, int row, int column) { return w.file_model()->index(row, column).data().toString(); }

  bool panel_has_prefix(const std::string& prefix) {
    const auto lines = panel_messages();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }

  // The encoder has said what x265 says under Wine and is at its frames.
  bool encoding_after_its_complaints() {
    const auto lines = panel_messages();
    const auto said = [&](const std::string& text) {
      return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.rfind("FFmpeg output line ", 0) == 0 && l.find(text) != std::string::npos;
      });
    };
    return said("x265 [error]: unable to set thread affinity") && said("frame=1");
  }

  std::filesystem::path folder_;
  std::optional<ScopedEnv> path_;
  std::optional<ScopedEnv> from_file_;
};

// The encoder says what x265 says under Wine before Stop ends it: the file
// is stopped, with none of that and no exit status, however the platform
// ended the encoder; the batch is said to be stopped.
TEST_F(BatchDetailsTest, StopDuringAnEncodeIsAStopNotAnEncoderFailure) {
  ZephraneGUI& w = open_on("videos", {"long60.mp4", "next.mp4"}, "fake-noisy");
  ASSERT_TRUE(w.delete_original_var());  // the default, and the user's usual case
  w.start_button->click();
  ASSERT_TRUE(wait_until([&] { return encoding_after_its_complaints(); }));

  w.stop_button->click();
  EXPECT_EQ(w.status_label->text(), QStringLiteral("Stopped"));
  ASSERT_TRUE(wait_until([&] { return summary() != nullptr; }));
  EXPECT_EQ(*summary(), (ShownDialog{"information", "Conversion Stopped",
                                     "Conversion stopped by user.\n\nEncoded: 0\nSkipped: 0\nFailed: 0\nStopped: 1\n"
                                     "Not started: 1"}));
  EXPECT_EQ(w.status_label->text(), QStringLiteral("Conversion stopped"));
  EXPECT_EQ(w.status_label->palette().color(QPalette::WindowText), colour(THEME_LIGHT.error));
  ASSERT_TRUE(wait_until([&] { return cell(w, 0, FileTableModel::ErrorColumn) == QStringLiteral("Stopped by user"); }));
  EXPECT_EQ(cell(w, 0, FileTableModel::StatusColumn), QStringLiteral("Failed"));
  EXPECT_EQ(cell(w, 1, FileTableModel::StatusColumn), QStringLiteral("Pending"));
  EXPECT_TRUE(wait_until([&] { return panel_has("STOPPED: long60.mp4 - Stopped by user"); }));
  EXPECT_TRUE(panel_has("Conversion stopped by user"));
  EXPECT_FALSE(panel_has_prefix("FAILED: "));
  EXPECT_FALSE(panel_has_prefix("Deleted the original: "));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "long60.mp4"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "long60.tmp.mkv"));
  ASSERT_TRUE(wait_until([&] { return w.start_button->isEnabled(); }));

  // The next batch that runs to its end is a finished one again.
  dialogs_.shown.clear();
  w.set_codec_var("fake-quick");
  w.start_button->click();
  ASSERT_TRUE(wait_until([&] { return summary() != nullptr; }));
  EXPECT_EQ(*summary(), (ShownDialog{"information", "Conversion Complete",
                                     "Conversion finished!\n\nEncoded: 2\nSkipped: 0\nFailed: 0"}));
  EXPECT_EQ(w.status_label->text(), QStringLiteral("Conversion finished"));
}

// Closing the window stops the batch the same way; the log file says so.
TEST_F(BatchDetailsTest, ClosingTheWindowDuringAnEncodeStopsTheFileToo) {
  ZephraneGUI& w = open_on("videos", {"long60.mp4"}, "fake-noisy");
  w.start_button->click();
  ASSERT_TRUE(wait_until([&] { return encoding_after_its_complaints(); }));
  const std::shared_ptr<EngineState> state = w.state();
  const std::filesystem::path log_file = path_from_utf8(state->settings.log_path());

  EXPECT_TRUE(w.close());
  ASSERT_TRUE(wait_for_worker_end(*state, kExitGrace));
  window_.reset();
  const FileInfo file = state->files.get(0).value();
  EXPECT_EQ(file.status, ConversionStatus::FAILED);
  EXPECT_EQ(file.error_message, "Stopped by user");
  const std::string log = read_bytes(log_file);
  const std::string eol(line_ending());
  EXPECT_NE(log.find(" - Conversion stopped by user: the window was closed" + eol), std::string::npos);
  EXPECT_NE(log.find(" - STOPPED: long60.mp4 - Stopped by user" + eol), std::string::npos) << log;
  EXPECT_EQ(log.find(" - FAILED: "), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "long60.mp4"));
}

// The log names each original the batch deletes, and each it keeps on
// purpose with the words of its row; the command line it logs pastes into
// the platform's shell, the paths with blanks quoted.
TEST_F(BatchDetailsTest, TheLogNamesDeletedAndKeptOriginalsAndQuotesTheCommand) {
  const std::string smaller = "\xC3\x89t\xC3\xA9 vid\xC3\xA9o.mp4";  // "Été vidéo.mp4"
  ZephraneGUI& w = open_on("my videos", {smaller}, "fake-quick");
  ASSERT_TRUE(w.delete_original_var());
  // The paths as the scan lists them, and the program forms the output's.
  const std::string source = w.state()->files.get(0).value().path;
  const std::string temp =
      path_to_utf8(path_from_utf8(source).parent_path() / path_from_utf8("\xC3\x89t\xC3\xA9 vid\xC3\xA9o.tmp.mkv"));
  w.start_button->click();
  ASSERT_TRUE(wait_until([&] { return summary() != nullptr; }));
  EXPECT_TRUE(wait_until([&] { return panel_has("Deleted the original: " + smaller); }));
  EXPECT_FALSE(std::filesystem::exists(folder_ / path_from_utf8(smaller)));

#ifdef _WIN32
  const std::string quoted_source = "\"" + source + "\"";
  const std::string quoted_temp = "\"" + temp + "\"";
#else
  const std::string quoted_source = "'" + source + "'";
  const std::string quoted_temp = "'" + temp + "'";
#endif
  EXPECT_TRUE(panel_has_prefix("Command: ffmpeg -y -v verbose -i " + quoted_source + " -map 0:0 -c:0 fake-quick "));
  const auto lines = panel_messages();
  const auto command = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Command: ", 0) == 0; });
  ASSERT_NE(command, lines.end());
  EXPECT_TRUE(command->ends_with(" -progress pipe:1 -nostats " + quoted_temp)) << *command;

  // A copy no smaller than its original: the original stays, and the log
  // says so in the words of the file's row.
  dialogs_.shown.clear();
  const std::filesystem::path larger = dir_.path() / "larger.txt";
  {
    std::ofstream out(larger, std::ios::binary);
    // What the fake encode makes of the stand-in, and more.
    out << "codec_name=hevc\nduration=2.000000\n" << std::string(1000, 'x') << "\n";
  }
  dir_.write("my videos/kept.mp4", stand_in_video());
  w.scan_button->click();
  ASSERT_TRUE(wait_until([&] { return !w.scanning() && w.start_button->isEnabled(); }));
  w.set_codec_var("fake-copy=" + path_to_utf8(larger));
  w.start_button->click();
  ASSERT_TRUE(wait_until([&] { return summary() != nullptr; }));
  int row = -1;
  for (int r = 0; r < w.file_model()->rowCount(); ++r) {
    if (cell(w, r, FileTableModel::FileColumn) == QStringLiteral("kept.mp4")) row = r;
  }
  ASSERT_GE(row, 0);
  ASSERT_TRUE(wait_until([&] { return cell(w, row, FileTableModel::ErrorColumn).startsWith(QStringLiteral("Kept the original: ")); }));
  const std::string note = w.file_model()->index(row, FileTableModel::ErrorColumn).data(Qt::ToolTipRole).toString().toStdString();
  EXPECT_TRUE(wait_until([&] { return panel_has(note + " - kept.mp4 stays beside kept.mkv"); })) << note;
  EXPECT_FALSE(panel_has("Deleted the original: kept.mp4"));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "kept.mp4"));
}

}  // namespace
}  // namespace zephrane::testing
