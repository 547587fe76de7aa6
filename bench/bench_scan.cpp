// How long scan_folder takes over a large tree, against `find DIR -type f`
// over the same tree in the same run: the program's walk should cost at most
// half as much again as the plain listing.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/scan.h"
#include "model/records.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;
using zephrane::bench::milliseconds;

// 8 top folders, 12 below each, 51 below each of those: 8 + 96 + 4896 = 5000.
constexpr int kTopFolders = 8;
constexpr int kMiddleFolders = 12;
constexpr int kLeafFolders = 51;
constexpr int kFiles = 100000;
constexpr double kGoal = 1.5;

struct Tree {
  int folders = 0;
  int files = 0;
  int lower_case_videos = 0;  // the ones a case-sensitive scan must find
};

// Every tenth file is a video, spread over the default extensions, every
// eighth of those spelt in capitals; the rest are the side files a video
// folder holds. Files spread round-robin over all folders, so every level
// holds some.
Tree build_tree(const fs::path& root) {
  Tree tree;
  std::vector<fs::path> folders;
  for (int top = 0; top < kTopFolders; ++top) {
    const fs::path top_path = root / ("season " + std::to_string(top));
    folders.push_back(top_path);
    for (int middle = 0; middle < kMiddleFolders; ++middle) {
      const fs::path middle_path = top_path / ("disc_" + std::to_string(middle));
      folders.push_back(middle_path);
      for (int leaf = 0; leaf < kLeafFolders; ++leaf) folders.push_back(middle_path / ("part." + std::to_string(leaf)));
    }
  }
  for (const fs::path& folder : folders) fs::create_directories(folder);
  tree.folders = static_cast<int>(folders.size());

  const std::vector<std::string> videos = zephrane::default_video_extensions();
  const std::vector<std::string> others = {".txt", ".jpg", ".srt"};
  for (int i = 0; i < kFiles; ++i) {
    std::string extension;
    if (i % 10 == 0) {
      const int video = i / 10;
      extension = videos[static_cast<std::size_t>(video) % videos.size()];
      if (video % 8 == 7) {
        for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      } else {
        ++tree.lower_case_videos;
      }
    } else {
      extension = others[static_cast<std::size_t>(i) % others.size()];
    }
    const fs::path file = folders[static_cast<std::size_t>(i) % folders.size()] / ("clip " + std::to_string(i) + extension);
    std::ofstream out(file, std::ios::binary);
    if (i % 10 == 0) out << "not really a video";
  }
  tree.files = kFiles;
  return tree;
}

std::string find_command(const fs::path& root) {
  return "find '" + zephrane::path_to_utf8(root) + "' -type f > /dev/null";
}

}  // namespace

int main(int argc, char** argv) {
  zephrane::bench::ScratchDir scratch("zephrane-bench-scan");
  const fs::path root = scratch.path();
  std::printf("Building %d files in 5000 folders under %s ...\n", kFiles, zephrane::path_to_utf8(root).c_str());
  std::fflush(stdout);
  const Tree tree = build_tree(root);
  const std::vector<std::string> extensions = zephrane::default_video_extensions();
  const std::string find = find_command(root);

  // Warm the caches: both walks once before anything is timed.
  const std::size_t found = zephrane::scan_folder(root, extensions).size();
  if (std::system(find.c_str()) != 0) {
    std::printf("find failed; nothing measured\n");
    return 1;
  }
  std::printf("Tree: %d files, %d folders; scan_folder finds %zu (expected %d)\n", tree.files, tree.folders, found,
              tree.lower_case_videos);

  benchmark::RegisterBenchmark("scan_folder", [&](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(zephrane::scan_folder(root, extensions));
  })->Iterations(3)->Repetitions(7)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("find", [&](benchmark::State& state) {
    for (auto _ : state) {
      if (std::system(find.c_str()) != 0) state.SkipWithError("find failed");
    }
  })->Iterations(3)->Repetitions(7)->UseRealTime()->Unit(benchmark::kMillisecond);

  zephrane::bench::TimeKeeper keeper;
  if (!zephrane::bench::run_benchmarks(argc, argv, keeper)) return 1;

  const double scan = keeper.median("scan_folder");
  const double listing = keeper.median("find");
  if (scan <= 0.0 || listing <= 0.0) {
    std::printf("\nNo figures (a benchmark was filtered out or failed)\n");
    return 0;
  }
  const double ratio = scan / listing;
  std::printf("\nbench_scan (median of the repetitions, %d files, %d folders)\n", tree.files, tree.folders);
  std::printf("  scan_folder:     %s\n", milliseconds(scan).c_str());
  std::printf("  find -type f:    %s\n", milliseconds(listing).c_str());
  std::printf("  ratio scan/find: %.2f (goal: at most %.2f) %s\n", ratio, kGoal, ratio <= kGoal ? "MET" : "MISSED");
  return 0;
}
