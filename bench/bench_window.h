// The real main window for the UI benchmarks, on Qt's offscreen platform,
// with its settings, history and log file in a scratch folder so a run
// leaves nothing behind, and dialogs that never block.
#pragma once

#include <QApplication>
#include <filesystem>
#include <memory>

#include "ui/dialogs.h"
#include "ui/zephrane_gui.h"

namespace zephrane::bench {

// Every message is dropped; a benchmark has nobody to answer it.
class SilentDialogs : public Dialogs {
 public:
  void information(const std::string&, const std::string&) override {}
  void warning(const std::string&, const std::string&) override {}
  void error(const std::string&, const std::string&) override {}
  bool question(const std::string&, const std::string&) override { return false; }
  std::optional<std::string> choose_folder(const std::string&) override { return std::nullopt; }
};

// Sets QT_QPA_PLATFORM=offscreen, then makes the QApplication.
std::unique_ptr<QApplication> make_offscreen_application(int& argc, char** argv);

struct BenchWindow {
  explicit BenchWindow(const std::filesystem::path& app_dir);

  SilentDialogs dialogs;
  std::unique_ptr<ZephraneGUI> gui;
};

}  // namespace zephrane::bench
