// The Matroska index check on files the real ffmpeg writes: finished ones
// pass wherever ffmpeg puts the cues; one written as a live stream (no size,
// no cues, as a file whose end was never written) and a finished one cut
// short do not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ffmpeg_tools/matroska_index.h"
#include "platform/paths.h"
#include "process/process.h"
#include "support/temp_dir.h"

namespace zephrane {
namespace {

namespace fs = std::filesystem;

struct RealIndexCase {
  const char* name;
  std::vector<std::string> muxer_options;
  std::optional<std::string> problem;
};

void PrintTo(const RealIndexCase& c, std::ostream* os) { *os << c.name; }

class RealMatroskaIndex : public ::testing::TestWithParam<RealIndexCase> {};

// One second of HEVC and AAC, with the muxer options of the case.
fs::path encode(const fs::path& out, const std::vector<std::string>& muxer_options) {
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y",
                                   "-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=1",
                                   "-f", "lavfi", "-i", "sine=duration=1",
                                   "-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error",
                                   "-c:a", "aac"};
  args.insert(args.end(), muxer_options.begin(), muxer_options.end());
  args.push_back(path_to_utf8(out));
  const RunResult run = run_capture(args);
  EXPECT_EQ(run.exit_code, 0) << run.error << run.err;
  return out;
}

TEST_P(RealMatroskaIndex, ReadsWhatFfmpegWrote) {
  const RunResult version = run_capture({"ffmpeg", "-version"});
  if (!version.started || version.exit_code != 0) GTEST_SKIP() << "ffmpeg is not on PATH";
  const RealIndexCase& c = GetParam();
  testing::TempDir dir;
  const fs::path out = encode(dir.path() / "out.mkv", c.muxer_options);
  EXPECT_EQ(matroska_index_problem(out), c.problem);
}

INSTANTIATE_TEST_SUITE_P(
    Muxer, RealMatroskaIndex,
    ::testing::Values(RealIndexCase{"Finished", {}, std::nullopt},
                      RealIndexCase{"CuesInFront", {"-cues_to_front", "1"}, std::nullopt},
                      RealIndexCase{"LiveStream", {"-live", "1"}, "Output lacks its index: the file was not finished"}),
    [](const ::testing::TestParamInfo<RealIndexCase>& info) { return std::string(info.param.name); });

TEST(RealMatroskaIndexCut, AFinishedFileCutShortFails) {
  const RunResult version = run_capture({"ffmpeg", "-version"});
  if (!version.started || version.exit_code != 0) GTEST_SKIP() << "ffmpeg is not on PATH";
  testing::TempDir dir;
  const fs::path out = encode(dir.path() / "out.mkv", {});
  fs::resize_file(out, fs::file_size(out) * 2 / 3);
  EXPECT_EQ(matroska_index_problem(out), "Output is cut short: the file ends inside its segment");
}

}  // namespace
}  // namespace zephrane
