// The longest stall of the window's event loop while Stop ends an encoder
// that ignores SIGTERM, while the window is closed during a batch, and while
// Scan Files walks a tree of 100,000 files. A precise 1 ms timer runs on the
// UI thread throughout; the longest gap between two of its ticks is the
// longest time the window could not answer. Uses the fake ffmpeg and
// ffprobe built with the tests. Prints its figures; not a test.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "bench_window.h"
#include "engine/batch.h"
#include "platform/paths.h"

namespace fs = std::filesystem;
using namespace zephrane;

namespace {

// Runs the event loop until `done`, calling `action` once at the start, and
// returns the longest gap between ticks of a 1 ms timer, in milliseconds.
double longest_stall(const std::function<void()>& action, const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.nsecsElapsed();
  qint64 worst = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    worst = std::max(worst, now - last);
    last = now;
  });
  tick.start(1);
  QEventLoop loop;
  QTimer::singleShot(0, [&] {
    const qint64 before = clock.nsecsElapsed();
    action();
    // The handler itself is a stall too.
    worst = std::max(worst, clock.nsecsElapsed() - before);
    last = clock.nsecsElapsed();
  });
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  check.start(5);
  loop.exec();
  return static_cast<double>(worst) / 1e6;
}

void start_hanging_batch(ZephraneGUI& w, const fs::path& videos) {
  w.set_source_path_var(path_to_utf8(videos));
  w.set_codec_var("fake-hang");
  w.set_delete_original_var(false);
  w.set_skip_already_converted_var(false);
  w.scan_files();
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!w.scanning() && !w.state()->worker_running && !w.state()->is_converting) w.start_conversion();
    if (w.state()->current_process.get()) loop.quit();
  });
  poll.start(10);
  loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
  auto app = bench::make_offscreen_application(argc, argv);
  const fs::path root = fs::temp_directory_path() / ("zephrane-bench-stall-" + std::to_string(QCoreApplication::applicationPid()));
  fs::create_directories(root / "videos");
  {
    std::ofstream clip(root / "videos" / "clip.mp4");
    clip << "codec_name=h264\nduration=600.000000\n";
  }
  const std::string path = std::string(ZEPHRANE_FAKE_FFMPEG_DIR) + ":" + ZEPHRANE_FAKE_FFPROBE_DIR;
  qputenv("PATH", path.c_str());
  qputenv("FAKE_FFPROBE_FROM_FILE", "1");

  {
    bench::BenchWindow bw(root / "app1");
    ZephraneGUI& w = *bw.gui;
    start_hanging_batch(w, root / "videos");
    const double stop = longest_stall([&] { w.stop_conversion(); },
                                      [&] { return !w.state()->worker_running.load(); });
    std::printf("stop  (encoder ignores SIGTERM, killed after 5 s): longest stall %.1f ms\n", stop);

    start_hanging_batch(w, root / "videos");
    const auto state = w.state();
    QElapsedTimer quiet;
    const double close = longest_stall([&] { w.close(); }, [&] {
      if (!quiet.isValid()) quiet.start();
      return quiet.elapsed() > 1000;
    });
    std::printf("close (encoder ignores SIGTERM): longest stall %.1f ms\n", close);
    (void)wait_for_worker_end(*state, std::chrono::seconds(15));
  }

  const fs::path tree = root / "tree";
  for (int folder = 0; folder < 5000; ++folder) {
    const fs::path dir = tree / ("d" + std::to_string(folder / 100)) / ("f" + std::to_string(folder));
    fs::create_directories(dir);
    for (int file = 0; file < 20; ++file) {
      std::ofstream(dir / ("v" + std::to_string(file) + (file % 10 == 0 ? ".mp4" : ".txt"))) << "x";
    }
  }
  {
    bench::BenchWindow bw(root / "app2");
    ZephraneGUI& w = *bw.gui;
    w.set_source_path_var(path_to_utf8(tree));
    QElapsedTimer took;
    took.start();
    const double scan = longest_stall([&] { w.scan_files(); }, [&] { return !w.scanning(); });
    std::printf("scan  (100,000 files, 10,000 videos, %lld ms in all): longest stall %.1f ms\n",
                static_cast<long long>(took.elapsed()), scan);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
