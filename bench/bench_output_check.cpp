// What the proof before an original goes costs against the encode it proves:
// clips of 1280x720, 25 fps, 10 s with AAC sound, of three kinds of picture
// (the test pattern, a fractal zoom full of fine detail, the test pattern
// under moving grain), each encoded with libx265 at its default preset
// (medium) by the program's own command, against check_output on that
// encode's output: the read of every packet of the output and of the source,
// the walk of its Matroska elements, and the decode of every encoded frame.
// The decode alone is timed too, as the part of the check that grows with the
// film as the encode does. The ratio is the price of the proof.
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
#include "ffmpeg_tools/full_read.h"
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

struct Picture {
  const char* name;
  const char* lavfi;
};

const Picture kPictures[] = {
    {"testsrc2", "testsrc2=size=1280x720:rate=25:duration=10"},
    {"mandelbrot", "mandelbrot=size=1280x720:rate=25,trim=duration=10"},
    {"grain", "testsrc2=size=1280x720:rate=25:duration=10,noise=alls=12:allf=t"},
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median_of(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

struct Clip {
  const Picture* picture = nullptr;
  std::string source;
  std::string output;
  zephrane::StreamPlan plan;
  std::vector<std::string> encode;
  std::vector<double> encode_times, check_times, decode_times, ratios;
  bool all_passed = true;
};

}  // namespace

int main(int argc, char** argv) {
  if (!zephrane::bench::ffmpeg_and_ffprobe_on_path("bench_output_check")) return 0;
  zephrane::bench::ScratchDir scratch("zephrane-bench-check");
  std::vector<Clip> clips;
  for (const Picture& picture : kPictures) {
    Clip clip;
    clip.picture = &picture;
    clip.source = zephrane::path_to_utf8(scratch.path() / (std::string(picture.name) + ".mp4"));
    clip.output = zephrane::path_to_utf8(scratch.path() / (std::string(picture.name) + ".tmp.mkv"));
    std::printf("Generating %s (1280x720, 25 fps, 10 s, H.264 and AAC in .mp4) ...\n", picture.name);
    std::fflush(stdout);
    const zephrane::RunResult made = zephrane::run_capture(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", picture.lavfi, "-f", "lavfi", "-i",
         "sine=frequency=440:duration=10", "-c:v", "libx264", "-preset", "fast", "-crf", "18", "-pix_fmt", "yuv420p",
         "-c:a", "aac", "-shortest", clip.source});
    std::string error;
    std::optional<zephrane::StreamPlan> plan = zephrane::probe_stream_plan(clip.source, error);
    if (made.exit_code != 0 || !plan || zephrane::choose_pixel_formats(*plan, kEncoder)) {
      std::printf("bench_output_check: skipped, %s could not be made or read: %s%s\n", picture.name,
                  made.err.c_str(), error.c_str());
      return 0;
    }
    clip.plan = *plan;
    clip.encode = zephrane::build_encode_command(kEncoder, clip.source, clip.output, kPreset, kCq, "copy", clip.plan);
    clips.push_back(std::move(clip));
  }

  // Each repetition encodes, then proves what it encoded; the two stand
  // side by side in one repetition, so load from elsewhere on the machine
  // falls on both alike.
  for (Clip& clip : clips) {
    benchmark::RegisterBenchmark(("encode_then_check/" + std::string(clip.picture->name)).c_str(),
                                 [&clip](benchmark::State& state) {
      for (auto _ : state) {
        std::error_code ec;
        fs::remove(zephrane::path_from_utf8(clip.output), ec);
        const Clock::time_point encode_start = Clock::now();
        const zephrane::RunResult run = zephrane::run_capture(clip.encode);
        const double encode_time = seconds_since(encode_start);
        if (run.exit_code != 0) {
          state.SkipWithError("the encode failed");
          return;
        }
        const Clock::time_point check_start = Clock::now();
        const std::optional<std::string> problem = zephrane::check_output(clip.plan, clip.output, clip.source, false);
        const double check_time = seconds_since(check_start);
        if (problem) {
          std::printf("check_output refused the encode of %s: %s\n", clip.picture->name, problem->c_str());
          clip.all_passed = false;
        }
        const Clock::time_point decode_start = Clock::now();
        (void)zephrane::decode_check(clip.output, {0});
        const double decode_time = seconds_since(decode_start);
        clip.encode_times.push_back(encode_time);
        clip.check_times.push_back(check_time);
        clip.decode_times.push_back(decode_time);
        clip.ratios.push_back(check_time / encode_time);
        state.counters["encode_s"] = encode_time;
        state.counters["check_s"] = check_time;
        state.counters["decode_s"] = decode_time;
        state.counters["ratio"] = check_time / encode_time;
      }
    })->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);
  }

  zephrane::bench::TimeKeeper keeper;
  if (!zephrane::bench::run_benchmarks(argc, argv, keeper)) return 1;

  std::printf("\nbench_output_check (%s preset %s, CQ %d)\n", kEncoder.c_str(), kPreset.c_str(), kCq);
  for (const Clip& clip : clips) {
    if (clip.ratios.empty()) {
      std::printf("  %s: no ratio (the benchmark was filtered out or failed)\n", clip.picture->name);
      continue;
    }
    const double ratio = median_of(clip.ratios);
    std::printf("  %s (%zu repetitions): encode %s, check %s, of which the decode %s (medians); every encode "
                "passed the check: %s\n",
                clip.picture->name, clip.ratios.size(), milliseconds(median_of(clip.encode_times)).c_str(),
                milliseconds(median_of(clip.check_times)).c_str(), milliseconds(median_of(clip.decode_times)).c_str(),
                clip.all_passed ? "yes" : "NO");
    std::printf("    ratio check/encode %.3f, decode/encode %.3f (goal for the check: under %.2f) %s\n", ratio,
                median_of(clip.decode_times) / median_of(clip.encode_times), kGoal,
                ratio < kGoal ? "MET" : "MISSED");
  }
  return 0;
}
