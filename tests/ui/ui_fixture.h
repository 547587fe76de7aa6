// What the window tests share: a recording stand-in for the dialogs, a window
// over a temporary application folder, and helpers to wait for posted calls
// and to read colours off rendered pixels.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "ui/dialogs.h"
#include "ui/zephrane_gui.h"

class QWidget;

namespace zephrane::testing {

struct ShownDialog {
  std::string kind;  // "information", "warning", "error", "question"
  std::string title;
  std::string text;
  bool operator==(const ShownDialog&) const = default;
};
void PrintTo(const ShownDialog& dialog, std::ostream* out);

// Records every message box instead of showing it; questions and the folder
// chooser answer from a script (a question with none left: No; the folder
// chooser with none left: the user cancels).
class RecordingDialogs : public Dialogs {
 public:
  void information(const std::string& title, const std::string& text) override;
  void warning(const std::string& title, const std::string& text) override;
  void error(const std::string& title, const std::string& text) override;
  bool question(const std::string& title, const std::string& text) override;
  std::optional<std::string> choose_folder(const std::string& title) override;

  std::vector<ShownDialog> shown;
  std::deque<bool> question_answers;
  std::vector<std::string> folder_titles;
  std::deque<std::optional<std::string>> folder_answers;
};

// A stand-in for the tiny encodes of the encoder check. An encoder found in
// `answers` gets that result, any other is available; the encoder given to
// hold() is kept waiting until release() or the check's cancellation. Set
// the answers before the window opens; the rest is safe from any thread.
class ScriptedEncoderCheck {
 public:
  std::map<std::string, EncoderCheckResult> answers;

  void hold(const std::string& encoder);
  void release();
  // True once a held check has ended by cancellation.
  bool saw_cancel() const;
  EncoderCheckRun::CheckOne function();

 private:
  mutable std::mutex mutex_;
  std::string held_;
  bool released_ = false;
  bool saw_cancel_ = false;
};

// Processes events until `done` holds or `limit` passes; a guard against a
// hang, not a measure of speed.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60));

// "#rrggbb" as a QColor.
QColor colour(std::string_view hex);

// The widget as it is drawn now.
QImage render(QWidget* widget);

// The drawn pixel in `area` that stands farthest from `background`: the core
// of a glyph stroke when the area holds text.
QColor strongest_pixel(const QImage& image, const QRect& area, const QColor& background);

// True when every channel of `a` is within `tolerance` of `b`.
bool close_to(const QColor& a, const QColor& b, int tolerance = 8);

// Keeps nothing awake: the window tests must not reach the buses of the
// machine they run on. The keep-awake tests hand in the real one.
class InertKeepAwake : public KeepAwake {
 public:
  void hold() override {}
  void release() override {}
};

class GuiTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // A window over the temporary application folder; the tool check answers
  // `tools_present` unless `real_tool_check` asks for ffmpeg itself.
  ZephraneGUI& open_window(bool tools_present = true, bool real_tool_check = false);
  // Closes the current window and opens a fresh one on the same folder.
  ZephraneGUI& reopen_window();

  std::filesystem::path settings_file() const { return dir_.path() / "converter_settings.json"; }
  std::filesystem::path history_file() const { return dir_.path() / "conversion_history.json"; }
  std::filesystem::path videos() const { return dir_.path() / "videos"; }

  // The log panel's lines, without their date and time.
  std::vector<std::string> panel_messages();
  bool panel_has(const std::string& message);

  TempDir dir_;
  RecordingDialogs dialogs_;
  // The encoder check runs only when a test asks for it before open_window:
  // with this stand-in, or with ffmpeg itself.
  EncoderCheckRun::CheckOne check_encoder_;
  bool real_encoder_check_ = false;
  std::unique_ptr<ZephraneGUI> window_;
  bool tools_present_ = true;
  // What the tool check finds when a test sets it before open_window (the
  // versions, a refusal); else found or not as `tools_present` says.
  std::optional<ToolCheck> tool_check_;
  // What open_window hands the window to keep the computer awake; empty:
  // InertKeepAwake.
  std::function<std::unique_ptr<KeepAwake>(KeepAwake::Report)> keep_awake_;
};

}  // namespace zephrane::testing
