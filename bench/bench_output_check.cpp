// What the proof before an original goes costs against the encode it proves:
// a clip of 1280x720, 25 fps, 10 s with AAC sound, encoded with libx265 at its
// default preset (medium) by the program's own command, against check_output
// on that encode's output: the read of every packet of the output and of the
// source, and the decode of every encoded frame. The ratio is the price of the
// proof.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/output_check.h"
#include "ffmpeg_tools/encode.h"
#include "ffmpeg_tools/process.h"
#include "ffmpeg_tools/stream_plan.h"
#include "model/paths.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zephrane::bench::milliseconds;

constexpr double kGoal = 0.05;
const std::string kEncoder = "libx265";
const std::string kPreset = "medium";  // libx265's own default
constexpr int kCq = 28;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median_of(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!zephrane::bench::program_on_path("ffmpeg") || !zephrane::bench::program_on_path("ffprobe")) {
    std::printf("bench_output_check: skipped, ffmpeg or ffprobe is not on PATH\n");
    return 0;
  }
  zephrane::bench::ScratchDir scratch("zephrane-bench-check");
  const std::string source = zephrane::path_to_utf8(scratch.path() / "clip.mp4");
  const std::string output = zephrane::path_to_utf8(scratch.path() / "clip.tmp.mkv");

  std::printf("Generating the clip (testsrc2 1280x720, 25 fps, 10 s, H.264 and AAC in .mp4) ...\n");
  std::fflush(stdout);
  const zephrane::RunResult made = zephrane::run_capture(
      {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=10", "-f", "lavfi",
       "-i", "sine=frequency=440:duration=10", "-c:v", "libx264", "-preset", "fast", "-pix_fmt", "yuv420p", "-c:a",
       "aac", source});
  std::string error;
  std::optional<zephrane::StreamPlan> plan = zephrane::probe_stream_plan(source, error);
  if (made.exit_code != 0 || !plan || zephrane::choose_pixel_formats(*plan, kEncoder)) {
    std::printf("bench_output_check: skipped, the clip could not be made or read: %s%s\n", made.err.c_str(),
                error.c_str());
    return 0;
  }
  const std::vector<std::string> encode =
      zephrane::build_encode_command(kEncoder, source, output, kPreset, kCq, "copy", *plan);

  // Each repetition encodes, then proves what it encoded; the two stand
  // side by side in one repetition, so load from elsewhere on the machine
  // falls on both alike.
  std::vector<double> encode_times, check_times, ratios;
  bool all_passed = true;
  benchmark::RegisterBenchmark("encode_then_check", [&](benchmark::State& state) {
    for (auto _ : state) {
      std::error_code ec;
      fs::remove(zephrane::path_from_utf8(output), ec);
      const Clock::time_point encode_start = Clock::now();
      const zephrane::RunResult run = zephrane::run_capture(encode);
      const double encode_time = seconds_since(encode_start);
      if (run.exit_code != 0) {
        state.SkipWithError("the encode failed");
        return;
      }
      const Clock::time_point check_start = Clock::now();
      const std::optional<std::string> problem = zephrane::check_output(*plan, output, source, false);
      const double check_time = seconds_since(check_start);
      if (problem) {
        std::printf("check_output refused the encode: %s\n", problem->c_str());
        all_passed = false;
      }
      encode_times.push_back(encode_time);
      check_times.push_back(check_time);
      ratios.push_back(check_time / encode_time);
      state.counters["encode_s"] = encode_time;
      state.counters["check_s"] = check_time;
      state.counters["ratio"] = check_time / encode_time;
    }
  })->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);

  zephrane::bench::TimeKeeper keeper;
  if (!zephrane::bench::run_benchmarks(argc, argv, keeper)) return 1;

  std::printf("\nbench_output_check (%s preset %s, CQ %d, %zu repetitions)\n", kEncoder.c_str(), kPreset.c_str(),
              kCq, ratios.size());
  if (ratios.empty()) {
    std::printf("  no ratio (the benchmark was filtered out or failed)\n");
    return 0;
  }
  std::printf("  every encode passed the check: %s\n", all_passed ? "yes" : "NO");
  std::printf("  encode %s, check %s (medians)\n", milliseconds(median_of(encode_times)).c_str(),
              milliseconds(median_of(check_times)).c_str());
  const double ratio = median_of(ratios);
  std::printf("  ratio check/encode: %.3f (median; goal: under %.2f) %s\n", ratio, kGoal,
              ratio < kGoal ? "MET" : "MISSED");
  return 0;
}
