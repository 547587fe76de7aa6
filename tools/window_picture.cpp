// Makes the picture of the window that the README shows: the real window on
// Qt's offscreen platform in the middle of a batch over stand-in videos,
// worked by the fake ffmpeg and ffprobe the tests build, grabbed with
// QWidget::grab(). Run it again whenever the window changes:
//   build/default/tools/window_picture docs/window.png
// Exits 1, writing nothing, when the batch never reaches the state the
// picture is meant to show.
#include <QApplication>
#include <QPixmap>
#include <QProgressBar>
#include <QString>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "engine/engine_state.h"
#include "model/records.h"
#include "model/settings_file.h"
#include "platform/paths.h"
#include "support/temp_dir.h"
#include "ui/zephrane_gui.h"
#include "ui_fixture.h"

namespace fs = std::filesystem;
namespace zt = zephrane::testing;
using namespace zephrane;

namespace {

// A stand-in video the fake ffprobe describes: an H.264 picture of
// `minutes`, its size about what the fake's packets account for, of which
// the fake encode keeps `kept` (0 to 1). A few minutes each: the fakes list
// a packet every 40 ms, and the proof reads them all twice.
struct StandIn {
  const char* name;
  int minutes;
  double kept;
};

// `stall_at`: where the fake encoder holds this file's progress, written
// with two decimals so that every file has the same length whatever it says
// (9.99: never).
void write_stand_in(const fs::path& path, const StandIn& video, double stall_at) {
  fs::create_directories(path.parent_path());
  // The fake lists a packet of 100 bytes every 40 ms; the proof lets a
  // source hold a little more than its packets (its index), so 3,000 bytes a
  // second stays within it.
  const std::size_t size = static_cast<std::size_t>(video.minutes) * 60 * 3000;
  const std::size_t kept = static_cast<std::size_t>(static_cast<double>(size) * video.kept);
  std::ofstream out(path, std::ios::binary);
  out << "codec_name=h264\nduration=" << video.minutes * 60 << ".000000\n";
  char stall[32];
  std::snprintf(stall, sizeof stall, "stall_at=%.2f\n", stall_at);
  out << stall;
  out << "pictures=" << std::string(size - kept, 'p') << "\n";
  out << "kept=" << std::string(kept, 'k') << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: window_picture OUTPUT.png\n");
    return 2;
  }
  const fs::path output = fs::absolute(path_from_utf8(argv[1]));
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const std::string search_path = std::string(ZEPHRANE_FAKE_FFMPEG_DIR) + ":" + ZEPHRANE_FAKE_FFPROBE_DIR;
  qputenv("PATH", search_path.c_str());
  qputenv("FAKE_FFPROBE_FROM_FILE", "1");
  qputenv("FAKE_FFMPEG_ENCODER", "fake-stall");
  QApplication app(argc, argv);

  // Everything the batch writes goes into a folder of its own, removed at the end.
  const zt::TempDir root;
  const fs::path videos = root.path() / "Videos";
  const fs::path app_dir = root.path() / "app";
  fs::create_directories(app_dir);
  const StandIn library[] = {
      {"Birthday 2019.mp4", 6, 0.41},        {"Concert/Encore.mkv", 8, 0.47},
      {"Concert/Opening act.mkv", 7, 0.44},  {"Garden timelapse.mov", 3, 0.36},
      {"Holiday/Beach day.mp4", 5, 0.39},    {"Holiday/Harbour at night.mp4", 4, 0.52},
      {"Holiday/Mountain pass.mp4", 7, 0.43}, {"Interview.avi", 9, 0.33},
      {"Lecture 01.mp4", 9, 0.29},           {"Lecture 02.mp4", 8, 0.30},
      {"Trailer.webm", 2, 0.61},             {"Zoo trip.wmv", 5, 0.40},
  };
  for (const StandIn& video : library) write_stand_in(videos / path_from_utf8(video.name), video, 9.99);

  // Everything at its defaults but the log, which would go to the home folder.
  ConversionSettings settings;
  settings.log_path = path_to_utf8(app_dir / "ffmpeg_encode.log");
  if (const auto error = write_settings_file(app_dir / settings_file_path().filename(), settings)) {
    std::fprintf(stderr, "window_picture: %s\n", error->c_str());
    return 1;
  }
  // Nobody is there to answer: the summary at the end is only recorded.
  zt::RecordingDialogs dialogs;
  GuiDependencies dependencies;
  dependencies.dialogs = &dialogs;
  dependencies.app_dir = app_dir;
  dependencies.tools_present = [] { return ToolCheck{true, {}, {}, {}}; };
  dependencies.check_encoders = false;
  // The offscreen platform has no session bus; the picture shows no
  // complaint about one.
  dependencies.keep_awake = [](KeepAwake::Report) { return std::make_unique<zt::InertKeepAwake>(); };

  int result = 1;
  {
    ZephraneGUI w(std::move(dependencies));
    w.show();
    w.set_source_path_var(path_to_utf8(videos));
    w.scan_files();
    const bool scanned = zt::wait_until([&] { return !w.scanning(); }, std::chrono::seconds(30)) &&
                         w.state()->files.size() == std::size(library);
    // The sixth file of the list, in the order the folders were walked, is
    // the one caught in the middle; rewritten at the same length, so the
    // size the scan read still holds.
    if (scanned) {
      const std::string sixth = w.state()->files.get(5)->path;
      for (const StandIn& video : library) {
        const fs::path path = videos / path_from_utf8(video.name);
        std::error_code ec;
        if (fs::equivalent(path, path_from_utf8(sixth), ec)) write_stand_in(path, video, 0.42);
      }
      w.start_conversion();
    }
    // Caught once five files are done and the sixth's bar shows where the
    // fake encoder holds it (the fifth's full bar may still be in sight).
    const bool caught = scanned && zt::wait_until([&] {
      std::ptrdiff_t done = 0;
      bool sixth_running = false;
      w.state()->files.visit([&](const std::vector<FileInfo>& files) {
        done = std::count_if(files.begin(), files.end(),
                             [](const FileInfo& f) { return f.status == ConversionStatus::COMPLETED; });
        sixth_running = files.size() > 5 && files[5].status == ConversionStatus::PROCESSING;
      });
      const int bar = w.file_progress->value();
      return done == 5 && sixth_running && bar >= 40 && bar < 100;
    }, std::chrono::seconds(60));
    if (caught) {
      // A few more turns of the progress pump (every 50 ms) and a repaint.
      QTest::qWait(200);
      const QPixmap picture = w.grab();
      if (picture.save(QString::fromStdString(path_to_utf8(output)), "PNG", 9)) {
        std::printf("%s: %dx%d\n", path_to_utf8(output).c_str(), picture.width(), picture.height());
        result = 0;
      } else {
        std::fprintf(stderr, "window_picture: cannot write %s\n", path_to_utf8(output).c_str());
      }
    } else {
      std::fprintf(stderr, "window_picture: the batch never reached the middle it is meant to show "
                           "(the current file's bar at %d %%):\n", w.file_progress->value());
      w.state()->files.visit([](const std::vector<FileInfo>& files) {
        for (const FileInfo& f : files) {
          std::fprintf(stderr, "  %s: %s %s\n", f.path.c_str(), std::string(status_value(f.status)).c_str(),
                       f.error_message.c_str());
        }
      });
    }
    w.stop_conversion();
    (void)zt::wait_until([&] { return !w.state()->worker_running.load(); }, std::chrono::seconds(30));
    w.close();
  }
  return result;
}
