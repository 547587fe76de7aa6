// The real window as the program runs it (run_until_closed), for the test
// that closes it the way a window manager does. Arguments: the application
// folder and the source folder. It scans, starts a batch with the encoder
// named by ZEPHRANE_HOST_ENCODER, and once the encoder runs prints
// "ready {native window id} {encoder pid}".
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "ui/dialogs.h"
#include "ui/zephrane_gui.h"

namespace {

// No dialog may wait for a user who is not there.
class SilentDialogs : public zephrane::Dialogs {
 public:
  void information(const std::string&, const std::string&) override {}
  void warning(const std::string&, const std::string&) override {}
  void error(const std::string& title, const std::string& text) override {
    std::printf("error %s: %s\n", title.c_str(), text.c_str());
    std::fflush(stdout);
  }
  std::optional<std::string> choose_folder(const std::string&) override { return std::nullopt; }
  bool question(const std::string&, const std::string&) override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  QApplication app(argc, argv);
  SilentDialogs dialogs;
  zephrane::GuiDependencies dependencies;
  dependencies.dialogs = &dialogs;
  dependencies.app_dir = argv[1];
  dependencies.tools_present = [] { return zephrane::ToolCheck{true, {}, {}, {}}; };
  // The fake encoders are none of the four the check would try.
  dependencies.check_encoders = false;
  zephrane::ZephraneGUI window(dependencies);
  window.set_source_path_var(argv[2]);
  const char* encoder = std::getenv("ZEPHRANE_HOST_ENCODER");
  window.set_codec_var(encoder != nullptr ? encoder : "libx265");
  window.set_delete_original_var(false);
  window.set_skip_already_converted_var(false);
  window.scan_files();

  QTimer poll;
  bool started = false;
  QObject::connect(&poll, &QTimer::timeout, &window, [&] {
    if (!started && !window.scanning()) {
      window.start_conversion();
      started = true;
    }
    if (started) {
      if (const auto process = window.state()->current_process.get()) {
        std::printf("ready %llu %lld\n", static_cast<unsigned long long>(window.winId()),
                    static_cast<long long>(process->pid()));
        std::fflush(stdout);
        poll.stop();
      }
    }
  });
  poll.start(20);
  return zephrane::run_until_closed(window);
}
