// Windows only (Wine on CI): "ffmpeg" is the search path's, never an
// "ffmpeg.exe" planted in the current folder or beside the running program,
// the two places CreateProcessW's own search tries first. The planted one is
// the fake ffprobe under ffmpeg's name, so its answer gives it away.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/paths.h"
#include "process/process.h"
#include "process/test_env.h"
#include "support/temp_dir.h"

namespace zephrane {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

fs::path fake_ffmpeg_dir() { return path_from_utf8(ZEPHRANE_FAKE_FFMPEG_DIR); }
fs::path impostor() { return path_from_utf8(ZEPHRANE_FAKE_FFPROBE_DIR) / "ffprobe.exe"; }

fs::path running_program_folder() {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  return fs::path(std::wstring(buffer, n)).parent_path();
}

// An "ffmpeg.exe" in `folder` for the life of the object.
class Planted {
 public:
  explicit Planted(const fs::path& folder) : file_(folder / "ffmpeg.exe") {
    fs::copy_file(impostor(), file_, fs::copy_options::overwrite_existing);
  }
  ~Planted() {
    std::error_code ec;
    fs::remove(file_, ec);
  }
  Planted(const Planted&) = delete;
  Planted& operator=(const Planted&) = delete;

 private:
  fs::path file_;
};

class CurrentFolder {
 public:
  explicit CurrentFolder(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
  ~CurrentFolder() { fs::current_path(old_); }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  fs::path old_;
};

// Which ffmpeg answers "-version" with the search path made of `folders`.
RunResult ffmpeg_version_with_path(const std::vector<fs::path>& folders) {
  ScopedEnv path("PATH", testing::search_path(folders));
  return run_capture({"ffmpeg", "-version"});
}

void expect_the_search_paths_ffmpeg(const RunResult& run) {
  EXPECT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.out.rfind("ffmpeg version fake", 0), 0u) << run.out;
}

void expect_none_started(const RunResult& run) {
  EXPECT_FALSE(run.started) << run.out;
  EXPECT_EQ(run.error, "'ffmpeg' was not found on the search path");
}

TEST(SearchPathOnWindows, AnFfmpegInTheCurrentFolderNeverRuns) {
  const testing::TempDir work;
  const testing::TempDir empty;
  const Planted planted(work.path());
  const CurrentFolder here(work.path());
  expect_the_search_paths_ffmpeg(ffmpeg_version_with_path({fake_ffmpeg_dir()}));
  expect_none_started(ffmpeg_version_with_path({empty.path()}));
  // "." on the search path is the current folder by another name.
  expect_none_started(ffmpeg_version_with_path({fs::path("."), empty.path()}));
}

TEST(SearchPathOnWindows, AnFfmpegBesideTheRunningProgramNeverRuns) {
  const testing::TempDir empty;
  const Planted planted(running_program_folder());
  expect_the_search_paths_ffmpeg(ffmpeg_version_with_path({fake_ffmpeg_dir()}));
  expect_none_started(ffmpeg_version_with_path({empty.path()}));
}

}  // namespace
}  // namespace zephrane
