// What the program adds around ffmpeg: 20 tiny clips converted by the batch
// worker, against the very same ffprobe and ffmpeg command lines run back to
// back with nothing around them. The ratio is the program's own overhead.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench_support.h"
#include "engine/batch.h"
#include "engine/engine_state.h"
#include "engine/scan.h"
#include "ffmpeg_tools/encode.h"
#include "ffmpeg_tools/media_info.h"
#include "ffmpeg_tools/stream_plan.h"
#include "model/records.h"
#include "platform/paths.h"
#include "process/process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using zephrane::bench::milliseconds;

constexpr int kClips = 20;
constexpr double kGoal = 1.05;
const std::string kEncoder = "libx265";
const std::string kPreset = "ultrafast";
constexpr int kCq = 24;
const std::string kAudio = "copy";

// Runs a program found on PATH, without a shell, its output thrown away; the
// exit status, or -1 when it could not be started.
int run_quietly(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The probes convert_file makes, argument for argument: the codec, the
// stream's duration and, where the stream has none, the container's.
std::vector<std::string> probe(const std::string& entries, bool first_video_stream, const std::string& file) {
  std::vector<std::string> args = {"ffprobe", "-v", "error"};
  if (first_video_stream) args.insert(args.end(), {"-select_streams", "v:0"});
  args.insert(args.end(), {"-show_entries", entries, "-of", "default=noprint_wrappers=1:nokey=1", file});
  return args;
}

// Wall clock and CPU time of this process and of its children that have
// been waited for.
struct Sample {
  double wall = 0.0;
  double cpu = 0.0;
};

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

Sample sample() {
  rusage self{};
  rusage children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  Sample out;
  out.wall = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  out.cpu = seconds_of(self.ru_utime) + seconds_of(self.ru_stime) + seconds_of(children.ru_utime) +
            seconds_of(children.ru_stime);
  return out;
}

struct Totals {
  double wall = 0.0;
  double cpu = 0.0;
  void add(const Sample& start, const Sample& end) {
    wall += end.wall - start.wall;
    cpu += end.cpu - start.cpu;
  }
};

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// "{folder}/{base}{suffix}" for a source path.
fs::path output_of(const std::string& source, const std::string& suffix) {
  const fs::path path = zephrane::path_from_utf8(source);
  return path.parent_path() / zephrane::path_from_utf8(zephrane::path_to_utf8(path.stem()) + suffix);
}

struct Clip {
  std::string source;
  fs::path temp_output;
  fs::path final_output;
  fs::path direct_output;  // the direct run's own: the engine refuses a temporary name it did not make
};

std::vector<Clip> make_clips(const fs::path& folder) {
  std::vector<Clip> clips;
  for (int i = 0; i < kClips; ++i) {
    const std::string base = "clip" + std::to_string(i);
    const fs::path source = folder / (base + ".webm");
    const int status = run_quietly({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc=size=64x64:rate=25:duration=1", "-c:v", "libvpx",
                                    zephrane::path_to_utf8(source)});
    if (status != 0) return {};
    clips.push_back({zephrane::path_to_utf8(source), folder / (base + ".tmp.mkv"), folder / (base + ".mkv"),
                     folder / (base + ".direct.mkv")});
  }
  return clips;
}

void remove_outputs(const std::vector<Clip>& clips, const fs::path& history, const fs::path& log) {
  std::error_code ec;
  for (const Clip& clip : clips) {
    fs::remove(clip.temp_output, ec);
    fs::remove(clip.final_output, ec);
    fs::remove(clip.direct_output, ec);
  }
  fs::remove(history, ec);
  fs::remove(log, ec);
}

}  // namespace

int main(int argc, char** argv) {
  if (!zephrane::bench::ffmpeg_and_ffprobe_on_path("bench_batch_overhead")) return 0;
  zephrane::bench::ScratchDir scratch("zephrane-bench-batch");
  const fs::path clips_dir = scratch.path() / "clips";
  fs::create_directory(clips_dir);
  const fs::path history = scratch.path() / "conversion_history.json";
  const fs::path log = scratch.path() / "ffmpeg_encode.log";

  std::printf("Generating %d clips (testsrc 64x64, 1 s, VP8 in .webm) ...\n", kClips);
  std::fflush(stdout);
  const std::vector<Clip> clips = make_clips(clips_dir);
  if (clips.size() != static_cast<std::size_t>(kClips)) {
    std::printf("bench_batch_overhead: skipped, ffmpeg could not make the clips\n");
    return 0;
  }
  // A Matroska stream carries no duration of its own, so the engine asks the
  // container too: three probes per file. Checked, since the direct run must
  // make the same calls.
  const zephrane::RunResult stream_probe = zephrane::run_capture(probe("stream=duration", true, clips[0].source));
  const bool stream_has_duration = stream_probe.out.find("N/A") == std::string::npos &&
                                   !stream_probe.out.empty();
  // The stream plan adds the source probe (every stream, the chapters and the
  // first pictures' side data in one run); the command is made from it.
  std::map<std::string, zephrane::StreamPlan> plans;
  for (const Clip& clip : clips) {
    std::string error;
    std::optional<zephrane::StreamPlan> plan = zephrane::probe_stream_plan(clip.source, error);
    if (!plan || zephrane::choose_pixel_formats(*plan, kEncoder)) {
      std::printf("bench_batch_overhead: skipped, the clips' streams cannot be read: %s\n", error.c_str());
      return 0;
    }
    plans[clip.source] = std::move(*plan);
  }
  const int probes_per_file = (stream_has_duration ? 2 : 3) + 1;

  zephrane::ConversionSettings settings;
  settings.log_path = zephrane::path_to_utf8(log);
  settings.codec = kEncoder;
  settings.preset = kPreset;
  settings.cq = kCq;
  settings.audio_codec = kAudio;
  settings.dry_run = false;
  settings.delete_original = false;
  settings.skip_already_converted = false;
  zephrane::ControlValues controls;
  controls.source_path = zephrane::path_to_utf8(clips_dir);
  controls.codec = kEncoder;
  controls.cq = kCq;
  controls.preset = kPreset;
  controls.audio_codec = kAudio;
  controls.dry_run = false;
  controls.delete_original = false;
  controls.reencode_h265 = false;
  controls.skip_already_converted = false;

  // The two sides take turns clip by clip (engine first on even clips,
  // direct first on odd ones), so a burst of load from elsewhere on the
  // machine falls on both alike; each side's wall time and CPU time (its own
  // plus its reaped children's, which is ffmpeg's and ffprobe's) are summed.
  // The engine gets each clip as a batch of one through conversion_worker,
  // on one EngineState per repetition whose history grows as in one batch.
  bool engine_completed_all = true;
  bool direct_completed_all = true;
  std::vector<double> wall_ratios;
  std::vector<double> cpu_ratios;
  double engine_wall_total = 0.0, direct_wall_total = 0.0, engine_cpu_total = 0.0, direct_cpu_total = 0.0;

  benchmark::RegisterBenchmark("engine_and_direct", [&](benchmark::State& state) {
    remove_outputs(clips, history, log);
    auto engine = std::make_shared<zephrane::EngineState>(history, settings);
    engine->controls.set(controls);
    const std::vector<zephrane::FileInfo> listed =
        zephrane::scan_folder(clips_dir, zephrane::default_video_extensions());
    if (listed.size() != clips.size()) {
      state.SkipWithError("the scan does not list every clip");
      return;
    }
    Totals engine_side, direct_side;
    for (auto _ : state) {
      for (std::size_t i = 0; i < listed.size(); ++i) {
        const auto run_engine = [&] {
          const Sample start = sample();
          engine->files.replace({listed[i]});
          engine->is_converting = true;
          engine->worker_running = true;
          zephrane::conversion_worker(*engine);
          engine_side.add(start, sample());
          if (zephrane::count_outcomes(engine->files).completed != 1) engine_completed_all = false;
          while (engine->progress_queue.pop()) {
          }
        };
        const auto run_direct = [&] {
          const std::string& source = listed[i].path;
          const std::string temp = zephrane::path_to_utf8(output_of(source, ".direct.mkv"));
          const Sample start = sample();
          run_quietly(probe("stream=codec_name", true, source));
          run_quietly(probe("stream=duration", true, source));
          run_quietly(zephrane::source_probe_args(source));
          const zephrane::StreamPlan& plan = plans[source];
          if (!stream_has_duration) run_quietly(probe("format=duration", false, source));
          const int status =
              run_quietly(zephrane::build_encode_command(kEncoder, source, temp, kPreset, kCq, kAudio, plan));
          direct_side.add(start, sample());
          if (status != 0 || !fs::exists(temp)) direct_completed_all = false;
        };
        if (i % 2 == 0) {
          run_engine();
          run_direct();
        } else {
          run_direct();
          run_engine();
        }
      }
    }
    if (!engine_completed_all || !direct_completed_all) {
      state.SkipWithError("a clip was not converted");
      return;
    }
    wall_ratios.push_back(engine_side.wall / direct_side.wall);
    cpu_ratios.push_back(engine_side.cpu / direct_side.cpu);
    engine_wall_total += engine_side.wall;
    direct_wall_total += direct_side.wall;
    engine_cpu_total += engine_side.cpu;
    direct_cpu_total += direct_side.cpu;
    state.counters["engine_s"] = engine_side.wall;
    state.counters["direct_s"] = direct_side.wall;
    state.counters["wall_ratio"] = engine_side.wall / direct_side.wall;
    state.counters["cpu_ratio"] = engine_side.cpu / direct_side.cpu;
  })->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);

  zephrane::bench::TimeKeeper keeper;
  if (!zephrane::bench::run_benchmarks(argc, argv, keeper)) return 1;
  remove_outputs(clips, history, log);

  const std::size_t repetitions = wall_ratios.size();
  std::printf("\nbench_batch_overhead (%d clips, %s preset %s, %d probes + 1 encode per file, %zu repetitions)\n",
              kClips, kEncoder.c_str(), kPreset.c_str(), probes_per_file, repetitions);
  std::printf("  every clip converted: engine %s, direct %s\n", engine_completed_all ? "yes" : "NO",
              direct_completed_all ? "yes" : "NO");
  if (repetitions == 0) {
    std::printf("  no ratio (the benchmark was filtered out or failed)\n");
    return 0;
  }
  const double per_file = 1.0 / (static_cast<double>(kClips) * static_cast<double>(repetitions));
  std::printf("  through the engine: %s wall, %s CPU per file\n", milliseconds(engine_wall_total * per_file).c_str(),
              milliseconds(engine_cpu_total * per_file).c_str());
  std::printf("  commands directly:  %s wall, %s CPU per file\n", milliseconds(direct_wall_total * per_file).c_str(),
              milliseconds(direct_cpu_total * per_file).c_str());
  const double wall_ratio = median_of(wall_ratios);
  std::printf("  ratio engine/direct, wall clock: %.3f (median; goal: at most %.2f) %s\n", wall_ratio, kGoal,
              wall_ratio <= kGoal ? "MET" : "MISSED");
  std::printf("  ratio engine/direct, CPU time:   %.3f (median)\n", median_of(cpu_ratios));
  return 0;
}
