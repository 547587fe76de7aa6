// The decode that proves a copy, with the options that make it cheaper,
// against the real ffmpeg: a whole H.265 file passes, also one whose
// pictures come at uneven times, and damage inside its pictures that stops
// the plain decode stops this one too.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "ffmpeg_tools/full_read.h"
#include "platform/paths.h"
#include "process/process.h"
#include "support/temp_dir.h"

namespace zephrane {
namespace {

namespace fs = std::filesystem;

TEST(ProofDecode, FindsTheDamageThePlainDecodeFinds) {
  const RunResult version = run_capture({"ffmpeg", "-version"});
  if (!version.started || version.exit_code != 0) GTEST_SKIP() << "ffmpeg is not on PATH";
  testing::TempDir dir;
  const std::string whole = path_to_utf8(dir.path() / "whole.mkv");
  const RunResult made =
      run_capture({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2",
                   "-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", whole});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(decode_check(whole, {0}).problem, std::nullopt);

  // ffmpeg's own noise filter changes about one byte in a hundred of every
  // packet: the container stays whole, the pictures do not.
  for (const char* amount : {"100", "20"}) {
    SCOPED_TRACE(amount);
    const std::string damaged = path_to_utf8(dir.path() / (std::string("damaged_") + amount + ".mkv"));
    const RunResult spoilt = run_capture({"ffmpeg", "-v", "error", "-y", "-i", whole, "-c", "copy", "-bsf:v",
                                          std::string("noise=amount=") + amount, damaged});
    ASSERT_EQ(spoilt.exit_code, 0) << spoilt.err;
    const RunResult plain = run_capture(
        {"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", damaged, "-map", "0:0", "-f", "null", "-"});
    ASSERT_NE(plain.exit_code, 0) << "the damage did not stop even the plain decode";
    EXPECT_TRUE(decode_check(damaged, {0}).problem.has_value());
  }
}

// A variable-rate file whose fifth picture comes 17 ms before the sixth, at
// a nominal 25 a second: the null output the decode throws the frames into
// gives both the same tick of its clock and says so at the error level
// (ffmpeg 4.2, 5.1 and 7.1), though the file is whole and every frame decodes.
TEST(ProofDecode, PicturesCloserThanTheFrameRateAreNoDamage) {
  const RunResult version = run_capture({"ffmpeg", "-version"});
  if (!version.started || version.exit_code != 0) GTEST_SKIP() << "ffmpeg is not on PATH";
  testing::TempDir dir;
  const std::string uneven = path_to_utf8(dir.path() / "uneven.mkv");
  const RunResult made = run_capture(
      {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=1", "-vf",
       "settb=1/1000,setpts='PTS+eq(N,4)*23'", "-enc_time_base:v", "1:1000", "-c:v", "libx265", "-preset",
       "ultrafast", "-x265-params", "log-level=error", uneven});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const RunResult times = run_capture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "frame=pts_time", "-of", "csv=p=0", uneven});
  ASSERT_EQ(times.exit_code, 0) << times.err;
  ASSERT_NE(times.out.find("0.183000"), std::string::npos) << "the fifth picture is not early:\n" << times.out;

  const DecodeOutcome outcome = decode_check(uneven, {0});
  EXPECT_EQ(outcome.problem, std::nullopt);
  EXPECT_EQ(outcome.packets, (std::map<int, std::int64_t>{{0, 25}}));
}

}  // namespace
}  // namespace zephrane
