// How the table redraw grows with the list: update_file_tree followed by one
// paint of the visible part of the table, at 1,000, 10,000 and 100,000 rows,
// with one record changed before each redraw as a running batch does.
// A model over the list and uniform row heights should keep the 100,000-row
// redraw within twice the 1,000-row one.
#include <QCoreApplication>
#include <QTreeView>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "bench_window.h"
#include "model/records.h"

namespace {

using zephrane::bench::milliseconds;

constexpr double kGoal = 2.0;

std::vector<zephrane::FileInfo> list_of(int count) {
  std::vector<zephrane::FileInfo> files;
  files.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    zephrane::FileInfo file;
    file.path = "/srv/videos/season " + std::to_string(i / 1000) + "/episode " + std::to_string(i) + ".mp4";
    file.original_size = 700'000'000 + static_cast<std::int64_t>(i) * 4096;
    switch (i % 5) {
      case 0:
        file.status = zephrane::ConversionStatus::COMPLETED;
        file.new_size = file.original_size / 3;
        file.encode_time = 300.0 + i % 60;
        break;
      case 1:
        file.status = zephrane::ConversionStatus::FAILED;
        file.error_message = "FFmpeg errors: Error opening input file /srv/videos/episode.mp4; Invalid data found";
        break;
      case 2:
        file.status = zephrane::ConversionStatus::SKIPPED;
        break;
      default:
        file.status = zephrane::ConversionStatus::PENDING;
        break;
    }
    files.push_back(std::move(file));
  }
  return files;
}

std::string name_for(int rows) { return "file_tree_" + std::to_string(rows); }

}  // namespace

int main(int argc, char** argv) {
  auto app = zephrane::bench::make_offscreen_application(argc, argv);
  zephrane::bench::ScratchDir scratch("zephrane-bench-file-tree");
  zephrane::bench::BenchWindow window(scratch.path());
  zephrane::ZephraneGUI& gui = *window.gui;

  const std::vector<int> sizes = {1000, 10000, 100000};
  for (int rows : sizes) {
    benchmark::RegisterBenchmark(name_for(rows).c_str(), [&gui, rows](benchmark::State& state) {
      gui.state()->files.replace(list_of(rows));
      gui.update_file_tree();
      QCoreApplication::processEvents();
      std::size_t next = 0;
      for (auto _ : state) {
        // As in a batch: the worker has changed one record since the last
        // redraw, somewhere in the list.
        gui.state()->files.update(next, [](zephrane::FileInfo& file) {
          file.status = zephrane::ConversionStatus::PROCESSING;
          file.encode_time += 1.0;
        });
        next = (next + 997) % static_cast<std::size_t>(rows);
        gui.update_file_tree();
        // Paint now, as the next frame would: the view lays out its rows
        // and draws the ones in sight.
        gui.file_tree->viewport()->repaint();
        QCoreApplication::processEvents();
      }
      if (gui.file_tree->model()->rowCount() != rows) state.SkipWithError("the table does not show every file");
    })->Iterations(10)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
  }

  zephrane::bench::TimeKeeper keeper;
  if (!zephrane::bench::run_benchmarks(argc, argv, keeper)) return 1;

  std::printf("\nbench_file_tree (update_file_tree + one paint, median of the repetitions)\n");
  for (int rows : sizes) {
    std::printf("  %6d rows: %s\n", rows, milliseconds(keeper.median(name_for(rows))).c_str());
  }
  const double small = keeper.median(name_for(1000));
  const double large = keeper.median(name_for(100000));
  if (small > 0.0 && large > 0.0) {
    const double ratio = large / small;
    std::printf("  100,000 / 1,000: %.2f (goal: at most %.2f) %s\n", ratio, kGoal, ratio <= kGoal ? "MET" : "MISSED");
  }
  return 0;
}
