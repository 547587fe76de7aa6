// The probes and the presence check against the real ffmpeg and ffprobe, on
// tiny clips made once for the suite.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ffmpeg_tools/probes.h"
#include "ffmpeg_tools/process.h"
#include "model/paths.h"
#include "support/temp_dir.h"

namespace zephrane {
namespace {

class RealFfmpegTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const RunResult version = run_capture({"ffmpeg", "-version"});
    if (!version.started || version.exit_code != 0) {
      skip_reason_ = new std::string("ffmpeg is not on PATH");
      return;
    }
    dir_ = new zephrane::testing::TempDir();
    // A folder with blanks and non-ASCII letters, as users' folders have.
    const auto folder = dir_->path() / path_from_utf8("clips Gr\xC3\xBC\xC3\x9F" "e");
    std::filesystem::create_directories(folder);
    mp4_ = new std::string(path_to_utf8(folder / "h264.mp4"));
    mkv_ = new std::string(path_to_utf8(folder / "hevc.mkv"));
    const std::vector<std::string> source = {"ffmpeg", "-hide_banner", "-nostdin", "-y", "-f", "lavfi",
                                             "-i",     "testsrc=size=64x64:rate=10:duration=1"};
    auto make = [&](std::vector<std::string> encode, const std::string& out) {
      std::vector<std::string> args = source;
      args.insert(args.end(), encode.begin(), encode.end());
      args.push_back(out);
      const RunResult run = run_capture(args);
      if (!run.started || run.exit_code != 0) {
        skip_reason_ = new std::string("ffmpeg cannot make " + out + ": " + run.error + run.err);
      }
    };
    make({"-c:v", "libx264", "-pix_fmt", "yuv420p"}, *mp4_);
    if (!skip_reason_) make({"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error"}, *mkv_);
  }

  static void TearDownTestSuite() {
    delete dir_;
    delete mp4_;
    delete mkv_;
    delete skip_reason_;
    dir_ = nullptr;
    mp4_ = mkv_ = skip_reason_ = nullptr;
  }

  void SetUp() override {
    if (skip_reason_) GTEST_SKIP() << *skip_reason_;
  }

  LogFn logger() {
    return [this](const std::string& message) { logs.push_back(message); };
  }

  static zephrane::testing::TempDir* dir_;
  static std::string* mp4_;
  static std::string* mkv_;
  static std::string* skip_reason_;
  std::vector<std::string> logs;
};

zephrane::testing::TempDir* RealFfmpegTest::dir_ = nullptr;
std::string* RealFfmpegTest::mp4_ = nullptr;
std::string* RealFfmpegTest::mkv_ = nullptr;
std::string* RealFfmpegTest::skip_reason_ = nullptr;

TEST_F(RealFfmpegTest, BothToolsAreFound) { EXPECT_TRUE(check_ffmpeg()); }

TEST_F(RealFfmpegTest, Codecs) {
  EXPECT_EQ(get_video_codec(*mp4_, logger()), "h264");
  EXPECT_EQ(get_video_codec(*mkv_, logger()), "hevc");
  EXPECT_TRUE(logs.empty());
}

TEST_F(RealFfmpegTest, Mp4DurationFromTheStreamProbe) {
  const double seconds = get_video_duration(*mp4_, logger());
  EXPECT_NEAR(seconds, 1.0, 0.15);
  EXPECT_TRUE(logs.empty());
}

TEST_F(RealFfmpegTest, MkvDurationFromTheContainerProbeWithNothingLogged) {
  // Matroska keeps no duration per stream: the stream probe prints N/A.
  const RunResult stream = run_capture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "stream=duration", "-of", "default=noprint_wrappers=1:nokey=1", *mkv_});
  ASSERT_EQ(stream.exit_code, 0);
  ASSERT_EQ(stream.out, "N/A\n");

  const double seconds = get_video_duration(*mkv_, logger());
  EXPECT_NEAR(seconds, 1.0, 0.15);
  EXPECT_TRUE(logs.empty());
  const auto container = probe_format_duration(*mkv_);
  ASSERT_TRUE(container.has_value());
  EXPECT_EQ(*container, seconds);
}

TEST_F(RealFfmpegTest, AFileFfprobeCannotOpen) {
  const auto bad = path_to_utf8(dir_->write("x.mp4", "this is text, not a video\n"));
  EXPECT_EQ(get_video_duration(bad, logger()), 0.0);
  EXPECT_EQ(logs, std::vector<std::string>{"Error detecting duration for " + bad +
                                           ": format duration also failed (None)"});
  logs.clear();
  EXPECT_EQ(get_video_codec(bad, logger()), std::nullopt);
  ASSERT_EQ(logs.size(), 1u);
  const std::string prefix = "Error detecting codec for " + bad + ": ffprobe exited with code ";
  EXPECT_EQ(logs[0].substr(0, prefix.size()), prefix);
  EXPECT_NE(logs[0].find("Invalid data found when processing input"), std::string::npos) << logs[0];
  EXPECT_EQ(probe_format_duration(bad), std::nullopt);
}

}  // namespace
}  // namespace zephrane
