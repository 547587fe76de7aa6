// What a dry run costs in ffprobe runs: a few hundred tiny clips through
// convert_file with the dry run on, against one bare ffprobe run per clip.
// Every ffprobe that either side starts goes through the same counting
// wrapper, so the count is exact and both sides pay the wrapper alike; the
// time ratio then says how many bare probes a dry run's file costs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/conversion.h"
#include "engine/engine_state.h"
#include "engine/scan.h"
#include "model/records.h"
#include "platform/paths.h"
#include "process/process.h"

namespace {

namespace fs = std::filesystem;

// Also bounds the file names: with three digits, the clips run from clip_000.mp4 to clip_299.mp4.
constexpr int kClips = 300;
// Only printed beside the measured figure; a dry run above it doesn't change the exit status.
constexpr double kGoalRuns = 3.0;

// The folder of the first "ffprobe" on PATH.
fs::path real_ffprobe() {
  // Walks PATH from left to right and returns the full path of the file itself, which the
  // wrapper's exec line needs. With "/a:/b", it tries /a/ffprobe, then /b/ffprobe, and an empty
  // path comes back when neither exists.
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / "ffprobe";
    std::error_code ec;
    // With the error code, an entry that can't be examined counts as no match instead of throwing.
    if (fs::is_regular_file(candidate, ec)) return candidate;
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
  }
  return {};
}

// Counts ffprobe runs, since the wrapper appends one line per run. A file that doesn't exist gives
// 0, which is the right answer when nothing has run since it was removed.
std::size_t lines_in(const fs::path& file) {
  std::ifstream in(file);
  std::size_t count = 0;
  std::string line;
  while (std::getline(in, line)) ++count;
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (!zephrane::bench::ffmpeg_and_ffprobe_on_path("bench_probe_runs")) return 0;
  zephrane::bench::ScratchDir scratch("zephrane-bench-probes");
  const fs::path clips_dir = scratch.path() / "clips";
  const fs::path wrapper_dir = scratch.path() / "bin";
  const fs::path count_file = scratch.path() / "ffprobe_runs.txt";
  fs::create_directories(clips_dir);
  fs::create_directories(wrapper_dir);

  // The counting wrapper, first on PATH: one line per run, then the real one.
  const fs::path wrapper = wrapper_dir / "ffprobe";
  // real_ffprobe() has to search PATH before the wrapper's folder is put in front; afterwards it
  // would find the wrapper, which would then exec itself without end. The temporary stream closes
  // at the end of this statement, so the script is complete before anything runs it. Because of
  // exec, the caller gets the real program's output and exit code.
  std::ofstream(wrapper) << "#!/bin/sh\necho >> '" << count_file.string() << "'\nexec '" << real_ffprobe().string()
                         << "' \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all, fs::perm_options::add);
  const std::string path = wrapper_dir.string() + ":" + std::getenv("PATH");
  // Changes this process's own environment, so children started from here on inherit it, whichever
  // side of the comparison starts them.
  setenv("PATH", path.c_str(), 1);

  std::printf("Generating %d clips (testsrc 64x64, 0.5 s, MPEG-4 and AAC in .mp4) ...\n", kClips);
  std::fflush(stdout);
  const fs::path first = clips_dir / "clip_000.mp4";
  const zephrane::RunResult made = zephrane::run_capture(
      {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=0.5", "-f", "lavfi",
       "-i", "sine=duration=0.5", "-c:v", "mpeg4", "-c:a", "aac", first.string()});
  if (!made.started || made.exit_code != 0) {
    std::printf("bench_probe_runs: skipped, ffmpeg could not make the clip\n");
    return 0;
  }
  // Starts at 1 because clip_000.mp4 is the source of the copies. Copying one encoded clip gives
  // every file the same content, so per-file averages compare like with like.
  for (int i = 1; i < kClips; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "clip_%03d.mp4", i);
    fs::copy_file(first, clips_dir / name);
  }

  zephrane::ConversionSettings settings;
  settings.log_path = (scratch.path() / "ffmpeg_encode.log").string();
  settings.dry_run = true;
  zephrane::ControlValues controls;
  controls.source_path = clips_dir.string();
  controls.codec = "libx265";
  controls.preset = "medium";
  controls.audio_codec = "copy";
  controls.dry_run = true;
  controls.skip_already_converted = true;
  const std::vector<zephrane::FileInfo> listed = zephrane::scan_folder(clips_dir, zephrane::default_video_extensions());

  double engine_runs_per_file = 0.0;
  double bare_runs_per_file = 0.0;
  bool all_predicted = true;

  benchmark::RegisterBenchmark("dry_run", [&](benchmark::State& state) {
    // Built anew for each repetition and outside the timed loop, so its setup isn't measured and
    // the file list starts again as it was scanned.
    auto engine = std::make_shared<zephrane::EngineState>(scratch.path() / "conversion_history.json", settings);
    engine->controls.set(controls);
    engine->files.replace(listed);
    engine->is_converting = true;
    for (auto _ : state) {
      // Starts the count from zero, so the figure covers one pass over the clips and neither
      // earlier repetitions nor the other benchmark, which shares this file.
      fs::remove(count_file);
      for (std::size_t i = 0; i < listed.size(); ++i) {
        // One failure in any repetition leaves the flag false for the final report.
        if (!zephrane::convert_file(*engine, i)) all_predicted = false;
      }
    }
    // Each repetition overwrites the last one's figure. With 300 clips, 600 counted lines give
    // 2.00 runs per file.
    engine_runs_per_file = static_cast<double>(lines_in(count_file)) / static_cast<double>(listed.size());
    state.counters["ffprobe_runs_per_file"] = engine_runs_per_file;
  })->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);

  benchmark::RegisterBenchmark("bare_ffprobe", [&](benchmark::State& state) {
    for (auto _ : state) {
      fs::remove(count_file);
      for (const zephrane::FileInfo& file : listed) {
        (void)zephrane::run_capture({"ffprobe", "-v", "error", file.path});
      }
    }
    bare_runs_per_file = static_cast<double>(lines_in(count_file)) / static_cast<double>(listed.size());
    state.counters["ffprobe_runs_per_file"] = bare_runs_per_file;
  })->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);

  zephrane::bench::TimeKeeper keeper;
  if (!zephrane::bench::run_benchmarks(argc, argv, keeper)) return 1;

  // One iteration handles the whole list, so the medians are divided by its length: 30 s over 300
  // clips is 0.1 s per file.
  const double files = static_cast<double>(listed.size());
  const double dry = keeper.median("dry_run") / files;
  const double bare = keeper.median("bare_ffprobe") / files;
  std::printf("\nbench_probe_runs (%zu clips, dry run with libx265, medians over the repetitions)\n", listed.size());
  std::printf("  every clip predicted to encode: %s\n", all_predicted ? "yes" : "NO");
  std::printf("  ffprobe runs per file: dry run %.2f, bare %.2f (goal: dry run at most %.0f)\n", engine_runs_per_file,
              bare_runs_per_file, kGoalRuns);
  // A bare benchmark left out by a command-line filter has a median of 0, and the ratio is then
  // printed as 0.00 instead of dividing by it.
  std::printf("  time per file: dry run %s, bare ffprobe %s: %.2f bare runs' worth\n",
              zephrane::bench::milliseconds(dry).c_str(), zephrane::bench::milliseconds(bare).c_str(),
              bare > 0.0 ? dry / bare : 0.0);
  return 0;
}
