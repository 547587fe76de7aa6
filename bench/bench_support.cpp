/*
 * Gives the benchmark programs a temporary folder tied to an object's lifetime, a check for the
 * external tools, and a run helper whose timings can be read back. A program registers its
 * benchmarks, then passes a TimeKeeper to run_benchmarks. During the run the library hands results
 * to ReportRuns, which stores them by name before printing them. Medians therefore mean something
 * only after the run, and a benchmark that was filtered out yields 0.
 */
#include "bench_support.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace zephrane::bench {

namespace fs = std::filesystem;

ScratchDir::ScratchDir(const std::string& prefix) {
  static std::atomic<int> counter{0};
  const fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path candidate =
        base / (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
    // False means the name already exists, so the loop tries the next number; other failures
    // throw.
    if (fs::create_directory(candidate)) {
      path_ = std::move(candidate);
      return;
    }
  }
}

ScratchDir::~ScratchDir() {
  // Keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void TimeKeeper::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    // Skips aggregate rows such as the library's own mean and median, which would otherwise count
    // as extra repetitions.
    if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations <= 0) continue;
    // The accumulated time covers all iterations: 6 s over 3 is stored as 2 s.
    seconds_[run.run_name.function_name].push_back(run.real_accumulated_time /
                                                   static_cast<double>(run.iterations));
  }
  ConsoleReporter::ReportRuns(runs);
}

const std::vector<double>& TimeKeeper::seconds(const std::string& name) const {
  // Static, because the function returns a reference that must outlive the call.
  static const std::vector<double> none;
  const auto found = seconds_.find(name);
  return found == seconds_.end() ? none : found->second;
}

double TimeKeeper::median(const std::string& name) const {
  std::vector<double> values = seconds(name);
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  // For 1, 2, 4 and 9 this gives (2 + 4) / 2 = 3.
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

bool run_benchmarks(int argc, char** argv, TimeKeeper& keeper) {
  std::vector<char*> args(argv, argv + argc);
  bool interleaving_given = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with("--benchmark_enable_random_interleaving")) interleaving_given = true;
  }
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  if (!interleaving_given) args.push_back(interleave);
  int count = static_cast<int>(args.size());
  // Added after counting, as argv's customary null terminator isn't an argument.
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return false;
  benchmark::RunSpecifiedBenchmarks(&keeper);
  benchmark::Shutdown();
  return true;
}

std::string milliseconds(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f ms", seconds * 1000.0);
  return text;
}

namespace {

// True when `program` is an executable file in a folder of PATH.
bool program_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    // An empty PATH entry stands for the current folder.
    const fs::path candidate = fs::path(folder.empty() ? "." : std::string(folder)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

bool ffmpeg_and_ffprobe_on_path(const char* benchmark) {
  if (program_on_path("ffmpeg") && program_on_path("ffprobe")) return true;
  std::printf("%s: skipped, ffmpeg or ffprobe is not on PATH\n", benchmark);
  return false;
}

}  // namespace zephrane::bench
