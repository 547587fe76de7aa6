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
// the time on the clock on a shared machine. Two figures are the goals:
// (a) the proof's own processor time (the decode, its feeder and the check
// after the encode) over the encode's, under 5 % for every picture, and
// (b) the time the proof adds on the clock where a processor is free, shown
// by an encoder held to one processor (one decoder thread for its source,
// libx265 with one thread pool and one frame thread; its decode left free),
// under 2 %. "--clip_seconds=N" makes shorter clips for a quick look.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "engine/conversion.h"
#include "engine/output_check.h"
#include "ffmpeg_tools/encode.h"
#include "ffmpeg_tools/following_decode.h"
#include "ffmpeg_tools/full_read.h"
#include "ffmpeg_tools/stream_plan.h"
#include "platform/paths.h"
#include "process/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zephrane::bench::milliseconds;

constexpr double kCpuGoal = 0.05;   // (a)
constexpr double kFreeGoal = 0.02;  // (b)
const std::string kEncoder = "libx265";
const std::string kPreset = "medium";  // libx265's own default
constexpr int kCq = 28;

struct Picture {
  const char* name;
  std::string lavfi;
};

std::vector<Picture> pictures(const std::string& seconds) {
  return {
      {"testsrc2", "testsrc2=size=1280x720:rate=25:duration=" + seconds},
      {"mandelbrot", "mandelbrot=size=1280x720:rate=25,trim=duration=" + seconds},
      {"grain", "testsrc2=size=1280x720:rate=25:duration=" + seconds + ",noise=alls=12:allf=t"},
  };
}

// Processor time in seconds: this program's own, and its children's that
// have ended and been waited for.
struct Cpu {
  double self = 0.0;
  double children = 0.0;
  double total() const { return self + children; }
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

Cpu cpu_now() {
  rusage self{};
  rusage children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {seconds(self.ru_utime) + seconds(self.ru_stime), seconds(children.ru_utime) + seconds(children.ru_stime)};
}

Cpu cpu_since(const Cpu& start) {
  const Cpu now = cpu_now();
  return {now.self - start.self, now.children - start.children};
}

double median_of(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

struct Clip {
  const Picture* picture = nullptr;
  bool one_processor = false;  // the encoder held to one processor, its decode free
  std::string source;
  std::string output;
  zephrane::StreamPlan plan;
  std::vector<std::string> encode;
  std::vector<double> encode_times, proof_times, check_times, tail_times, decode_times, ratios, decode_ratios,
      cpu_ratios, proof_cpu_ratios;
  bool all_passed = true;
};

// The encoder as the program starts it, at the program's priority for it.
std::unique_ptr<zephrane::Process> start_encoder(const Clip& clip, std::string& error) {
  zephrane::StartOptions options;
  options.stderr_mode = zephrane::StderrMode::Merged;
  options.priority = zephrane::kEncoderPriority;
  return zephrane::Process::start(clip.encode, options, error);
}

// The encode alone, as a conversion that keeps its original runs it; its
// time in seconds (and in `cpu` its processor time), nullopt when it failed.
std::optional<double> encode_alone(const Clip& clip, Cpu& cpu) {
  std::error_code ec;
  fs::remove(zephrane::path_from_utf8(clip.output), ec);
  const Cpu cpu_start = cpu_now();
  const Clock::time_point start = Clock::now();
  std::string error;
  const std::unique_ptr<zephrane::Process> encoder = start_encoder(clip, error);
  if (!encoder) return std::nullopt;
  (void)encoder->read_all();
  if (encoder->wait() != 0) return std::nullopt;
  const double time = seconds_since(start);
  cpu = cpu_since(cpu_start);
  return time;
}

// The encode with every frame decoded beside it, as a conversion that
// deletes its original runs it: the time from the encoder's start to its end,
// and in `check` the time from there to the end of check_output, of which
// `tail` the rest of the decode, in `cpu` the processor time of it all and
// in `after_encode` the children's processor time from the encoder's end on
// (the decoder is waited for only then, so it is all there).
// nullopt when the encode failed; a refusal by the check is noted on the
// clip.
std::optional<double> encode_with_proof(Clip& clip, std::optional<double>& check, double& tail, Cpu& cpu,
                                        double& after_encode) {
  const fs::path output = zephrane::path_from_utf8(clip.output);
  std::error_code ec;
  fs::remove(output, ec);
  std::ofstream(output, std::ios::binary).flush();  // the program claims the name before the encode
  const Cpu cpu_start = cpu_now();
  const Clock::time_point start = Clock::now();
  std::string error;
  const std::unique_ptr<zephrane::Process> encoder = start_encoder(clip, error);
  if (!encoder) return std::nullopt;
  const std::vector<int> streams = zephrane::streams_to_decode(clip.plan, false);
  std::unique_ptr<zephrane::FollowingDecode> following = zephrane::FollowingDecode::start(output, streams, error);
  // The account ffmpeg gives at its end is part of the proof.
  const zephrane::RunCounts counts = zephrane::run_counts_of(encoder->read_all());
  if (encoder->wait() != 0) return std::nullopt;
  const double encode_time = seconds_since(start);
  const Cpu at_encode_end = cpu_now();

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
      zephrane::check_output(clip.plan, clip.output, clip.source, "copy", counts, {}, decoded);
  check = seconds_since(check_start);
  cpu = cpu_since(cpu_start);
  after_encode = cpu_since(at_encode_end).children;
  if (problem || !decoded || !decoded->clean) {
    if (problem) std::printf("check_output refused the encode of %s: %s\n", clip.picture->name, problem->c_str());
    clip.all_passed = false;
  }
  return encode_time;
}

}  // namespace

int main(int argc, char** argv) {
  if (!zephrane::bench::ffmpeg_and_ffprobe_on_path("bench_output_check")) return 0;
  std::string seconds = "30";
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--clip_seconds=")) {
      seconds = std::string(arg.substr(15));
    } else {
      args.push_back(argv[i]);
    }
  }
  const std::vector<Picture> kinds = pictures(seconds);
  zephrane::bench::ScratchDir scratch("zephrane-bench-check");
  std::vector<Clip> clips;
  for (const Picture& picture : kinds) {
    Clip clip;
    clip.picture = &picture;
    clip.source = zephrane::path_to_utf8(scratch.path() / (std::string(picture.name) + ".mp4"));
    clip.output = zephrane::path_to_utf8(scratch.path() / (std::string(picture.name) + ".tmp.mkv"));
    std::printf("Generating %s (1280x720, 25 fps, %s s, H.264 and AAC in .mp4) ...\n", picture.name, seconds.c_str());
    std::fflush(stdout);
    const zephrane::RunResult made = zephrane::run_capture(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", picture.lavfi, "-f", "lavfi", "-i",
         "sine=frequency=440:duration=" + seconds, "-c:v", "libx264", "-preset", "fast", "-crf", "18", "-pix_fmt",
         "yuv420p", "-c:a", "aac", "-shortest", clip.source});
    std::string error;
    std::optional<zephrane::StreamPlan> plan = zephrane::probe_stream_plan(clip.source, error);
    if (made.exit_code != 0 || !plan || zephrane::choose_pixel_formats(*plan, kEncoder)) {
      std::printf("bench_output_check: skipped, %s could not be made or read: %s%s\n", picture.name,
                  made.err.c_str(), error.c_str());
      return 0;
    }
    clip.plan = *plan;
    clip.encode = zephrane::build_encode_command(kEncoder, clip.source, clip.output, kPreset, kCq, "copy", clip.plan);
    Clip held = clip;
    held.one_processor = true;
    held.output = zephrane::path_to_utf8(scratch.path() / (std::string(picture.name) + "_one.tmp.mkv"));
    held.encode = zephrane::build_encode_command(kEncoder, held.source, held.output, kPreset, kCq, "copy", held.plan);
    // Held to one processor by its own thread settings: the source's decoder
    // and libx265 each on one thread. An affinity mask (`taskset -c 0`) does
    // not hold on every virtual machine: on this one ffmpeg under it still
    // kept both processors busy.
    held.encode.insert(held.encode.begin() + 1, {"-threads", "1"});
    held.encode.insert(held.encode.end() - 1, {"-x265-params", "pools=1:frame-threads=1"});
    clips.push_back(std::move(clip));
    clips.push_back(std::move(held));
  }

  // Each repetition encodes the clip twice: once alone, and once as a
  // conversion that deletes its original does, with every frame decoded
  // beside the encode and the finished file then checked. The proof costs the
  // difference. The two runs alternate in order from one repetition to the
  // next, so load from elsewhere on the machine falls on both alike.
  for (Clip& clip : clips) {
    const std::string name =
        std::string(clip.one_processor ? "one_processor_encoder/" : "encode_then_check/") + clip.picture->name;
    benchmark::RegisterBenchmark(name.c_str(), [&clip](benchmark::State& state) {
      for (auto _ : state) {
        const bool proof_first = clip.ratios.size() % 2 == 1;
        std::optional<double> alone, with_proof, check;
        double tail = 0.0, after_encode = 0.0;
        Cpu cpu_alone, cpu_proof;
        for (int run = 0; run < 2; ++run) {
          if ((run == 0) == proof_first) {
            with_proof = encode_with_proof(clip, check, tail, cpu_proof, after_encode);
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
        // The proof's own processor time: its children (the decode, reaped
        // after the encoder, and the probes of the check) and what this
        // program did beyond the encode alone (the feeder, the check).
        const double proof_cpu = after_encode + (cpu_proof.self - cpu_alone.self);
        clip.encode_times.push_back(*alone);
        clip.proof_times.push_back(*with_proof);
        clip.check_times.push_back(*check);
        clip.tail_times.push_back(tail);
        clip.decode_times.push_back(decode_time);
        clip.ratios.push_back(cost / *alone);
        clip.decode_ratios.push_back(decode_time / *alone);
        clip.cpu_ratios.push_back((cpu_proof.total() - cpu_alone.total()) / cpu_alone.total());
        clip.proof_cpu_ratios.push_back(proof_cpu / cpu_alone.total());
        state.counters["encode_s"] = *alone;
        state.counters["encode_beside_decode_s"] = *with_proof;
        state.counters["check_after_s"] = *check;
        state.counters["ratio"] = cost / *alone;
        state.counters["proof_cpu_ratio"] = proof_cpu / cpu_alone.total();
      }
    })->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);
  }

  zephrane::bench::TimeKeeper keeper;
  if (!zephrane::bench::run_benchmarks(static_cast<int>(args.size()), args.data(), keeper)) return 1;

  std::printf("\nbench_output_check (%s preset %s, CQ %d, %s s clips)\n", kEncoder.c_str(), kPreset.c_str(), kCq,
              seconds.c_str());
  for (const Clip& clip : clips) {
    const char* mode = clip.one_processor ? "encoder on one processor" : "encoder on every processor";
    if (clip.ratios.empty()) {
      std::printf("  %s, %s: no figures (filtered out or failed)\n", clip.picture->name, mode);
      continue;
    }
    const double ratio = median_of(clip.ratios);
    std::printf("  %s, %s (%zu repetitions, medians): encode alone %s; with the decode beside it %s, then the "
                "check %s (of which the rest of the decode %s); every encode passed the check with the decode "
                "beside it: %s\n",
                clip.picture->name, mode, clip.ratios.size(), milliseconds(median_of(clip.encode_times)).c_str(),
                milliseconds(median_of(clip.proof_times)).c_str(), milliseconds(median_of(clip.check_times)).c_str(),
                milliseconds(median_of(clip.tail_times)).c_str(), clip.all_passed ? "yes" : "NO");
    const double proof_cpu = median_of(clip.proof_cpu_ratios);
    std::printf("    (a) processor time of the proof / of the encode %.3f (goal: under %.2f) %s; all processor "
                "time with the proof / without, less 1: %.3f\n",
                proof_cpu, kCpuGoal, proof_cpu < kCpuGoal ? "MET" : "MISSED", median_of(clip.cpu_ratios));
    if (clip.one_processor) {
      std::printf("    (b) time the proof adds / the encode's, a processor free for the decode: %.3f (goal: "
                  "under %.2f) %s\n",
                  ratio, kFreeGoal, ratio < kFreeGoal ? "MET" : "MISSED");
    } else {
      std::printf("    time the proof adds / the encode's, every processor busy: %.3f; a decode after the encode "
                  "instead would add %.3f\n",
                  ratio, median_of(clip.decode_ratios));
    }
  }
  return 0;
}
