// The probes and the presence check against the real ffmpeg and ffprobe, on
// tiny clips made once for the suite.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ffmpeg_tools/full_read.h"
#include "ffmpeg_tools/media_info.h"
#include "ffmpeg_tools/pixel_formats.h"
#include "ffmpeg_tools/probes.h"
#include "platform/paths.h"
#include "process/process.h"
#include "support/container_duration.h"
#include "support/temp_dir.h"

namespace zephrane {
namespace {

using testing::probe_format_duration;

// Checks the probes, the parsers and the pixel format tables against the ffmpeg and ffprobe on
// PATH. The suite encodes two one-second clips once, an H.264 MP4 and an HEVC Matroska file, and
// its tests share them through static pointers. If ffmpeg is missing or cannot encode, a reason is
// stored instead and SetUp skips each test before it touches those pointers. The log lines belong
// to the single test, since GoogleTest builds a new fixture object for each. Some tests add files
// of their own to the shared folder, so their names must not clash with the clips.
class RealFfmpegTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. It belongs to no single test, so a failure is
  // kept in skip_reason_ for SetUp to report.
  static void SetUpTestSuite() {
    const RunResult version = run_capture({"ffmpeg", "-version"});
    if (!version.started || version.exit_code != 0) {
      skip_reason_ = new std::string("ffmpeg is not on PATH");
      // The other pointers stay null here. That is harmless, as no test body runs and deleting
      // null does nothing.
      return;
    }
    dir_ = new zephrane::testing::TempDir();
    // A folder with blanks and non-ASCII letters, as users' folders have.
    const auto folder = dir_->path() / path_from_utf8("clips Gr\xC3\xBC\xC3\x9F" "e");
    std::filesystem::create_directories(folder);
    mp4_ = new std::string(path_to_utf8(folder / "h264.mp4"));
    mkv_ = new std::string(path_to_utf8(folder / "hevc.mkv"));
    // Ten pictures of 64 by 64 made by ffmpeg itself, so no sample file is needed. There is no
    // audio, which is why later tests expect exactly one stream.
    const std::vector<std::string> source = {"ffmpeg", "-hide_banner", "-nostdin", "-y", "-f", "lavfi",
                                             "-i",     "testsrc=size=64x64:rate=10:duration=1"};
    // The output path has to come last, because ffmpeg applies the options before a file name to
    // that file.
    auto make = [&](std::vector<std::string> encode, const std::string& out) {
      std::vector<std::string> args = source;
      args.insert(args.end(), encode.begin(), encode.end());
      args.push_back(out);
      const RunResult run = run_capture(args);
      if (!run.started || run.exit_code != 0) {
        skip_reason_ = new std::string("ffmpeg cannot make " + out + ": " + run.error + run.err);
      }
    };
    // The pixel format is set because the test source is RGB and the encoder might otherwise
    // choose a format with more colour samples. A later test expects yuv420p.
    make({"-c:v", "libx264", "-pix_fmt", "yuv420p"}, *mp4_);
    // Skipped after a failure, so that a second one cannot replace the first reason and leak its
    // string.
    if (!skip_reason_) make({"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error"}, *mkv_);
  }

  static void TearDownTestSuite() {
    delete dir_;
    delete mp4_;
    delete mkv_;
    delete skip_reason_;
    // The pointers go back to null because the suite may be set up again in the same process, as
    // with --gtest_repeat. A stale skip_reason_ would make SetUp read freed memory.
    dir_ = nullptr;
    mp4_ = mkv_ = skip_reason_ = nullptr;
  }

  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the bodies may use mp4_, mkv_ and dir_
    // without a check.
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
// Null means that there is no reason to skip; both SetUpTestSuite and SetUp rely on that.
std::string* RealFfmpegTest::skip_reason_ = nullptr;

TEST_F(RealFfmpegTest, BothToolsAreFoundWithTheirVersions) {
  const ToolCheck check = check_tools();
  EXPECT_TRUE(check.usable()) << check.refusal;
  // Every release this is tested with names its version so that it reads.
  EXPECT_TRUE(release_of(check.ffmpeg_version).has_value()) << check.ffmpeg_version;
  // Holds only if both tools come from the same build. A PATH that mixes two installations fails
  // here.
  EXPECT_EQ(check.ffprobe_version, check.ffmpeg_version);
}

// ffprobe names the codec and not the encoder: what libx264 wrote reads as h264, what libx265
// wrote as hevc.
TEST_F(RealFfmpegTest, Codecs) {
  EXPECT_EQ(get_video_codec(*mp4_, logger()), "h264");
  EXPECT_EQ(get_video_codec(*mkv_, logger()), "hevc");
  EXPECT_TRUE(logs.empty());
}

// The source probe reads the first picture's side data in its own run, so
// the first-frame probe is not needed after it.
TEST_F(RealFfmpegTest, SourceProbeReadsTheFirstPictureInItsOneRun) {
  for (const std::string* file : {mp4_, mkv_}) {
    // The command is run and parsed here by hand, so the picture's data can only come from this
    // single run.
    const RunResult run = run_capture(source_probe_args(*file));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::optional<MediaInfo> info = parse_source_json(run.out);
    ASSERT_TRUE(info.has_value()) << run.out;
    // Must stop the test when there is no stream, as the next line reads the first one.
    ASSERT_FALSE(info->streams.empty());
    EXPECT_TRUE(info->streams[0].frame_read) << *file;
  }
}

TEST_F(RealFfmpegTest, Mp4DurationFromTheStreamProbe) {
  const double seconds = get_video_duration(*mp4_, logger());
  // A picture lasts 0.1 seconds at this rate, so the tolerance allows for one and a half pictures.
  EXPECT_NEAR(seconds, 1.0, 0.15);
  EXPECT_TRUE(logs.empty());
}

TEST_F(RealFfmpegTest, MkvDurationFromTheContainerProbeWithNothingLogged) {
  // Matroska keeps no duration per stream: the stream probe prints N/A.
  const RunResult stream = run_capture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "stream=duration", "-of", "default=noprint_wrappers=1:nokey=1", *mkv_});
  ASSERT_EQ(stream.exit_code, 0);
  // Secures the premise of the test: if ffprobe gave a number here, the duration below would no
  // longer show that the container was asked.
  ASSERT_EQ(stream.out, "N/A\n");

  const double seconds = get_video_duration(*mkv_, logger());
  EXPECT_NEAR(seconds, 1.0, 0.15);
  EXPECT_TRUE(logs.empty());
  const auto container = probe_format_duration(*mkv_);
  ASSERT_TRUE(container.has_value());
  // Exactly equal, since both numbers are read from the same field of the same file.
  EXPECT_EQ(*container, seconds);
}

TEST_F(RealFfmpegTest, AFileFfprobeCannotOpen) {
  const auto bad = path_to_utf8(dir_->write("x.mp4", "this is text, not a video\n"));
  EXPECT_EQ(get_video_duration(bad, logger()), 0.0);
  // Both probes start but fail, so neither leaves a text to quote and the line ends with None.
  // Only a probe that cannot start logs a line of its own.
  EXPECT_EQ(logs, std::vector<std::string>{"Error detecting duration for " + bad +
                                           ": format duration also failed (None)"});
  // The duration's line has to go first, as the check below expects the codec's line alone.
  logs.clear();
  EXPECT_EQ(get_video_codec(bad, logger()), std::nullopt);
  ASSERT_EQ(logs.size(), 1u);
  const std::string prefix = "Error detecting codec for " + bad + ": ffprobe exited with code ";
  // The exit code itself is left open; only the words before it and ffprobe's own message are
  // compared.
  EXPECT_EQ(logs[0].substr(0, prefix.size()), prefix);
  EXPECT_NE(logs[0].find("Invalid data found when processing input"), std::string::npos) << logs[0];
  EXPECT_EQ(probe_format_duration(bad), std::nullopt);
}

// A file cut short keeps its container header, which still claims the whole
// length; its packets, every one read, tell how far it really reaches.
TEST_F(RealFfmpegTest, FullReadMeasuresThePacketsNotTheHeader) {
  const auto whole = dir_->path() / "long.mkv";
  // Thirty seconds leave room to cut. With 10 pictures a second, keyint=20 puts key frames no more
  // than two seconds apart.
  const RunResult made = run_capture({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                      "testsrc=size=64x64:rate=10:duration=30", "-c:v", "libx265", "-preset",
                                      "ultrafast", "-x265-params", "log-level=error:keyint=20",
                                      path_to_utf8(whole)});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const auto size = std::filesystem::file_size(whole);

  // The ranges are wide because bytes do not spread evenly over time. Half of the file need not
  // hold 15 of the 30 seconds, so anything from 5 to 20 is accepted.
  const struct {
    const char* name;
    int percent_kept;
    double low, high;  // where the packets end
  } cases[] = {{"whole", 100, 29.9, 30.1}, {"cut in the middle", 50, 5.0, 20.0}, {"little left", 25, 0.0, 10.0}};
  for (const auto& c : cases) {
    const auto file = dir_->path() / (std::string(c.name) + ".mkv");
    std::filesystem::copy_file(whole, file, std::filesystem::copy_options::overwrite_existing);
    // Multiplied before it is divided: 50 / 100 in whole numbers would be 0 and would empty the
    // file.
    std::filesystem::resize_file(file, size * static_cast<unsigned>(c.percent_kept) / 100);
    const std::string path = path_to_utf8(file);
    const auto claimed = probe_format_duration(path);
    ASSERT_TRUE(claimed.has_value()) << c.name;
    // The header still claims 30 seconds after each cut. Without this the test would not show that
    // the measured length comes from elsewhere.
    EXPECT_NEAR(*claimed, 30.0, 0.1) << c.name;
    std::string error;
    const std::optional<FullReading> reading = probe_full_read(path, error);
    ASSERT_TRUE(reading.has_value()) << c.name << ": " << error;
    // Guards the access to the first stream on the next line.
    ASSERT_EQ(reading->media.streams.size(), 1u) << c.name;
    EXPECT_EQ(reading->media.streams[0].codec, "hevc") << c.name;
    // A missing duration counts as 0.0, which is far outside the tolerance, so it fails without a
    // check of its own.
    EXPECT_NEAR(reading->container_duration.value_or(0.0), 30.0, 0.1) << c.name;
    const std::optional<double> length = reading->length_of(0);
    ASSERT_TRUE(length.has_value()) << c.name;
    EXPECT_GE(*length, c.low) << c.name;
    EXPECT_LE(*length, c.high) << c.name;
  }
  std::string error;
  EXPECT_EQ(probe_full_read(path_to_utf8(dir_->write("none.mkv", "not a video")), error), std::nullopt);
  // On failure the reason comes back through error and includes what ffprobe itself said.
  EXPECT_NE(error.find("Invalid data found when processing input"), std::string::npos) << error;
}

TEST_F(RealFfmpegTest, DescribesAFileAndRefusesWhatIsNone) {
  std::string error;
  const std::optional<MediaInfo> media = probe_media(*mp4_, error);
  ASSERT_TRUE(media.has_value()) << error;
  ASSERT_EQ(media->streams.size(), 1u);
  EXPECT_EQ(media->streams[0].codec, "h264");
  EXPECT_EQ(media->streams[0].pix_fmt, "yuv420p");
  const std::optional<HdrInfo> frame = probe_first_frame(*mp4_, 0, error);
  ASSERT_TRUE(frame.has_value()) << error;
  // A picture was read but carries no mastering display data. That is an empty text in a present
  // result, unlike the nullopt of a failed probe below.
  EXPECT_EQ(frame->master_display, "");

  const auto bad = path_to_utf8(dir_->write("bad.mp4", "this is text, not a video\n"));
  EXPECT_EQ(probe_media(bad, error), std::nullopt);
  EXPECT_EQ(error.rfind("ffprobe exited with code ", 0), 0u) << error;
  EXPECT_NE(error.find("Invalid data found when processing input"), std::string::npos) << error;
  // Emptied so that the message left by probe_media cannot satisfy the check of the next probe.
  error.clear();
  EXPECT_EQ(probe_first_frame(bad, 0, error), std::nullopt);
  EXPECT_EQ(error.rfind("ffprobe exited with code ", 0), 0u) << error;
}

// Depth counts the bits of one component and not of a pixel: yuv420p takes 12 bits per pixel on
// average but has depth 8, and p010le keeps 10 bits in words of 16. An unknown format has no
// depth, but counts as one without alpha.
TEST_F(RealFfmpegTest, PixelFormatsAsFfmpegKnowsThem) {
  EXPECT_EQ(pixel_format_depth("yuv420p"), 8);
  EXPECT_EQ(pixel_format_depth("nv12"), 8);
  EXPECT_EQ(pixel_format_depth("yuv420p10le"), 10);
  EXPECT_EQ(pixel_format_depth("p010le"), 10);
  EXPECT_EQ(pixel_format_depth("yuv444p12le"), 12);
  EXPECT_EQ(pixel_format_depth("no_such_format"), std::nullopt);
  // ProRes 4444, PNG and QuickTime Animation with alpha; paletted video not.
  for (const char* alpha : {"yuva444p10le", "yuva420p", "rgba", "argb", "bgra", "gbrap", "rgba64be", "ya8"}) {
    EXPECT_EQ(pixel_format_has_alpha(alpha), true) << alpha;
  }
  for (const char* opaque : {"yuv420p", "yuv444p10le", "rgb24", "gbrp", "gray", "pal8", "no_such_format"}) {
    EXPECT_EQ(pixel_format_has_alpha(opaque), false) << opaque;
  }
  EXPECT_EQ(ten_bit_pixel_format("libx265"), "yuv420p10le");
  // The hardware encoders are listed where ffmpeg was built with them, even
  // on a machine without the hardware.
  for (const char* encoder : {"hevc_nvenc", "hevc_qsv"}) {
    const auto formats = encoder_pixel_formats(encoder);
    // nullopt would mean that the question could not be answered. An encoder that this ffmpeg does
    // not have gives an empty list instead, as the made-up name below shows.
    ASSERT_TRUE(formats.has_value()) << encoder;
    if (formats->empty()) continue;  // not in this build
    EXPECT_EQ(ten_bit_pixel_format(encoder), "p010le") << encoder;
  }
  const auto unknown = encoder_pixel_formats("no_such_encoder");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_TRUE(unknown->empty());
  EXPECT_EQ(ten_bit_pixel_format("no_such_encoder"), std::nullopt);
}

// ffprobe's depths, which ffmpeg 4.x's own listing lacks, agree with the
// listing of the ffmpeg under test wherever that has them.
TEST_F(RealFfmpegTest, ProbedPixelFormatDepthsAgreeWithFfmpegsListing) {
  const RunResult probe = run_capture({"ffprobe", "-v", "error", "-print_format", "json", "-show_pixel_formats"});
  ASSERT_EQ(probe.exit_code, 0) << probe.err;
  const std::map<std::string, int> probed = parse_probe_pixel_format_depths(probe.out);
  // at() throws if the name is missing, which fails the test just as a wrong depth does.
  EXPECT_EQ(probed.at("yuv420p"), 8);
  EXPECT_EQ(probed.at("yuv420p10le"), 10);
  EXPECT_EQ(probed.at("p010le"), 10);
  EXPECT_EQ(probed.at("yuv444p12le"), 12);
  const RunResult listing = run_capture({"ffmpeg", "-hide_banner", "-pix_fmts"});
  ASSERT_EQ(listing.exit_code, 0) << listing.err;
  const std::map<std::string, int> listed = parse_pixel_format_depths(listing.out);
  // Comes after the fixed checks above, so those still count with an ffmpeg whose listing has no
  // depths.
  if (listed.empty()) GTEST_SKIP() << "this ffmpeg lists no depths";
  // Compared in one direction only: each listed format must be among the probed ones with the same
  // depth, while further probed formats are accepted.
  for (const auto& [name, depth] : listed) {
    const auto it = probed.find(name);
    // Stops before the iterator is used, as it points to no entry when the name was not found.
    ASSERT_NE(it, probed.end()) << name;
    EXPECT_EQ(it->second, depth) << name;
  }
}

}  // namespace
}  // namespace zephrane
