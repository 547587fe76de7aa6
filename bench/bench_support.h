// What the benchmark programs share: a scratch folder under the temporary
// folder, a reporter that keeps every measured time so a program can print
// its ratios after the run, and small helpers for the figures.
#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zephrane::bench {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The console report as usual, plus the wall-clock seconds per iteration of
// every repetition, by benchmark name (the name given at registration).
class TimeKeeper : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;

  // Seconds per iteration of each repetition; empty for an unknown name.
  const std::vector<double>& seconds(const std::string& name) const;
  // The median of seconds(name); 0 when there is none.
  double median(const std::string& name) const;

 private:
  std::map<std::string, std::vector<double>> seconds_;
};

// Initialises Google Benchmark from the command line (repetitions of different
// benchmarks are interleaved unless the command line says otherwise, so a
// burst of load on a shared machine hits both sides of a ratio alike) and
// runs every registered benchmark, reporting through `keeper`. False when the
// command line was not understood.
bool run_benchmarks(int argc, char** argv, TimeKeeper& keeper);

// "12.345 ms".
std::string milliseconds(double seconds);

// True when ffmpeg and ffprobe are executable files in folders of PATH; else
// prints "{benchmark}: skipped, ffmpeg or ffprobe is not on PATH" and
// returns false, for the program to end without a measure.
bool ffmpeg_and_ffprobe_on_path(const char* benchmark);

}  // namespace zephrane::bench
