#include "bench_window.h"

#include <QByteArray>
#include <QCoreApplication>

#include "model/records.h"
#include "model/settings_file.h"
#include "platform/paths.h"

namespace zephrane::bench {

std::unique_ptr<QApplication> make_offscreen_application(int& argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
  return std::make_unique<QApplication>(argc, argv);
}

BenchWindow::BenchWindow(const std::filesystem::path& app_dir) {
  // The log file would otherwise go to the home folder.
  ConversionSettings settings;
  settings.log_path = path_to_utf8(app_dir / "ffmpeg_encode.log");
  (void)write_settings_file(app_dir / settings_file_path().filename(), settings);

  GuiDependencies dependencies;
  dependencies.dialogs = &dialogs;
  dependencies.app_dir = app_dir;
  dependencies.tools_present = [] { return ToolCheck{true, {}, {}, {}}; };
  dependencies.check_encoders = false;  // no ffmpeg in the background of a measurement
  gui = std::make_unique<ZephraneGUI>(std::move(dependencies));
  gui->show();
  QCoreApplication::processEvents();
}

}  // namespace zephrane::bench
