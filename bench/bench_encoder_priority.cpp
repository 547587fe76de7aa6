// The encoder runs below the user's programs. On a computer with nothing
// else to do that must cost it nothing: the same encode (the program's own
// libx265 command on a 640x360, 10 s clip) at this program's priority and at
// the encoder's, in alternating order. Run it on an idle machine; on a busy
// one the lower priority is slower by design, which is the other half of
// the point.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/conversion.h"
#include "ffmpeg_tools/encode.h"
#include "ffmpeg_tools/stream_plan.h"
#include "platform/paths.h"
#include "process/process.h"

namespace {

using zephrane::bench::milliseconds;

// One encode to its end at `priority`; false when it failed.
bool encode(const std::vector<std::string>& command, zephrane::Priority priority) {
  zephrane::StartOptions options;
  options.stderr_mode = zephrane::StderrMode::Merged;
  options.priority = priority;
  std::string error;
  const std::unique_ptr<zephrane::Process> encoder = zephrane::Process::start(command, options, error);
  if (!encoder) return false;
  (void)encoder->read_all();
  return encoder->wait() == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!zephrane::bench::ffmpeg_and_ffprobe_on_path("bench_encoder_priority")) return 0;
  zephrane::bench::ScratchDir scratch("zephrane-bench-priority");
  const std::string source = zephrane::path_to_utf8(scratch.path() / "clip.mp4");
  const std::string output = zephrane::path_to_utf8(scratch.path() / "clip.tmp.mkv");
  const zephrane::RunResult made =
      zephrane::run_capture({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "testsrc2=size=640x360:rate=25:duration=10", "-c:v", "libx264", "-crf", "18", source});
  std::string error;
  const std::optional<zephrane::StreamPlan> plan = zephrane::probe_stream_plan(source, error);
  if (made.exit_code != 0 || !plan) {
    std::printf("bench_encoder_priority: skipped, the clip could not be made or read: %s%s\n", made.err.c_str(),
                error.c_str());
    return 0;
  }
  const std::vector<std::string> command =
      zephrane::build_encode_command("libx265", source, output, "medium", 28, "copy", *plan);

  const struct {
    const char* name;
    zephrane::Priority priority;
  } sides[] = {{"normal", zephrane::Priority::Normal}, {"encoder", zephrane::kEncoderPriority}};
  for (const auto& side : sides) {
    benchmark::RegisterBenchmark(side.name, [&command, priority = side.priority](benchmark::State& state) {
      for (auto _ : state) {
        if (!encode(command, priority)) state.SkipWithError("the encode failed");
      }
    })->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
  }

  zephrane::bench::TimeKeeper keeper;
  if (!zephrane::bench::run_benchmarks(argc, argv, keeper)) return 1;
  const double normal = keeper.median("normal");
  const double lower = keeper.median("encoder");
  if (normal <= 0.0 || lower <= 0.0) {
    std::printf("\nNo figures (a benchmark was filtered out or failed)\n");
    return 0;
  }
  std::printf("\nbench_encoder_priority (libx265 medium, 640x360, 10 s; medians)\n");
  std::printf("  at this program's priority: %s\n", milliseconds(normal).c_str());
  std::printf("  at the encoder's priority:  %s\n", milliseconds(lower).c_str());
  std::printf("  ratio encoder/normal:       %.3f (on an idle machine: 1 within the scatter of the runs)\n",
              lower / normal);
  return 0;
}
