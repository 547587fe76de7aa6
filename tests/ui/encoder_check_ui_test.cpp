// The encoder check in the window, with a stand-in for its tiny encodes: the
// marks in the encoder list, the log lines, a window that stays responsive
// and closes cleanly while the check runs.
#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <string>
#include <vector>

#include "ui_fixture.h"

namespace zephrane::testing {
namespace {

using EncoderCheckUiTest = GuiTest;

const EncoderCheckResult kNoCuda{"hevc_nvenc", EncoderAvailability::Unavailable, "Cannot load libcuda.so.1"};
const EncoderCheckResult kNoMfx{"hevc_qsv", EncoderAvailability::Unavailable,
                                "Error initializing an internal MFX session: unsupported (-3)"};
const EncoderCheckResult kAmf8Bit{"hevc_amf", EncoderAvailability::EightBitOnly, "10-bit input is not supported"};

int entry(ZephraneGUI& w, const char* encoder) { return w.codec_combo->findText(QString::fromUtf8(encoder)); }
QVariant foreground(ZephraneGUI& w, const char* encoder) {
  return w.codec_combo->itemData(entry(w, encoder), Qt::ForegroundRole);
}
QString tooltip(ZephraneGUI& w, const char* encoder) {
  return w.codec_combo->itemData(entry(w, encoder), Qt::ToolTipRole).toString();
}

TEST_F(EncoderCheckUiTest, TheListMarksWhatCannotRunAndTheLogHasALinePerEncoder) {
  ScriptedEncoderCheck check;
  check.answers = {{"hevc_nvenc", kNoCuda}, {"hevc_qsv", kNoMfx}, {"hevc_amf", kAmf8Bit}};
  check_encoder_ = check.function();
  ZephraneGUI& w = open_window();
  ASSERT_TRUE(wait_until([&] { return !w.encoder_check_running(); }));

  const std::vector<std::string> expected = {
      "Encoder check: hevc_nvenc not available (Cannot load libcuda.so.1)",
      "Encoder check: hevc_qsv not available (Error initializing an internal MFX session: unsupported (-3))",
      "Encoder check: hevc_amf available, but not for 10-bit video (10-bit input is not supported)",
      "Encoder check: libx265 available"};
  EXPECT_EQ(panel_messages(), expected);

  const QColor greyed = colour(THEME_LIGHT.muted);
  EXPECT_EQ(foreground(w, "hevc_nvenc").value<QBrush>().color(), greyed);
  EXPECT_EQ(foreground(w, "hevc_qsv").value<QBrush>().color(), greyed);
  EXPECT_FALSE(foreground(w, "hevc_amf").isValid());
  EXPECT_FALSE(foreground(w, "libx265").isValid());
  EXPECT_EQ(tooltip(w, "hevc_nvenc"), QStringLiteral("not available on this computer: Cannot load libcuda.so.1"));
  EXPECT_EQ(tooltip(w, "hevc_qsv"),
            QStringLiteral("not available on this computer: Error initializing an internal MFX session: unsupported (-3)"));
  EXPECT_EQ(tooltip(w, "hevc_amf"),
            QStringLiteral("10-bit video not available on this computer: 10-bit input is not supported"));
  EXPECT_EQ(tooltip(w, "libx265"), QString());
  // The closed list says it of the chosen entry too.
  EXPECT_EQ(w.codec_combo->toolTip(), tooltip(w, "hevc_nvenc"));

  // Marked, not disabled: the user can still pick it.
  EXPECT_TRUE(w.codec_combo->model()->flags(w.codec_combo->model()->index(entry(w, "hevc_qsv"), 0)) &
              Qt::ItemIsEnabled);
  QTest::keyClick(w.codec_combo, Qt::Key_Down);
  EXPECT_EQ(w.codec_var(), "hevc_qsv");
  EXPECT_EQ(w.codec_combo->toolTip(), tooltip(w, "hevc_qsv"));
  QTest::keyClick(w.codec_combo, Qt::Key_End);
  EXPECT_EQ(w.codec_combo->toolTip(), QString());

  // The grey follows the theme.
  w.dark_mode_check->click();
  EXPECT_EQ(foreground(w, "hevc_nvenc").value<QBrush>().color(), colour(THEME_DARK.muted));
  EXPECT_FALSE(foreground(w, "libx265").isValid());

  // Kept for the run only: nothing was written.
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
  EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(EncoderCheckUiTest, TheWindowStaysResponsiveWhileTheCheckRuns) {
  ScriptedEncoderCheck check;
  check.answers = {{"hevc_nvenc", kNoCuda}};
  check.hold("hevc_nvenc");
  check_encoder_ = check.function();
  ZephraneGUI& w = open_window();

  // The event loop runs: a timer fires and a click is handled while the first
  // encoder's check is still held.
  bool fired = false;
  QTimer::singleShot(0, &w, [&] { fired = true; });
  ASSERT_TRUE(wait_until([&] { return fired; }));
  w.dark_mode_check->click();
  EXPECT_TRUE(w.dark_mode_var());
  EXPECT_TRUE(w.encoder_check_running());
  EXPECT_TRUE(panel_messages().empty());

  check.release();
  ASSERT_TRUE(wait_until([&] { return !w.encoder_check_running(); }));
  EXPECT_EQ(panel_messages().size(), 4u);
  EXPECT_EQ(foreground(w, "hevc_nvenc").value<QBrush>().color(), colour(THEME_DARK.muted));
}

TEST_F(EncoderCheckUiTest, ClosingTheWindowDuringTheCheckEndsItAtOnce) {
  ScriptedEncoderCheck check;
  check.hold("hevc_qsv");
  check_encoder_ = check.function();
  ZephraneGUI& w = open_window();
  w.show();
  ASSERT_TRUE(wait_until([&] { return panel_messages().size() == 1; }));

  const auto closing = std::chrono::steady_clock::now();
  w.close();
  // The held check saw the cancel and the thread was waited for.
  EXPECT_TRUE(check.saw_cancel());
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(10));
  window_.reset();
  // Whatever the thread posted before the cut is dropped with the window.
  QApplication::processEvents();
}

TEST_F(EncoderCheckUiTest, NoCheckWithoutFfmpeg) {
  ScriptedEncoderCheck check;
  check_encoder_ = check.function();
  ZephraneGUI& w = open_window(/*tools_present=*/false);
  EXPECT_FALSE(w.encoder_check_running());
  QApplication::processEvents();
  EXPECT_TRUE(panel_messages().empty());
  EXPECT_FALSE(foreground(w, "hevc_nvenc").isValid());
}

}  // namespace
}  // namespace zephrane::testing
