// A batch over a library that was converted before: every file is already
// H.265 in .mkv and is skipped after its codec is known. The first batch asks
// ffprobe once per file and remembers the answers; a rerun, as after a
// restart (the probe cache read from its file), should take no longer than
// twice the scan of the same folder. ffprobe here is the fake one the tests
// build (each stand-in file says its own codec), so that 10,000 first probes
// take minutes rather than the half hour of the real one; every run it makes
// is counted.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "engine/batch.h"
#include "engine/engine_state.h"
#include "engine/scan.h"
#include "model/records.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;
using zephrane::bench::milliseconds;

constexpr int kFolders = 100;
int file_count = 10000;  // "--files=N" for a quicker look
constexpr double kGoal = 2.0;

void build_library(const fs::path& root) {
  for (int i = 0; i < file_count; ++i) {
    const fs::path folder = root / ("season " + std::to_string(i % kFolders));
    if (i < kFolders) fs::create_directories(folder);
    std::ofstream out(folder / ("episode " + std::to_string(i) + ".mkv"), std::ios::binary);
    out << "codec_name=hevc\nduration=1320.000000\n";
  }
}

std::size_t lines_in(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

// The batch's worker on this thread, as Start runs it, over the scanned list.
void run_worker(zephrane::EngineState& state) {
  state.worker_running.store(true);
  state.is_converting.store(true);
  zephrane::conversion_worker(state);
}

// The messages for the window, which its own thread takes.
void drop_messages(zephrane::EngineState& state) {
  while (state.progress_queue.pop()) {
  }
}

std::shared_ptr<zephrane::EngineState> make_state(const fs::path& meta) {
  zephrane::ConversionSettings settings;
  settings.log_path = zephrane::path_to_utf8(meta / "encode.log");
  auto state = std::make_shared<zephrane::EngineState>(meta / "conversion_history.json", settings);
  state->controls.update([](zephrane::ControlValues& c) {
    c.codec = "libx265";
    c.preset = "medium";
    c.cq = 28;
    c.audio_codec = "copy";
  });
  return state;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--files=")) {
      file_count = std::max(kFolders, std::atoi(argv[i] + 8));
    } else {
      args.push_back(argv[i]);
    }
  }
  zephrane::bench::ScratchDir scratch("zephrane-bench-rerun");
  const fs::path library = scratch.path() / "library";
  const fs::path meta = scratch.path() / "meta";
  fs::create_directories(meta);
  std::printf("Building %d stand-in H.265 .mkv files in %d folders under %s ...\n", file_count, kFolders,
              zephrane::path_to_utf8(library).c_str());
  std::fflush(stdout);
  build_library(library);

  const fs::path calls = meta / "ffprobe_calls.txt";
  const std::string path = std::string(ZEPHRANE_FAKE_FFPROBE_DIR) + ":" + ZEPHRANE_FAKE_FFMPEG_DIR;
  ::setenv("PATH", path.c_str(), 1);
  ::setenv("FAKE_FFPROBE_FROM_FILE", "1", 1);
  ::setenv("FAKE_FFPROBE_CALLS", zephrane::path_to_utf8(calls).c_str(), 1);

  // The first batch over the converted library: one probe per file at most.
  {
    auto state = make_state(meta);
    zephrane::scan_into(*state, library);
    const auto started = std::chrono::steady_clock::now();
    run_worker(*state);
    drop_messages(*state);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::size_t probes = lines_in(calls);
    std::printf("First batch: %zu ffprobe runs for %d files (%.2f per file, goal at most 1) in %.1f s; "
                "%zu files in the probe cache\n",
                probes, file_count, static_cast<double>(probes) / file_count, took, state->probe_cache.size());
  }
  fs::remove(calls);

  // Each rerun starts as the program does: the cache read from its file.
  auto state = make_state(meta);
  const auto load_started = std::chrono::steady_clock::now();
  if (const auto note = state->probe_cache.load()) std::printf("%s\n", note->c_str());
  std::printf("The probe cache of %zu files read in %.1f ms\n", state->probe_cache.size(),
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - load_started).count());
  const std::vector<std::string> extensions = zephrane::default_video_extensions();
  benchmark::RegisterBenchmark("rerun", [&](benchmark::State& s) {
    for (auto _ : s) {
      s.PauseTiming();
      zephrane::scan_into(*state, library);
      s.ResumeTiming();
      run_worker(*state);
      s.PauseTiming();
      drop_messages(*state);
      s.ResumeTiming();
    }
  })->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("scan_folder", [&](benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(zephrane::scan_folder(library, extensions));
  })->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);

  zephrane::bench::TimeKeeper keeper;
  if (!zephrane::bench::run_benchmarks(static_cast<int>(args.size()), args.data(), keeper)) return 1;
  const std::size_t rerun_probes = lines_in(calls);
  const double rerun = keeper.median("rerun");
  const double scan = keeper.median("scan_folder");
  if (rerun <= 0.0 || scan <= 0.0) {
    std::printf("\nNo figures (a benchmark was filtered out or failed)\n");
    return 0;
  }
  const double ratio = rerun / scan;
  std::printf("\nbench_batch_rerun (median of the repetitions, %d converted files)\n", file_count);
  std::printf("  rerun batch:       %s (%zu ffprobe runs in all the reruns)\n", milliseconds(rerun).c_str(),
              rerun_probes);
  std::printf("  scan_folder:       %s\n", milliseconds(scan).c_str());
  std::printf("  ratio rerun/scan:  %.2f (goal: at most %.2f) %s\n", ratio, kGoal, ratio <= kGoal ? "MET" : "MISSED");
  return 0;
}
