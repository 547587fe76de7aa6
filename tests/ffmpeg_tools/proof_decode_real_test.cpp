// The decode that proves a copy, with the options that make it cheaper,
// against the real ffmpeg: a whole H.265 file passes, and damage inside its
// pictures that stops the plain decode stops this one too.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "ffmpeg_tools/full_read.h"
#include "model/paths.h"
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

}  // namespace
}  // namespace zephrane
