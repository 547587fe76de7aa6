// How long one run of the progress pump takes when the worker has queued far
// more than it can apply: 10,000 messages, applied 10 per run by calling
// update_progress_from_queue directly (no 50 ms timer in between).
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "bench_window.h"
#include "model/progress.h"
#include "model/records.h"

namespace {

using zephrane::bench::milliseconds;

constexpr int kMessages = 10000;
constexpr int kFiles = 20;
constexpr int kMessagesPerRun = 10;
constexpr int kRunLimit = 2 * kMessages;  // a pump that stops applying must not hang the benchmark

std::vector<zephrane::FileInfo> small_list() {
  std::vector<zephrane::FileInfo> files;
  for (int i = 0; i < kFiles; ++i) {
    zephrane::FileInfo file;
    file.path = "/videos/holiday/clip " + std::to_string(i) + ".mp4";
    file.original_size = 150'000'000 + i * 1'000'000;
    file.status = i < 5 ? zephrane::ConversionStatus::COMPLETED : zephrane::ConversionStatus::PENDING;
    if (i < 5) {
      file.new_size = file.original_size / 3;
      file.encode_time = 42.0 + i;
    }
    files.push_back(file);
  }
  return files;
}

// What a batch queues, in its proportions: mostly per-file progress from the
// encoder's output, an overall step, and a table and totals redraw now and then.
void fill(zephrane::ProgressQueue& queue) {
  for (int i = 0; i < kMessages; ++i) {
    switch (i % 10) {
      case 3:
        queue.push(zephrane::OverallProgressMsg{(i / 100) % 101, "Processing file " + std::to_string(i / 500 + 1) + " of 20"});
        break;
      case 6:
        queue.push(zephrane::StatsMsg{});
        break;
      case 9:
        queue.push(zephrane::FileTreeMsg{});
        break;
      default:
        queue.push(zephrane::FileProgressMsg{i % 101, "clip " + std::to_string(i / 500) + ".mp4", 120.0 - (i % 120)});
        break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto app = zephrane::bench::make_offscreen_application(argc, argv);
  zephrane::bench::ScratchDir scratch("zephrane-bench-pump");
  zephrane::bench::BenchWindow window(scratch.path());
  zephrane::ZephraneGUI& gui = *window.gui;
  gui.state()->files.replace(small_list());
  zephrane::ProgressQueue& queue = gui.state()->progress_queue;

  long long last_runs = 0;
  std::size_t left_in_queue = 0;
  bool all_applied = true;
  benchmark::RegisterBenchmark("pump_10000_messages", [&](benchmark::State& state) {
    fill(queue);  // one iteration per repetition: the filling is not timed
    for (auto _ : state) {
      long long runs = 0;
      while (queue.size() > 0 && runs < kRunLimit) {
        gui.update_progress_from_queue();
        ++runs;
      }
      last_runs = runs;
    }
    left_in_queue = queue.size();
    // The last message queued is a table redraw, the last overall one says
    // "Processing file 20 of 20": both visible only when every run applied.
    const bool applied = left_in_queue == 0 && last_runs == kMessages / kMessagesPerRun &&
                         gui.overall_status_label->text() == QStringLiteral("Processing file 20 of 20");
    if (!applied) all_applied = false;
    state.counters["runs"] = static_cast<double>(last_runs);
  })->Iterations(1)->Repetitions(7)->UseRealTime()->Unit(benchmark::kMillisecond);

  zephrane::bench::TimeKeeper keeper;
  if (!zephrane::bench::run_benchmarks(argc, argv, keeper)) return 1;

  const double drain = keeper.median("pump_10000_messages");
  if (drain <= 0.0) {
    std::printf("\nNo figures (the benchmark was filtered out)\n");
    return 0;
  }
  std::printf("\nbench_pump (median of the repetitions, %d messages, %d files in the list)\n", kMessages, kFiles);
  std::printf("  runs to empty the queue: %lld (expected %d)\n", last_runs, kMessages / kMessagesPerRun);
  std::printf("  messages left in the queue: %zu\n", left_in_queue);
  std::printf("  every message applied: %s\n", all_applied ? "yes" : "NO");
  std::printf("  all 10,000 messages: %s\n", milliseconds(drain).c_str());
  std::printf("  per run (10 messages): %s, against the pump's 50 ms period\n",
              milliseconds(drain / static_cast<double>(last_runs > 0 ? last_runs : 1)).c_str());
  return 0;
}
