// A library as real collections hold it, made with ffmpeg's own encoders:
// each kind of file converts with every stream kept (an RGB picture in the
// right colours), or is skipped or failed with its reason and its original
// untouched; and a dry run over such a folder says, file by file, what the
// real run then does.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/conversion.h"
#include "engine_fixture.h"
#include "platform/paths.h"
#include "process/process.h"

namespace zephrane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Clip;
using testing::describe;
using testing::read_bytes;

// The codecs of the output's streams of one type, in order.
std::vector<std::string> codecs_of(const json& doc, const std::string& type) {
  std::vector<std::string> codecs;
  for (const json& s : doc["streams"]) {
    if (s.value("codec_type", "") == type) codecs.push_back(s.value("codec_name", ""));
  }
  return codecs;
}

// The mean of each of R, G and B over the first picture of `file`, decoded
// as a player would: by the matrix its tags name. The raw picture goes
// through `scratch`, a file: the captured output is read as text.
std::vector<double> mean_rgb(const fs::path& file, const fs::path& scratch) {
  const RunResult run = run_capture({"ffmpeg", "-v", "error", "-y", "-i", path_to_utf8(file), "-frames:v", "1", "-f",
                                     "rawvideo", "-pix_fmt", "rgb24", path_to_utf8(scratch)});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const std::string picture = read_bytes(scratch);
  std::vector<double> sums(3, 0.0);
  const std::size_t pixels = picture.size() / 3;
  for (std::size_t i = 0; i < pixels * 3; ++i) sums[i % 3] += static_cast<unsigned char>(picture[i]);
  for (double& sum : sums) sum /= pixels > 0 ? static_cast<double>(pixels) : 1.0;
  return sums;
}

enum class Outcome { Converted, Skipped, Failed };

struct LibraryCase {
  const char* name;
  std::optional<Clip> clip;  // none: a broken file, the first half of an .mp4
  const char* file;
  Outcome outcome;
  // Converted: what the output holds.
  std::vector<std::string> video;  // the pixel format of each video stream
  std::vector<std::string> audio;  // the codec of each audio stream
  const char* matrix;              // the output's colour matrix tag; "" for any
  // Skipped or Failed: the error (Failed) and the log line.
  const char* error;
  std::vector<std::string> log_lines;
};

void PrintTo(const LibraryCase& c, std::ostream* os) { *os << c.name; }

class Library : public testing::EngineTest {};
class LibraryKinds : public Library, public ::testing::WithParamInterface<LibraryCase> {};

TEST_P(LibraryKinds, ConvertsWithEveryStreamOrSaysWhyNotAndKeepsTheOriginal) {
  const LibraryCase& c = GetParam();
  require_ffmpeg();
  if (IsSkipped()) return;
  fs::path source;
  if (c.clip) {
    source = put_clip(*c.clip, c.file);
  } else {
    const std::string whole = read_bytes(testing::clip_path(Clip::H264_MP4));
    source = video(c.file);
    std::ofstream(source, std::ios::binary) << whole.substr(0, whole.size() / 2);
  }
  const std::string before = read_bytes(source);
  use_encoder("libx265", /*delete_original=*/true);
  ASSERT_EQ(scan(), 1u);
#ifdef ZEPHRANE_WRAPPED_FFMPEG_DIR
  const testing::WrappedFfmpeg wrapped("", dir_.path() / "calls.txt");
#endif

  const bool result = convert(0);
  for (const std::string& line : c.log_lines) EXPECT_TRUE(logged(line)) << line;
  const std::string output_name = path_to_utf8(fs::path(c.file).stem()) + ".mkv";
  if (c.outcome != Outcome::Converted) {
    EXPECT_EQ(result, c.outcome == Outcome::Skipped);
    EXPECT_EQ(file(0).status, c.outcome == Outcome::Skipped ? ConversionStatus::SKIPPED : ConversionStatus::FAILED);
    EXPECT_EQ(file(0).error_message, c.error);
    EXPECT_EQ(folder_names(), std::vector<std::string>{c.file});
    EXPECT_EQ(read_bytes(source), before);
    return;
  }

  EXPECT_TRUE(result);
  ASSERT_EQ(file(0).status, ConversionStatus::COMPLETED) << file(0).error_message;
  // Some of these tiny clips (one colour in PNG, a few frames of Sorenson
  // H.263) come out larger in H.265: then the original stays beside its copy.
  const std::uintmax_t new_size = fs::file_size(video(output_name));
  if (new_size < before.size()) {
    EXPECT_EQ(folder_names(), std::vector<std::string>{output_name});
    EXPECT_EQ(file(0).error_message, "");
  } else {
    std::vector<std::string> both{output_name, c.file};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(folder_names(), both);
    EXPECT_EQ(read_bytes(source), before);
    EXPECT_EQ(std::optional<std::string>(file(0).error_message), keep_original_note(before.size(), new_size));
  }
  const json after = describe(video(output_name));
  EXPECT_EQ(codecs_of(after, "video"), std::vector<std::string>(c.video.size(), "hevc"));
  std::vector<std::string> formats;
  for (const json& s : after["streams"]) {
    if (s.value("codec_type", "") == "video") formats.push_back(s.value("pix_fmt", ""));
  }
  EXPECT_EQ(formats, c.video);
  EXPECT_EQ(codecs_of(after, "audio"), c.audio);
  if (*c.matrix != '\0') {
    EXPECT_EQ(after["streams"][0].value("color_space", ""), c.matrix);
  }
#ifdef ZEPHRANE_WRAPPED_FFMPEG_DIR
  // Every frame was decoded beside the encode, and the finished file was not
  // decoded again.
  const std::vector<std::string> decodes = wrapped.decodes();
  ASSERT_EQ(decodes.size(), 1u);
  EXPECT_NE(decodes[0].find(" -i pipe:0 "), std::string::npos) << decodes[0];
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Library, LibraryKinds,
    ::testing::Values(
        // ffprobe prints an MPEG-TS stream's duration once per program.
        LibraryCase{"MpegTs", Clip::MPEG_TS, "mpeg.ts", Outcome::Converted, {"yuv420p"}, {"mp2"}, "", "", {}},
        // RGB becomes 4:2:0 YUV, tagged with the matrix it was made with;
        // the colours are checked on their own below.
        LibraryCase{"Rgb", Clip::RGB_MOV, "rgb.mov", Outcome::Converted, {"yuv420p"}, {}, "bt709", "",
                    {"Converting video stream 0 (png) of rgb.mov from RGB to YUV (yuv420p, bt709 matrix)"}},
        LibraryCase{"ProRes422TenBit", Clip::PRORES_422_MOV, "prores.mov", Outcome::Converted, {"yuv420p10le"},
                    {"pcm_s24le"}, "", "", {}},
        LibraryCase{"Ffv1444", Clip::FFV1_444_AVI, "ffv1_444.avi", Outcome::Converted, {"yuv420p"}, {}, "", "", {}},
        LibraryCase{"TwelveBit422", Clip::FFV1_12_BIT_AVI, "ffv1_12.avi", Outcome::Converted, {"yuv420p12le"}, {},
                    "", "", {}},
        LibraryCase{"Nellymoser", Clip::NELLYMOSER_FLV, "old.flv", Outcome::Converted, {"yuv420p"}, {"aac"}, "", "",
                    {"Encoding audio stream 0 (nellymoser) of old.flv to AAC at 96 kb/s: Matroska cannot hold "
                     "nellymoser"}},
        LibraryCase{"TwoVideoTracks", Clip::TWO_VIDEOS_MOV, "two.mov", Outcome::Converted, {"yuv420p", "yuv420p"},
                    {"aac"}, "", "", {}},
        // A broadcast's declared, empty audio track is left out; the other
        // audio track stays, and the proof expects only it.
        LibraryCase{"EmptyAudioTrackTs", Clip::EMPTY_AUDIO_TS, "rec.ts", Outcome::Converted, {"yuv420p"}, {"mp2"}, "",
                    "", {"Leaving out audio stream 1 (ac3) of rec.ts: it carries no data"}},
        // Padded to 66x50; the size is checked on its own below.
        LibraryCase{"OddSize", Clip::ODD_SIZE_MP4, "odd.mp4", Outcome::Converted, {"yuv420p"}, {"aac"}, "", "",
                    {"Padding video stream 0 (mpeg4) of odd.mp4 from 65x49 to 66x50 with a line of black: 4:2:0 "
                     "video needs an even width and height"}},
        LibraryCase{"AudioWithCover", Clip::AUDIO_COVER_MP4, "song.mp4", Outcome::Skipped, {}, {}, "", "",
                    {"SKIPPED (no video stream): song.mp4"}},
        LibraryCase{"Broken", std::nullopt, "broken.mp4", Outcome::Failed, {}, {}, "",
                    "Could not determine video duration", {"FAILED (no duration): broken.mp4"}}),
    [](const ::testing::TestParamInfo<LibraryCase>& info) { return std::string(info.param.name); });

TEST_F(Library, RgbKeepsItsColours) {
  require_ffmpeg();
  if (IsSkipped()) return;
  put_clip(Clip::RGB_MOV, "rgb.mov");
  use_encoder("libx265", /*delete_original=*/false);
  ASSERT_EQ(scan(), 1u);
  ASSERT_TRUE(convert(0)) << file(0).error_message;
  const std::vector<double> source = mean_rgb(video("rgb.mov"), dir_.path() / "source.rgb");
  const std::vector<double> output = mean_rgb(video("rgb.mkv"), dir_.path() / "output.rgb");
  ASSERT_EQ(source.size(), 3u);
  ASSERT_EQ(output.size(), 3u);
  // About 0x30A040 (the colour source makes it in YUV first). Turned into
  // YUV by one matrix and read back by another, the green comes out near 141
  // instead of 159.
  EXPECT_NEAR(source[0], 0x30, 3.0);
  EXPECT_NEAR(source[1], 0xA0, 3.0);
  EXPECT_NEAR(source[2], 0x40, 3.0);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(output[i], source[i], 5.0) << "component " << i;
}

// The padding adds one line of black at the right and one at the bottom;
// every line of the picture is kept where it was.
TEST_F(Library, OddSizeIsPaddedByOneLine) {
  require_ffmpeg();
  if (IsSkipped()) return;
  put_clip(Clip::ODD_SIZE_MP4, "odd.mp4");
  use_encoder("libx265", /*delete_original=*/false);
  ASSERT_EQ(scan(), 1u);
  ASSERT_TRUE(convert(0)) << file(0).error_message;
  const json after = describe(video("odd.mkv"));
  EXPECT_EQ(after["streams"][0].value("width", 0), 66);
  EXPECT_EQ(after["streams"][0].value("height", 0), 50);
  EXPECT_TRUE(fs::exists(video("odd.mp4")));
}

// What a real run does with each file, as a dry run predicts it: the status,
// and the error of a file that fails.
struct Prediction {
  ConversionStatus status;
  std::string error;
  bool operator==(const Prediction&) const = default;
};

TEST_F(Library, DryRunPredictsTheRealRun) {
  require_ffmpeg();
  if (IsSkipped()) return;
  put_clip(Clip::H264_MP4, "a.mp4");
  put_clip(Clip::H264_MP4, "b.avi");
  put_clip(Clip::HEVC_MKV, "b.mkv");  // b.avi's final name, taken
  put_clip(Clip::H264_MP4, "c.mp4");
  std::ofstream(video("c.tmp.mkv"), std::ios::binary) << "left by an earlier run";
  put_clip(Clip::AUDIO_COVER_MP4, "song.mp4");
  const std::string whole = read_bytes(testing::clip_path(Clip::H264_MP4));
  std::ofstream(video("broken.mp4"), std::ios::binary) << whole.substr(0, whole.size() / 2);
  use_encoder("libx265", /*delete_original=*/false);
  const std::size_t count = scan();
  ASSERT_EQ(count, 7u);  // c.tmp.mkv is listed too, as the scan lists every .mkv
  const auto names_before = folder_names();

  state->settings.update([](ConversionSettings& s) { s.dry_run = true; });
  std::vector<Prediction> predicted;
  for (std::size_t i = 0; i < count; ++i) {
    convert(i);
    predicted.push_back({file(i).status, file(i).error_message});
  }
  EXPECT_TRUE(logged("DRY-RUN: a.mp4 -> a.mkv"));
  EXPECT_TRUE(logged("DRY-RUN: b.avi would fail: File exists"));
  EXPECT_TRUE(logged("SKIPPED (already H.265 MKV): b.mkv"));
  EXPECT_TRUE(logged("DRY-RUN: c.mp4 would fail: Temporary output already exists: c.tmp.mkv"));
  EXPECT_TRUE(logged("SKIPPED (no video stream): song.mp4"));
  EXPECT_TRUE(logged("DRY-RUN: broken.mp4 would fail: Could not determine video duration"));
  EXPECT_FALSE(logged_prefix("Starting conversion: "));
  EXPECT_EQ(folder_names(), names_before);

  state->settings.update([](ConversionSettings& s) { s.dry_run = false; });
  for (std::size_t i = 0; i < count; ++i) {
    convert(i);
    Prediction real{file(i).status, file(i).error_message};
    // Where the dry run said "DRY-RUN: ... -> ...", the real run encodes.
    if (real.status == ConversionStatus::COMPLETED) real.status = ConversionStatus::SKIPPED;
    // The duration failure says the same in both; the other failures carry
    // the same description.
    EXPECT_EQ(real, predicted[i]) << file(i).path << ": " << file(i).error_message;
  }
  EXPECT_TRUE(logged_prefix("ENCODED: a.mp4 | "));
}

// A dry run asks ffprobe twice per file: the codec probe and the source
// probe, which tells the streams, the chapters, the first pictures' HDR
// metadata and the durations in one run.
TEST_F(Library, DryRunProbesEachFileTwice) {
  const fs::path calls = dir_.path() / "calls.txt";
  testing::ScopedEnv record("FAKE_FFPROBE_CALLS", path_to_utf8(calls));
  use_fake_tools();
  put_fake_video("a.mp4");
  put_fake_video("b.avi");
  use_encoder("libx265", /*delete_original=*/false);
  state->settings.update([](ConversionSettings& s) { s.dry_run = true; });
  ASSERT_EQ(scan(), 2u);
  EXPECT_TRUE(convert(0));
  EXPECT_TRUE(convert(1));
  EXPECT_TRUE(logged("DRY-RUN: a.mp4 -> a.mkv"));
  std::vector<std::string> kinds;
  const std::string text = read_bytes(calls);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    kinds.push_back(line.substr(0, line.find('\t')));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  // Each file twice. The table of pixel formats (which have alpha) is read
  // at most once for the whole program, before this test where another ran.
  const auto tables = std::count(kinds.begin(), kinds.end(), "pixel_formats");
  EXPECT_LE(tables, 1);
  std::erase(kinds, "pixel_formats");
  EXPECT_EQ(kinds, (std::vector<std::string>{"codec", "source", "codec", "source"}));
}

}  // namespace
}  // namespace zephrane
