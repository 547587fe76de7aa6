// Start, Stop and the end of a batch through the real window, with the real
// ffmpeg on tiny clips the test makes.
#include <QApplication>
#include <QBrush>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/batch.h"
#include "ffmpeg_tools/text_utils.h"
#include "platform/paths.h"
#include "process/process.h"
#include "ui/file_table_model.h"
#include "ui_fixture.h"

#ifndef _WIN32
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdio>
#endif

namespace zephrane::testing {
namespace {

// Runs both tools through the search path and needs exit code 0 from each; ffprobe is not tried
// when ffmpeg has already failed. The tests call this before they make a clip, so a computer
// without the tools skips them instead of failing them.
bool tools_on_path() {
  return run_capture({"ffmpeg", "-version"}).exit_code == 0 && run_capture({"ffprobe", "-version"}).exit_code == 0;
}

// The order of calls matters here: make_clip() first, then open_window(), then prepare(), because
// the scan in prepare() lists the clips that exist at that moment. The ASSERTs inside these
// helpers return from the helper alone, so a test carries on after a failed one, with the failure
// recorded.
class BatchUiTest : public GuiTest {
 protected:
  // An H.264 clip of `seconds` made from a test pattern.
  void make_clip(const std::string& name, int seconds, const std::string& size = "64x64") {
    // Does nothing when the folder is already there, so a test can make several clips in a row.
    std::filesystem::create_directories(videos());
    // At 10 frames a second, a clip of 1 second has 10 frames and is encoded quickly, while one of
    // 30 seconds has 300, which gives a test time to act during the encode. With -y, ffmpeg
    // overwrites a clip of the same name instead of asking.
    const RunResult made = run_capture({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i",
                                        "testsrc=size=" + size + ":rate=10:duration=" + std::to_string(seconds),
                                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                        path_to_utf8(videos() / name)});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }

  // Scans the clips and sets the software encoder the way a user would.
  void prepare(ZephraneGUI& w, const std::string& preset) {
    // The scan goes on after the click returns, so the encoder is chosen once the scan is over.
    w.set_source_path_var(path_to_utf8(videos()));
    w.scan_button->click();
    ASSERT_TRUE(wait_until([&] { return !w.scanning(); }));
    // End moves to the last entry of the list, so this relies on libx265 being last; the ASSERT
    // below catches a change of that order. A key press takes the path of a user's choice.
    QTest::keyClick(w.codec_combo, Qt::Key_End);
    ASSERT_EQ(w.codec_var(), "libx265");
    // Set after the encoder, since choosing libx265 by hand brings its own preset, medium, which
    // would replace one set earlier.
    w.set_preset_var(preset);
    // A click toggles the box, so it is made just when deletion is on. The originals then outlast
    // the batch.
    if (w.delete_original_var()) w.delete_original_check->click();
  }

  // Looks through every dialog recorded so far, so it stays true once one batch has ended. A test
  // that runs a second batch has to clear the list or count the dialogs as well.
  bool summary_shown() {
    for (const ShownDialog& d : dialogs_.shown) {
      if (d.title == "Conversion Complete" || d.title == "Conversion Stopped") return true;
    }
    return false;
  }
};

TEST_F(BatchUiTest, StartWithoutFilesAsksForAScan) {
  ZephraneGUI& w = open_window();
  // Called directly, because a click on a disabled button does nothing and this test is about the
  // answer to an empty list.
  w.start_conversion();
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0], (ShownDialog{"warning", "No Files", "Please scan for files first"}));
  EXPECT_FALSE(w.state()->is_converting);
  EXPECT_TRUE(w.scan_button->isEnabled());
  EXPECT_FALSE(w.stop_button->isEnabled());
  EXPECT_EQ(w.status_label->text(), QStringLiteral("Ready - FFmpeg detected"));
  // Messages can reach the panel after the call has returned, hence the wait.
  EXPECT_TRUE(wait_until([&] { return panel_has("ERROR: No files to convert!"); }));
  EXPECT_TRUE(panel_has("==== Start Conversion Button Clicked ===="));
}

TEST_F(BatchUiTest, ABatchRunsToItsSummary) {
  if (!tools_on_path()) GTEST_SKIP() << "ffmpeg or ffprobe is not on PATH";
  make_clip("first.mp4", 1);
  make_clip("second.mp4", 1);
  ZephraneGUI& w = open_window();
  prepare(w, "fast");
  ASSERT_TRUE(w.start_button->isEnabled());

  // The test runs no event loop between this click and the checks below, so they see what the
  // click itself has set: the label, the buttons and the settings the batch is to use.
  w.start_button->click();
  EXPECT_EQ(w.status_label->text(), QStringLiteral("Converting..."));
  EXPECT_EQ(w.status_label->palette().color(QPalette::WindowText), colour(THEME_LIGHT.accent));
  EXPECT_FALSE(w.scan_button->isEnabled());
  EXPECT_FALSE(w.start_button->isEnabled());
  EXPECT_TRUE(w.pause_button->isEnabled());
  EXPECT_TRUE(w.stop_button->isEnabled());
  EXPECT_EQ(w.state()->settings.get().codec, "libx265");
  EXPECT_EQ(w.state()->settings.get().preset, "fast");

  // Two real libx265 encodes can outlast the usual wait on a slow computer, hence the longer
  // limit.
  ASSERT_TRUE(wait_until([&] { return summary_shown(); }, std::chrono::seconds(120)));
  EXPECT_EQ(dialogs_.shown.back(),
            (ShownDialog{"information", "Conversion Complete", "Conversion finished!\n\nEncoded: 2\nSkipped: 0\nFailed: 0"}));
  EXPECT_EQ(w.status_label->text(), QStringLiteral("Conversion finished"));
  EXPECT_EQ(w.status_label->palette().color(QPalette::WindowText), colour(THEME_LIGHT.success));
  EXPECT_FALSE(w.pause_button->isEnabled());
  EXPECT_FALSE(w.stop_button->isEnabled());
  // The summary can come before the window is ready for another batch, so the buttons are waited
  // for separately.
  ASSERT_TRUE(wait_until([&] { return w.start_button->isEnabled() && w.scan_button->isEnabled(); }));

  // The pump catches up with the closing messages.
  ASSERT_TRUE(wait_until([&] { return w.overall_status_label->text() == QStringLiteral("Conversion complete"); }));
  EXPECT_EQ(w.overall_progress->value(), 100);
  ASSERT_TRUE(wait_until([&] { return w.file_status_label->text().isEmpty(); }));
  // Compares the counts at the start of the text and leaves open what follows them.
  ASSERT_TRUE(wait_until([&] { return w.stats_label->text().startsWith(QStringLiteral("Total: 2 | Encoded: 2 |")); }));
  FileTableModel* m = w.file_model();
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(m->index(row, FileTableModel::StatusColumn).data().toString(), QStringLiteral("Completed"));
    EXPECT_NE(m->index(row, FileTableModel::NewSizeColumn).data().toString(), QStringLiteral("-"));
    EXPECT_EQ(m->index(row, FileTableModel::StatusColumn).data(Qt::ForegroundRole).value<QColor>(),
              colour(THEME_LIGHT.success));
  }
  EXPECT_TRUE(std::filesystem::exists(videos() / "first.mkv"));
  EXPECT_TRUE(std::filesystem::exists(videos() / "second.mkv"));
  EXPECT_TRUE(std::filesystem::exists(videos() / "first.mp4"));  // deletion was off
  // The test sets no CQ, so 24 is the value the window starts with; fast and libx265 come from
  // prepare().
  EXPECT_TRUE(panel_has("Settings: CQ=24, Preset=fast, Codec=libx265, DryRun=False"));
  EXPECT_TRUE(panel_has("==== FFmpeg H.265 batch encode finished ===="));
}

TEST_F(BatchUiTest, StopDuringAFileEndsTheBatchWithItsSummary) {
  if (!tools_on_path()) GTEST_SKIP() << "ffmpeg or ffprobe is not on PATH";
  // The larger picture, the 30 seconds and the veryslow preset keep the encoder busy long enough
  // for Stop to reach it. The checks below need long.mp4 in row 0 and later.mkv in row 1, although
  // the names alone would sort the other way round.
  make_clip("long.mp4", 30, "320x240");
  make_clip("later.mkv", 1);
  ZephraneGUI& w = open_window();
  prepare(w, "veryslow");
  w.start_button->click();
  // With a process registered, Stop meets the first file while it is being worked on. The
  // summary's "Stopped: 1" and "Not started: 1" depend on that.
  ASSERT_TRUE(wait_until([&] { return w.state()->current_process.get() != nullptr; }));

  // Stop shows in two steps. The click itself sets "Stopped", resets the buttons and clears
  // is_converting; the summary and the label "Conversion stopped" follow when the batch has ended.
  w.stop_button->click();
  EXPECT_EQ(w.status_label->text(), QStringLiteral("Stopped"));
  EXPECT_EQ(w.status_label->palette().color(QPalette::WindowText), colour(THEME_LIGHT.error));
  EXPECT_FALSE(w.pause_button->isEnabled());
  EXPECT_FALSE(w.stop_button->isEnabled());
  EXPECT_EQ(w.pause_button->text(), QStringLiteral("Pause"));
  EXPECT_FALSE(w.state()->is_converting);

  ASSERT_TRUE(wait_until([&] { return summary_shown(); }));
  EXPECT_EQ(dialogs_.shown.back(),
            (ShownDialog{"information", "Conversion Stopped",
                         "Conversion stopped by user.\n\nEncoded: 0\nSkipped: 0\nFailed: 0\nStopped: 1\nNot started: 1"}));
  EXPECT_EQ(w.status_label->text(), QStringLiteral("Conversion stopped"));
  ASSERT_TRUE(wait_until([&] { return w.start_button->isEnabled() && w.scan_button->isEnabled(); }));
  // A stopped file has the status Failed in its row, with "Stopped by user" as the error, while
  // the summary counts it under Stopped and leaves Failed at 0. The file that was not reached
  // stays Pending.
  ASSERT_TRUE(wait_until([&] {
    return w.file_model()->index(1, FileTableModel::StatusColumn).data().toString() == QStringLiteral("Pending") &&
           w.file_model()->index(0, FileTableModel::StatusColumn).data().toString() == QStringLiteral("Failed");
  }));
  EXPECT_EQ(w.file_model()->index(0, FileTableModel::ErrorColumn).data().toString(), QStringLiteral("Stopped by user"));
  EXPECT_TRUE(panel_has("Conversion stopped by user"));
  EXPECT_TRUE(panel_has("STOPPED: long.mp4 - Stopped by user"));
  // Neither the finished name nor the temporary one may be left, so a later scan does not meet
  // half a video.
  EXPECT_FALSE(std::filesystem::exists(videos() / "long.mkv"));
  EXPECT_FALSE(std::filesystem::exists(videos() / "long.tmp.mkv")) << "the partial output is removed";
}

TEST_F(BatchUiTest, PauseAndResumeToggleTheButtonAndStatus) {
  if (!tools_on_path()) GTEST_SKIP() << "ffmpeg or ffprobe is not on PATH";
  make_clip("long.mp4", 30, "320x240");
  ZephraneGUI& w = open_window();
  prepare(w, "veryslow");
  w.start_button->click();
  // Pressed straight after Start, without waiting for an encoder: the flag, the button's text and
  // the label have to change within the click. The same button resumes, so its second click must
  // undo the first.
  w.pause_button->click();
  EXPECT_TRUE(w.state()->is_paused);
  EXPECT_EQ(w.pause_button->text(), QStringLiteral("Resume"));
  EXPECT_EQ(w.status_label->text(), QStringLiteral("Paused"));
  EXPECT_EQ(w.status_label->palette().color(QPalette::WindowText), colour(THEME_LIGHT.warning));
  w.pause_button->click();
  EXPECT_FALSE(w.state()->is_paused);
  EXPECT_EQ(w.pause_button->text(), QStringLiteral("Pause"));
  EXPECT_EQ(w.status_label->text(), QStringLiteral("Resuming..."));
  EXPECT_EQ(w.status_label->palette().color(QPalette::WindowText), colour(THEME_LIGHT.accent));
  // Ends the batch early, so the test need not wait for all 300 frames, and the summary shows that
  // the batch is over before the window goes.
  w.stop_button->click();
  ASSERT_TRUE(wait_until([&] { return summary_shown(); }));
}

TEST_F(BatchUiTest, ClosingTheWindowDuringABatchLeavesNoEncoderRunning) {
  if (!tools_on_path()) GTEST_SKIP() << "ffmpeg or ffprobe is not on PATH";
  make_clip("long.mp4", 30, "320x240");
  ZephraneGUI& w = open_window();
  prepare(w, "veryslow");
  w.start_button->click();
  ASSERT_TRUE(wait_until([&] { return w.state()->current_process.get() != nullptr; }));
  // This copy of the shared pointer keeps the state alive after the window is destroyed; w must
  // not be used from then on. The process id is read now because the state has let go of the
  // process by the time it is checked below.
  const std::shared_ptr<EngineState> state = w.state();
  const std::int64_t pid = state->current_process.get()->pid();

  // The close neither asks nor waits: the encoder is being ended in the
  // background, and the program gives the worker at most kExitGrace.
  const auto closed = std::chrono::steady_clock::now();
  EXPECT_TRUE(w.close());
  EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(1));
  window_.reset();
  EXPECT_FALSE(state->is_converting);
  EXPECT_EQ(state->current_process.get(), nullptr);
  // The worker must have ended before the process id is looked up, as the encoder may still be on
  // its way out when the window is gone.
  EXPECT_TRUE(wait_for_worker_end(*state, kExitGrace));
#ifndef _WIN32
  // Signal 0 sends nothing and just asks whether the process exists. ESRCH means the id is gone
  // altogether: a zombie would still be found, so this also shows that the encoder was waited for.
  // errno is cleared so that an old value cannot pass for the answer.
  errno = 0;
  EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1);
  EXPECT_EQ(errno, ESRCH);
#else
  (void)pid;
#endif
  // Delivers what is still queued; none of it may bring up a summary for a window that no longer
  // exists.
  QApplication::processEvents();
  EXPECT_FALSE(summary_shown());
}

// The encoder check's answers at Start, with a stand-in for its encodes.
class EncoderAtStartTest : public BatchUiTest {
 protected:
  // A skip here keeps the test body from running. The scripted answer is in place before a test
  // opens its window, since the encoder check starts with the window. The check is scripted, but
  // the batches still run the real ffmpeg.
  void SetUp() override {
    if (!tools_on_path()) GTEST_SKIP() << "ffmpeg or ffprobe is not on PATH";
    check_.answers = {{"hevc_nvenc", kNoCuda}};
    check_encoder_ = check_.function();
    make_clip("clip.mp4", 1);
  }

  // The default encoder hevc_nvenc, the clip scanned, the original kept.
  ZephraneGUI& open_with_clip() {
    ZephraneGUI& w = open_window();
    w.set_source_path_var(path_to_utf8(videos()));
    w.scan_button->click();
    EXPECT_TRUE(wait_until([&] { return !w.scanning(); }));
    if (w.delete_original_var()) w.delete_original_check->click();
    return w;
  }

  // The check over, Start pressed: the offer of libx265, answered.
  ZephraneGUI& start_answering(bool use_libx265) {
    ZephraneGUI& w = open_with_clip();
    // Pressed earlier, Start would wait for the check and the offer would not be there when the
    // click returns.
    EXPECT_TRUE(wait_until([&] { return !w.encoder_check_running(); }));
    // The answer is laid ready before the click, because the question is asked and answered inside
    // it.
    dialogs_.question_answers = {use_libx265};
    w.start_button->click();
    // Compares the whole list, so the offer must be the sole dialog so far. A test that calls this
    // twice has to clear the list in between.
    EXPECT_EQ(dialogs_.shown, std::vector<ShownDialog>{kOffer});
    return w;
  }

  // The codec of the first history entry, or an empty string when the batch recorded nothing, as
  // after a failed encode.
  std::string recorded_codec(ZephraneGUI& w) {
    const auto entries = w.state()->history.entries();
    return entries.empty() ? std::string() : entries.begin().value().at("codec").get<std::string>();
  }

  const EncoderCheckResult kNoCuda{"hevc_nvenc", EncoderAvailability::Unavailable, "Cannot load libcuda.so.1"};
  // The full text of the question, with both encoders, both presets and the reason from kNoCuda. A
  // change to the window's wording or to a default preset has to be made here too.
  const ShownDialog kOffer{"question", "Encoder Not Available",
                           "hevc_nvenc is not available on this computer:\nCannot load libcuda.so.1\n\nConvert this "
                           "batch with libx265 (CPU, slower, preset medium) instead?\n\nYes: use libx265 for this "
                           "batch; hevc_nvenc with preset slow is selected again when it ends. No: go on with "
                           "hevc_nvenc."};
  ScriptedEncoderCheck check_;
};

TEST_F(EncoderAtStartTest, YesConvertsTheBatchWithLibx265AndTheHistorySaysSo) {
  ZephraneGUI& w = start_answering(true);
  // The preset a choice of libx265 by hand gives.
  EXPECT_EQ(w.codec_var(), "libx265");
  EXPECT_EQ(w.preset_var(), "medium");
  EXPECT_EQ(w.state()->settings.get().codec, "libx265");
  EXPECT_EQ(w.state()->settings.get().preset, "medium");
  EXPECT_TRUE(w.state()->is_converting);

  // The first half of the round trip: hevc_nvenc with slow has become libx265 with medium, and the
  // batch, its history entry and the log must agree on that.
  ASSERT_TRUE(wait_until([&] { return summary_shown(); }, std::chrono::seconds(120)));
  EXPECT_EQ(dialogs_.shown.back().text, "Conversion finished!\n\nEncoded: 1\nSkipped: 0\nFailed: 0");
  EXPECT_EQ(recorded_codec(w), "libx265");
  EXPECT_EQ(w.state()->history.entries().begin().value().at("preset"), "medium");
  EXPECT_TRUE(panel_has("Using libx265 for this batch: hevc_nvenc is not available on this computer"));
  EXPECT_TRUE(panel_has("Settings: CQ=24, Preset=medium, Codec=libx265, DryRun=False"));

  // The offer was for that batch: the user's own choice is back, and is
  // what Save Settings keeps.
  ASSERT_TRUE(wait_until([&] { return w.start_button->isEnabled(); }));
  EXPECT_EQ(w.codec_var(), "hevc_nvenc");
  EXPECT_EQ(w.preset_var(), "slow");
  EXPECT_EQ(w.state()->controls.get().codec, "hevc_nvenc");
  EXPECT_TRUE(panel_has("Back to hevc_nvenc with preset slow after the batch with libx265"));
  w.save_settings_button->click();
  // The file is searched as text, so the match depends on the blank after each colon as well as on
  // the values.
  const std::string saved = read_bytes(settings_file());
  EXPECT_NE(saved.find("\"codec\": \"hevc_nvenc\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"preset\": \"slow\""), std::string::npos) << saved;
}

TEST_F(EncoderAtStartTest, AfterAStopTooTheUsersEncoderComesBackUnlessTheUserPickedAnother) {
  struct Case {
    const char* name;
    bool pick_preset_during_batch;  // the user's newer choice, which stays
    const char* codec_after;
    const char* preset_after;
  };
  // Case one touches nothing, so hevc_nvenc with slow returns. Case two picks fast during the
  // batch: that newer choice counts, so libx265 with fast stays and nothing is put back.
  for (const Case& c : {Case{"stopped", false, "hevc_nvenc", "slow"},
                        Case{"stopped after the user picked a preset", true, "libx265", "fast"}}) {
    SCOPED_TRACE(c.name);
    // Each round starts afresh: the old window is closed, the dialogs are cleared for the exact
    // comparison in start_answering(), and an output from a round that finished before Stop is
    // removed. Removing a file that is not there is no error.
    window_.reset();
    dialogs_.shown.clear();
    std::filesystem::remove(videos() / "clip.mkv");
    ZephraneGUI& w = start_answering(true);
    ASSERT_TRUE(w.state()->is_converting);
    if (c.pick_preset_during_batch) {
      // Home picks the first preset of the list, which the next line expects to be fast.
      QTest::keyClick(w.preset_combo, Qt::Key_Home);
      ASSERT_EQ(w.preset_var(), "fast");
    }
    w.stop_button->click();
    ASSERT_TRUE(wait_until([&] { return w.start_button->isEnabled(); }, std::chrono::seconds(120)));
    EXPECT_EQ(w.codec_var(), c.codec_after);
    EXPECT_EQ(w.preset_var(), c.preset_after);
    // The message must be there exactly when the user picked nothing, so one comparison covers
    // both cases.
    EXPECT_EQ(panel_has("Back to hevc_nvenc with preset slow after the batch with libx265"),
              !c.pick_preset_during_batch);
  }
}

TEST_F(EncoderAtStartTest, NoGoesOnWithTheChosenEncoder) {
  ZephraneGUI& w = start_answering(false);
  EXPECT_EQ(w.codec_var(), "hevc_nvenc");
  EXPECT_EQ(w.state()->settings.get().codec, "hevc_nvenc");
  EXPECT_TRUE(panel_has("Going on with hevc_nvenc, which the encoder check found not available"));
  ASSERT_TRUE(wait_until([&] { return summary_shown(); }, std::chrono::seconds(120)));
  // Whether hevc_nvenc really encodes depends on the computer, so success is not asked for. An
  // empty history passes too; what must not appear is libx265.
  EXPECT_NE(recorded_codec(w), "libx265");
}

TEST_F(EncoderAtStartTest, AnEncoderThatCanRunOrAnOfferThatCannotAsksNothing) {
  // libx265 cannot run either: nothing better to offer.
  check_.answers["libx265"] = {"libx265", EncoderAvailability::Unavailable, "Unknown encoder 'libx265'"};
  ZephraneGUI& w = open_with_clip();
  ASSERT_TRUE(wait_until([&] { return !w.encoder_check_running(); }));
  w.set_dry_run_var(true);  // nothing to encode: only the question matters
  w.start_button->click();
  EXPECT_EQ(w.state()->settings.get().codec, "hevc_nvenc");
  ASSERT_TRUE(wait_until([&] { return summary_shown(); }, std::chrono::seconds(120)));
  ASSERT_TRUE(wait_until([&] { return w.start_button->isEnabled(); }));

  // An encoder that can run, even if only for 8-bit video.
  QTest::keyClick(w.codec_combo, Qt::Key_Down);
  ASSERT_EQ(w.codec_var(), "hevc_qsv");
  w.start_button->click();
  EXPECT_EQ(w.state()->settings.get().codec, "hevc_qsv");
  // summary_shown() is already true from the first batch, so the count tells the two apart: one
  // dialog for each batch makes 2. A question would add to the count, and the loop below rules it
  // out by kind.
  ASSERT_TRUE(wait_until([&] { return dialogs_.shown.size() == 2 && summary_shown(); }, std::chrono::seconds(120)));
  for (const ShownDialog& d : dialogs_.shown) EXPECT_NE(d.kind, "question");
}

TEST_F(EncoderAtStartTest, StartBeforeTheCheckHasFinishedWaitsForIt) {
  // Holds back the result for hevc_nvenc until release(). It has to come before the window opens,
  // as the check starts then.
  check_.hold("hevc_nvenc");
  ZephraneGUI& w = open_with_clip();
  dialogs_.question_answers = {true};

  // The click returns with the start put off: no dialog, no batch, and the button disabled so that
  // it cannot be pressed again meanwhile.
  w.start_button->click();
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_FALSE(w.state()->is_converting);
  EXPECT_FALSE(w.start_button->isEnabled());
  EXPECT_TRUE(panel_has("Start waits for the encoder check of hevc_nvenc"));

  check_.release();
  // The start goes on by itself once the result is in.
  ASSERT_TRUE(wait_until([&] { return !dialogs_.shown.empty(); }));
  EXPECT_EQ(dialogs_.shown[0], kOffer);
  EXPECT_EQ(w.state()->settings.get().codec, "libx265");
  ASSERT_TRUE(wait_until([&] { return summary_shown(); }, std::chrono::seconds(120)));
  EXPECT_EQ(dialogs_.shown.back().text, "Conversion finished!\n\nEncoded: 1\nSkipped: 0\nFailed: 0");
}

// On this computer, with the real tiny encodes: the hardware encoders that
// cannot run are marked within moments, and Start with one offers libx265.
TEST_F(BatchUiTest, TheRealCheckMarksWhatThisComputerCannotRun) {
  if (!tools_on_path()) GTEST_SKIP() << "ffmpeg or ffprobe is not on PATH";
  make_clip("clip.mp4", 1);
  // Has to be set before the window opens, because that is when the check begins.
  real_encoder_check_ = true;
  ZephraneGUI& w = open_window();
  ASSERT_TRUE(wait_until([&] { return !w.encoder_check_running(); }, std::chrono::seconds(120)));
  EXPECT_TRUE(panel_has("Encoder check: libx265 available"));

  bool nvenc_unavailable = false;
  for (const char* encoder : {"hevc_nvenc", "hevc_qsv", "hevc_amf"}) {
    const int index = w.codec_combo->findText(QString::fromUtf8(encoder));
    const QString tip = w.codec_combo->itemData(index, Qt::ToolTipRole).toString();
    const std::string prefix = std::string("Encoder check: ") + encoder + " not available (";
    const auto messages = panel_messages();
    const bool unavailable = std::any_of(messages.begin(), messages.end(),
                                         [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
    // Puts the tooltip into the test report, so the result on a given computer can be read there
    // even when the test passes.
    RecordProperty(encoder, tip.toStdString());
    // An encoder this computer can run has no reason to look at; the checks below are for the
    // others.
    if (!unavailable) continue;
    if (std::string(encoder) == "hevc_nvenc") nvenc_unavailable = true;
    EXPECT_TRUE(tip.startsWith(QStringLiteral("not available on this computer: "))) << tip.toStdString();
    // The cause, not what ffmpeg 7 prints after it.
    const std::string reason = tip.mid(QStringLiteral("not available on this computer: ").size()).toStdString();
    EXPECT_FALSE(reason.empty());
    EXPECT_FALSE(is_generic_failure_line(reason)) << reason;
#ifndef _WIN32
    std::error_code ec;
    // The exact reason is expected just where the library is missing from this path; with the
    // library but no usable card, ffmpeg may give another one. The error_code overload keeps
    // exists() from throwing.
    if (std::string(encoder) == "hevc_nvenc" && !std::filesystem::exists("/usr/lib/x86_64-linux-gnu/libcuda.so.1", ec)) {
      EXPECT_EQ(reason, "Cannot load libcuda.so.1");
    }
#endif
    EXPECT_EQ(w.codec_combo->itemData(index, Qt::ForegroundRole).value<QBrush>().color(), colour(THEME_LIGHT.muted));
  }
  // With a working NVENC, Start has nothing to offer, so the rest does not apply. The checks in
  // the loop have been made by then.
  if (!nvenc_unavailable) GTEST_SKIP() << "this computer has NVENC";

  w.set_source_path_var(path_to_utf8(videos()));
  w.scan_button->click();
  ASSERT_TRUE(wait_until([&] { return !w.scanning(); }));
  // The offer comes in a dry run too, which spares the test an encode.
  w.set_dry_run_var(true);
  w.start_button->click();
  ASSERT_FALSE(dialogs_.shown.empty());
  EXPECT_EQ(dialogs_.shown[0].kind, "question");
  EXPECT_EQ(dialogs_.shown[0].title, "Encoder Not Available");
  ASSERT_TRUE(wait_until([&] { return summary_shown(); }, std::chrono::seconds(120)));
}

#ifndef _WIN32
// The ids of this process's children that still exist (zombies included).
std::vector<long> children() {
  std::vector<long> out;
  const long self = static_cast<long>(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Process folders in /proc have names of digits alone; others, such as "self", are passed
    // over. This also lets std::stol below read the name without failing.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_bytes(entry.path() / "stat");
    // "pid (comm) state ppid ...": the command may hold blanks and parentheses.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    long parent = 0;
    char state = 0;
    // Reading starts after the last parenthesis: "812 (a) b) S 700" leaves " S 700", so the state
    // is S and the parent 700. Starting at the first one would take "b" for the state and fail on
    // the number.
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == self) {
      out.push_back(std::stol(name));
    }
  }
  return out;
}

TEST_F(BatchUiTest, ClosingTheWindowDuringTheRealCheckLeavesNoFfmpegBehind) {
  if (!tools_on_path()) GTEST_SKIP() << "ffmpeg or ffprobe is not on PATH";
  // No child may be left over from earlier, or the wait below would take it for one of the check's
  // encodes.
  ASSERT_TRUE(children().empty());
  real_encoder_check_ = true;
  ZephraneGUI& w = open_window();
  w.show();
  // Close while one of the check's encodes runs.
  ASSERT_TRUE(wait_until([&] { return !children().empty() || !w.encoder_check_running(); }));
  // The wait also ends when the check is over, as it may finish before an encode is seen; there is
  // then nothing to close in the middle of.
  if (!w.encoder_check_running()) GTEST_SKIP() << "the check ended before it could be caught running";
  EXPECT_TRUE(w.close());
  window_.reset();
  // Checked without a wait: once the window is destroyed, the check's encodes must have been both
  // ended and waited for, since children() counts zombies as well.
  EXPECT_TRUE(children().empty());
  QApplication::processEvents();
}
#endif

}  // namespace
}  // namespace zephrane::testing
