// Every encoder's options against the real ffmpeg: each hardware encoder this
// ffmpeg knows, with every preset of the list, may fail only for want of its
// device, never on an option; and the encoder check on this computer.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "ffmpeg_tools/encode.h"
#include "ffmpeg_tools/encoder_check.h"
#include "ffmpeg_tools/stream_plan.h"
#include "platform/paths.h"
#include "process/process.h"
#include "process/shell_command_line.h"
#include "support/temp_dir.h"

namespace zephrane {
namespace {

constexpr std::array<const char*, 3> kHardwareEncoders = {"hevc_nvenc", "hevc_qsv", "hevc_amf"};
constexpr std::array<const char*, 5> kPresets = {"fast", "medium", "slow", "slower", "veryslow"};

// What ffmpeg prints when it refuses an option or its value, or passes over
// one the encoder does not have.
constexpr std::array<const char*, 7> kOptionComplaints = {
    "Unable to parse option", "Error setting option", "Unrecognized option", "Option not found",
    "out of range",           "has not been used for any stream", "Invalid argument"};

bool ffmpeg_knows(const std::string& encoder) {
  const RunResult help = run_capture({"ffmpeg", "-hide_banner", "-h", "encoder=" + encoder});
  return help.exit_code == 0 && help.out.find("Encoder " + encoder + " [") != std::string::npos;
}

class EncoderOptionsReal : public ::testing::Test {
 protected:
  void SetUp() override {
    const RunResult version = run_capture({"ffmpeg", "-version"});
    if (!version.started || version.exit_code != 0) GTEST_SKIP() << "ffmpeg is not on PATH";
  }
  testing::TempDir dir_;
};

// The tags the source's streams state reach the output even where its
// decoded pictures carry none: ffmpeg 7 tags the output with what the frames
// carry and passes over -color_primaries and -color_trc.
TEST_F(EncoderOptionsReal, TheSourcesColourTagsReachTheOutputWhateverItsPicturesCarry) {
  const std::string clip = path_to_utf8(dir_.path() / "clip.mkv");
  const std::string out = path_to_utf8(dir_.path() / "clip.tmp.mkv");
  const RunResult made = run_capture({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                      "testsrc2=size=64x64:rate=10:duration=0.4", "-c:v", "mpeg4", clip});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  std::string plan_error;
  std::optional<StreamPlan> plan = probe_stream_plan(clip, plan_error);
  ASSERT_TRUE(plan) << plan_error;
  ASSERT_FALSE(plan->mapped.empty());
  MediaStream& source = plan->mapped[0].source;
  ASSERT_EQ(source.color_primaries, "");  // the pictures say nothing
  source.color_primaries = "bt2020";
  source.color_transfer = "smpte2084";
  source.color_space = "bt2020nc";
  source.color_range = "tv";
  plan->mapped[0].pix_fmt = "yuv420p10le";

  std::vector<std::string> args = build_encode_command("libx265", clip, out, "fast", 28, "aac", *plan);
  args.insert(args.begin() + 1, {"-hide_banner", "-nostdin", "-v", "error"});
  const RunResult run = run_capture(args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const RunResult probe = run_capture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "stream=color_primaries,color_transfer,color_space,color_range", "-of",
                                       "default=noprint_wrappers=1", out});
  ASSERT_EQ(probe.exit_code, 0) << probe.err;
  for (const char* tag : {"color_primaries=bt2020", "color_transfer=smpte2084", "color_space=bt2020nc",
                          "color_range=tv"}) {
    EXPECT_NE(probe.out.find(tag), std::string::npos) << tag << " in\n" << probe.out;
  }
}

TEST_F(EncoderOptionsReal, HardwareEncodersFailOnlyForWantOfTheirDevice) {
  const std::string clip = path_to_utf8(dir_.path() / "clip.mkv");
  const std::string out = path_to_utf8(dir_.path() / "clip.tmp.mkv");
  const RunResult made = run_capture({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                      "testsrc2=size=320x240:rate=25:duration=0.4", "-c:v", "mpeg4", clip});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // The clip's own plan, so each command is the one a conversion would run.
  std::string plan_error;
  const std::optional<StreamPlan> plan = probe_stream_plan(clip, plan_error);
  ASSERT_TRUE(plan) << plan_error;

  int known = 0;
  for (const std::string encoder : kHardwareEncoders) {
    if (!ffmpeg_knows(encoder)) {
      RecordProperty(encoder, "not in this ffmpeg");
      continue;
    }
    ++known;
    // Without any of our options, the failure is the device's (or there is
    // none); with them it must be the very same.
    const RunResult bare = run_capture({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-i", clip, "-c:v",
                                        encoder, "-f", "null", "-"});
    const std::string device_line = telling_error_line(bare.err);
    RecordProperty(encoder, bare.exit_code == 0 ? std::string("encodes here") : device_line);
    if (bare.exit_code != 0) {
      ASSERT_FALSE(device_line.empty()) << encoder;
    }

    for (const std::string preset : kPresets) {
      for (const int cq : {18, 32}) {
        const std::vector<std::string> args = build_encode_command(encoder, clip, out, preset, cq, "copy", *plan);
        const RunResult run = run_capture(args);
        const std::string what = shell_command_line(args) + "\n" + run.err;
        for (const std::string complaint : kOptionComplaints) {
          if (bare.err.find(complaint) != std::string::npos) continue;
          EXPECT_EQ(run.err.find(complaint), std::string::npos) << complaint << " in\n" << what;
        }
        if (bare.exit_code == 0) {
          EXPECT_EQ(run.exit_code, 0) << what;
        } else {
          EXPECT_NE(run.exit_code, 0) << what;
          EXPECT_NE(run.err.find(device_line), std::string::npos) << "not \"" << device_line << "\":\n" << what;
        }
      }
    }
  }
  if (known == 0) GTEST_SKIP() << "this ffmpeg has none of the hardware encoders";
}

TEST_F(EncoderOptionsReal, TheEncoderCheckOnThisComputer) {
  CheckCancel cancel;
  EXPECT_EQ(check_encoder("libx265", cancel), (EncoderCheckResult{"libx265", EncoderAvailability::Available, ""}));
  EXPECT_EQ(check_encoder("zephrane_no_such_encoder", cancel),
            (EncoderCheckResult{"zephrane_no_such_encoder", EncoderAvailability::Unavailable,
                                "Unknown encoder 'zephrane_no_such_encoder'"}));
  for (const std::string encoder : kHardwareEncoders) {
    const EncoderCheckResult result = check_encoder(encoder, cancel);
    RecordProperty(encoder, encoder_check_log_line(result));
    if (result.availability == EncoderAvailability::Available) continue;
    // The cause in ffmpeg's words, without its tags or closing words.
    EXPECT_FALSE(result.error.empty()) << encoder;
    EXPECT_EQ(result.error.find(" @ 0x"), std::string::npos) << result.error;
    EXPECT_EQ(result.error.find("Conversion failed"), std::string::npos) << result.error;
    EXPECT_EQ(result.error.find("Error initializing output stream"), std::string::npos) << result.error;
  }
}

}  // namespace
}  // namespace zephrane
