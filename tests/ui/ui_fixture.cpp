/*
 * Gives the window tests their scripted surroundings: dialogs that record and answer from queues,
 * an encoder check that can be held, and a window built over a temporary folder. A test fills the
 * scripts first, then calls open_window, which hands them to the window as its dependencies. Work
 * posted from other threads arrives only while events are processed, so tests wait through
 * wait_until or read the log through panel_messages. TearDown shuts the window down and waits for
 * its worker before destroying it.
 */
#include "ui_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QThread>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <thread>

#include "engine/batch.h"

namespace zephrane::testing {

// GoogleTest finds this by argument-dependent lookup and uses it to print a dialog when an
// assertion fails.
void PrintTo(const ShownDialog& dialog, std::ostream* out) {
  *out << dialog.kind << " \"" << dialog.title << "\": \"" << dialog.text << "\"";
}

void RecordingDialogs::information(const std::string& title, const std::string& text) {
  shown.push_back({"information", title, text});
}
void RecordingDialogs::warning(const std::string& title, const std::string& text) {
  shown.push_back({"warning", title, text});
}
void RecordingDialogs::error(const std::string& title, const std::string& text) {
  shown.push_back({"error", title, text});
}
bool RecordingDialogs::question(const std::string& title, const std::string& text) {
  shown.push_back({"question", title, text});
  if (question_answers.empty()) return false;
  const bool yes = question_answers.front();
  question_answers.pop_front();
  return yes;
}
std::optional<std::string> RecordingDialogs::choose_folder(const std::string& title) {
  // Titles go here and not into `shown`, so a folder request does not change the count of message
  // boxes. A queued nullopt scripts a cancel between two real answers.
  folder_titles.push_back(title);
  if (folder_answers.empty()) return std::nullopt;
  auto answer = folder_answers.front();
  folder_answers.pop_front();
  return answer;
}

// Arms a new hold, but leaves saw_cancel_ as it was: a cancellation seen earlier still counts.
void ScriptedEncoderCheck::hold(const std::string& encoder) {
  std::lock_guard lock(mutex_);
  held_ = encoder;
  released_ = false;
}

void ScriptedEncoderCheck::release() {
  std::lock_guard lock(mutex_);
  released_ = true;
}

bool ScriptedEncoderCheck::saw_cancel() const {
  std::lock_guard lock(mutex_);
  return saw_cancel_;
}

// The callable keeps `this`, so this object must outlive every check that uses it. The lock is
// dropped before each sleep, or hold() and release() could hardly get in.
EncoderCheckRun::CheckOne ScriptedEncoderCheck::function() {
  return [this](const std::string& encoder, CheckCancel& cancel) {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (encoder != held_ || released_) break;
        if (cancel.cancelled()) {
          saw_cancel_ = true;
          break;
        }
      }
      // A cancelled ffmpeg would end as quickly.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A cancelled check gets the same result as a released one; only the cancel flag and
    // saw_cancel() tell them apart.
    const auto found = answers.find(encoder);
    return found != answers.end() ? found->second : EncoderCheckResult{encoder, EncoderAvailability::Available, ""};
  };
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  QElapsedTimer timer;
  timer.start();
  const qint64 limit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  // The condition is tested before the clock, so one that became true in the last round still
  // succeeds.
  while (!done()) {
    if (timer.elapsed() > limit_ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
  return true;
}

QColor colour(std::string_view hex) { return QColor(QString::fromUtf8(hex.data(), static_cast<qsizetype>(hex.size()))); }

// RGB32 has no alpha, so pixels compare by their three colour channels alone.
QImage render(QWidget* widget) { return widget->grab().toImage().convertToFormat(QImage::Format_RGB32); }

QColor strongest_pixel(const QImage& image, const QRect& area, const QColor& background) {
  QColor best = background;
  // Below any real distance, so the first pixel is always taken; an area wholly outside the image
  // returns the background. Against white, (200,200,200) scores 165 and loses to (0,0,255) with
  // 510.
  int best_distance = -1;
  const QRect clipped = area.intersected(image.rect());
  for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
    for (int x = clipped.left(); x <= clipped.right(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      const int distance = std::abs(pixel.red() - background.red()) + std::abs(pixel.green() - background.green()) +
                           std::abs(pixel.blue() - background.blue());
      if (distance > best_distance) {
        best_distance = distance;
        best = pixel;
      }
    }
  }
  return best;
}

bool close_to(const QColor& a, const QColor& b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

void GuiTest::TearDown() {
  // A batch left running ends with the window; its worker gets the grace the
  // program gives it, so that it writes nothing into the next test's time.
  if (!window_) return;
  window_->shut_down();
  // EXPECT, not ASSERT: after a timeout the window must still be destroyed below.
  EXPECT_TRUE(wait_for_worker_end(*window_->state(), kExitGrace));
  window_.reset();
}

ZephraneGUI& GuiTest::open_window(bool tools_present, bool real_tool_check) {
  // The old window goes first, so two never work on the same folder at once.
  window_.reset();
  tools_present_ = tools_present;
  GuiDependencies dependencies;
  dependencies.dialogs = &dialogs_;
  dependencies.app_dir = dir_.path();
  if (!real_tool_check) {
    // Reads the fixture's members when called, not now; a set tool_check_ wins over
    // tools_present_.
    dependencies.tools_present = [this] {
      if (tool_check_) return *tool_check_;
      ToolCheck check;
      check.found = tools_present_;
      return check;
    };
  }
  dependencies.keep_awake = keep_awake_;
  if (!dependencies.keep_awake) {
    dependencies.keep_awake = [](KeepAwake::Report) { return std::make_unique<InertKeepAwake>(); };
  }
  dependencies.check_encoders = check_encoder_ || real_encoder_check_;
  dependencies.check_encoder = check_encoder_;
  window_ = std::make_unique<ZephraneGUI>(std::move(dependencies));
  return *window_;
}

// Repeats the last tools_present, but real_tool_check falls back to false.
ZephraneGUI& GuiTest::reopen_window() { return open_window(tools_present_); }

std::vector<std::string> GuiTest::panel_messages() {
  QApplication::processEvents();
  std::vector<std::string> messages;
  const QStringList lines = window_->log_text->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  for (const QString& line : lines) {
    // "2024-05-01 14:03:07 - message"
    const std::string text = line.toStdString();
    // The date and time take 19 characters and " - " three more, so "2024-05-01 14:03:07 -
    // message" becomes "message".
    messages.push_back(text.size() > 22 ? text.substr(22) : text);
  }
  return messages;
}

// Matches a whole line, not a part of one. Each call processes events, so it also works as a
// wait_until condition.
bool GuiTest::panel_has(const std::string& message) {
  const auto messages = panel_messages();
  return std::find(messages.begin(), messages.end(), message) != messages.end();
}

}  // namespace zephrane::testing
