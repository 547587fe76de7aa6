// What the proof before an original goes costs the conversion: clips of
// 1280x720, 25 fps, 30 s with AAC sound, of three kinds of picture (the test
// pattern, a fractal zoom full of fine detail, the test pattern under moving
// grain), each encoded with libx265 at its default preset (medium) by the
// program's own command, once alone and once as a conversion that deletes
// its original runs it: with every encoded frame decoded beside the encode
// (following_decode.h), then check_output on the finished file (the read of
// every packet of the output and of the source, the walk of its Matroska
// elements). The ratio is the difference over the encode alone. Of it, the
// encode's slowing grows with the film, and the check after the encode does
// not: the probes' program starts, and the decode of what the muxer writes
// last (its last cluster, at most 5 s of the film). The decode of the
// finished file after the encode, the proof's way before, is timed too.
// The processor time of both runs (this program and every child) is measured
// as well: the proof's share of it is what it costs on a machine whose every
// core the encoder keeps busy, and it varies far less from run to run than
// the time on the clock on a shared machine.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/output_check.h"
#include "ffmpeg_tools/encode.h"
#include "ffmpeg_tools/following_decode.h"
#include "ffmpeg_tools/full_read.h"
#include "ffmpeg_tools/stream_plan.h"
#include "model/paths.h"
#include "process/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zephrane::bench::milliseconds;

constexpr double kGoal = 0.05;
const std::string kEncoder = "libx265";
const std::string kPreset = "medium";  // libx265's own default
constexpr int kCq = 28;

constexpr const char* kSeconds = "30";

struct Picture {
  const char* name;
  std::string lavfi;
};

const Picture kPictures[] = {
    {"testsrc2", std::string("testsrc2=size=1280x720:rate=25:duration=") + kSeconds},
    {"mandelbrot", std::string("mandelbrot=size=1280x720:rate=25,trim=duration=") + kSeconds},
    {"grain", std::string("testsrc2=size=1280x720:rate=25:duration=") + kSeconds + ",noise=alls=12:allf=t"},
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time, in seconds, of this program and of its children that have
// ended and been waited for.
double cpu_seconds() {
  rusage self{};
  rusage children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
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
  std::vector<double> encode_times, proof_times, check_times, tail_times, decode_times, ratios, decode_ratios,
      cpu_ratios;
  bool all_passed = true;
};

// The encode alone, as a conversion that keeps its original runs it; its
// time in seconds (and in `cpu` its processor time), nullopt when it failed.
std::optional<double> encode_alone(const Clip& clip, double& cpu) {
  std::error_code ec;
  fs::remove(zephrane::path_from_utf8(clip.output), ec);
  const double cpu_start = cpu_seconds();
  const Clock::time_point start = Clock::now();
  const zephrane::RunResult run = zephrane::run_capture(clip.encode);
  if (run.exit_code != 0) return std::nullopt;
  const double time = seconds_since(start);
  cpu = cpu_seconds() - cpu_start;
  return time;
}

// The encode with every frame decoded beside it, as a conversion that
// deletes its original runs it: the time from the encoder's start to its end,
// and in `check` the time from there to the end of check_output, of which
// `tail` the rest of the decode, and in `cpu` the processor time of it all.
// nullopt when the encode failed; a refusal by the check is noted on the
// clip.
std::optional<double> encode_with_proof(Clip& clip, std::optional<double>& check, double& tail, double& cpu) {
  const fs::path output = zephrane::path_from_utf8(clip.output);
  std::error_code ec;
  fs::remove(output, ec);
  std::ofstream(output, std::ios::binary).flush();  // the program claims the name before the encode
  const double cpu_start = cpu_seconds();
  const Clock::time_point start = Clock::now();
  std::string error;
  const std::unique_ptr<zephrane::Process> encoder =
      zephrane::Process::start(clip.encode, zephrane::StderrMode::Merged, error);
  if (!encoder) return std::nullopt;
  const std::vector<int> streams = zephrane::streams_to_decode(clip.plan, false);
  std::unique_ptr<zephrane::FollowingDecode> following = zephrane::FollowingDecode::start(output, streams, error);
  (void)encoder->read_all();
  if (encoder->wait() != 0) return std::nullopt;
  const double encode_time = seconds_since(start);

  const Clock::time_point check_start = Clock::now();
  std::optional<zephrane::EarlyDecode> decoded;
  if (following) {
    const std::optional<std::string> failure = following->finish();
    tail = seconds_since(check_start);
    decoded = zephrane::EarlyDecode{following->indexes(), !failure, following->packets()};
    if (failure) std::printf("the decode beside the encode of %s failed: %s\n", clip.picture->name, failure->c_str());
    following.reset();
  } else {
    std::printf("the decode beside the encode of %s could not start: %s\n", clip.picture->name, error.c_str());
  }
  const std::optional<std::string> problem =
      zephrane::check_output(clip.plan, clip.output, clip.source, false, {}, decoded);
  check = seconds_since(check_start);
  cpu = cpu_seconds() - cpu_start;
  if (problem || !decoded || !decoded->clean) {
    if (problem) std::printf("check_output refused the encode of %s: %s\n", clip.picture->name, problem->c_str());
    clip.all_passed = false;
  }
  return encode_time;
}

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
    std::printf("Generating %s (1280x720, 25 fps, %s s, H.264 and AAC in .mp4) ...\n", picture.name, kSeconds);
    std::fflush(stdout);
    const zephrane::RunResult made = zephrane::run_capture(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", picture.lavfi, "-f", "lavfi", "-i",
         std::string("sine=frequency=440:duration=") + kSeconds, "-c:v", "libx264", "-preset", "fast", "-crf", "18", "-pix_fmt", "yuv420p",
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

  // Each repetition encodes the clip twice: once alone, and once as a
  // conversion that deletes its original does, with every frame decoded
  // beside the encode and the finished file then checked. The proof costs the
  // difference. The two runs alternate in order from one repetition to the
  // next, so load from elsewhere on the machine falls on both alike.
  for (Clip& clip : clips) {
    benchmark::RegisterBenchmark(("encode_then_check/" + std::string(clip.picture->name)).c_str(),
                                 [&clip](benchmark::State& state) {
      for (auto _ : state) {
        const bool proof_first = clip.ratios.size() % 2 == 1;
        std::optional<double> alone, with_proof, check;
        double tail = 0.0, cpu_alone = 0.0, cpu_proof = 0.0;
        for (int run = 0; run < 2; ++run) {
          if ((run == 0) == proof_first) {
            with_proof = encode_with_proof(clip, check, tail, cpu_proof);
          } else {
            alone = encode_alone(clip, cpu_alone);
          }
        }
        if (!alone || !with_proof || !check) {
          state.SkipWithError("an encode failed");
          return;
        }
        const Clock::time_point decode_start = Clock::now();
        (void)zephrane::decode_check(clip.output, {0});
        const double decode_time = seconds_since(decode_start);
        const double cost = *with_proof + *check - *alone;
        clip.encode_times.push_back(*alone);
        clip.proof_times.push_back(*with_proof);
        clip.check_times.push_back(*check);
        clip.tail_times.push_back(tail);
        clip.decode_times.push_back(decode_time);
        clip.ratios.push_back(cost / *alone);
        clip.decode_ratios.push_back(decode_time / *alone);
        clip.cpu_ratios.push_back((cpu_proof - cpu_alone) / cpu_alone);
        state.counters["encode_s"] = *alone;
        state.counters["encode_beside_decode_s"] = *with_proof;
        state.counters["check_after_s"] = *check;
        state.counters["ratio"] = cost / *alone;
        state.counters["cpu_ratio"] = (cpu_proof - cpu_alone) / cpu_alone;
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
    std::printf("  %s (%zu repetitions, medians): encode alone %s; with the decode beside it %s, then the check "
                "%s (of which the rest of the decode %s); every encode passed the check with the decode beside "
                "it: %s\n",
                clip.picture->name, clip.ratios.size(), milliseconds(median_of(clip.encode_times)).c_str(),
                milliseconds(median_of(clip.proof_times)).c_str(), milliseconds(median_of(clip.check_times)).c_str(),
                milliseconds(median_of(clip.tail_times)).c_str(), clip.all_passed ? "yes" : "NO");
    std::printf("    cost of the proof / encode %.3f (goal: under %.2f) %s; a decode after the encode instead "
                "would cost %.3f by itself; processor time of the proof / of the encode %.3f\n",
                ratio, kGoal, ratio < kGoal ? "MET" : "MISSED", median_of(clip.decode_ratios),
                median_of(clip.cpu_ratios));
  }
  return 0;
}
