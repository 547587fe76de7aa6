// What a conversion keeps of a source's streams, and the proof it gives
// before the source is deleted: with the real ffmpeg on small clips of each
// kind, with an ffmpeg that spoils its output, and with the fake tools where
// the real ones cannot show a case on demand (Dolby Vision, HDR10+, an
// encoder without 10-bit formats).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine_fixture.h"
#include "ffmpeg_tools/media_info.h"
#include "model/paths.h"
#include "process/process.h"
#include "support/container_duration.h"

namespace zephrane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Clip;
using testing::probe_format_duration;
using testing::describe;
using testing::read_bytes;

std::string tag(const json& stream, const char* key) {
  if (!stream.contains("tags")) return "";
  for (const auto& [name, value] : stream["tags"].items()) {
    // Matroska keeps tag names in capitals, MP4 in lower case.
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == key) return value.get<std::string>();
  }
  return "";
}

// "und" is what a missing language means in either container.
std::string language(const json& stream) {
  const std::string lang = tag(stream, "language");
  return lang.empty() ? "und" : lang;
}

int flag(const json& stream, const char* name) { return stream["disposition"].value(name, 0); }

std::string text(const json& stream, const char* key) { return stream.value(key, std::string()); }

class StreamsTest : public testing::EngineTest {
 protected:
  bool started_an_encoder() const { return logged_prefix("Starting conversion: "); }
  // The last encoder's command line.
  std::string command() const {
    const std::vector<std::string> lines = messages();
    for (auto m = lines.rbegin(); m != lines.rend(); ++m) {
      if (m->rfind("Command: ", 0) == 0) return *m;
    }
    return "";
  }
};

// With the real ffmpeg and ffprobe on small clips.
class RealStreams : public StreamsTest {
 protected:
  void SetUp() override {
    StreamsTest::SetUp();
    require_ffmpeg();
  }
};

struct OutStream {
  const char* type;  // "cover": an attached picture, kept as an attachment
  const char* codec;
  int source_index;  // the source stream whose tags and flags it keeps
};

struct KeepCase {
  const char* name;
  Clip clip;
  const char* file;
  std::vector<OutStream> streams;  // the output's, in order
  int chapters;
  const char* pix_fmt;
  std::array<const char*, 4> colours;  // primaries, transfer, matrix, range; "" for none
  const char* master_display;
  const char* content_light;
  std::vector<std::string> left_out;  // the log lines
};

void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }

class KeepsEveryStream : public RealStreams, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(KeepsEveryStream, ConvertsWithItsStreamsChaptersDepthAndColourThenDeletesTheSource) {
  const KeepCase& c = GetParam();
  const fs::path source = put_clip(c.clip, c.file);
  const json before = describe(source);
  std::string error;
  const std::optional<HdrInfo> source_hdr = probe_first_frame(path_to_utf8(source), 0, error);
  ASSERT_TRUE(source_hdr.has_value()) << error;
  use_encoder("libx265", /*delete_original=*/true);
  // Encoded, the H.265 source too: what the encode keeps is in question here.
  state->controls.update([](ControlValues& v) { v.reencode_h265 = true; });
  ASSERT_EQ(scan(), 1u);
#ifdef ZEPHRANE_WRAPPED_FFMPEG_DIR
  const testing::WrappedFfmpeg wrapped("", dir_.path() / "calls.txt");
#endif

  EXPECT_TRUE(convert(0));
  ASSERT_EQ(file(0).status, ConversionStatus::COMPLETED) << file(0).error_message;
#ifdef ZEPHRANE_WRAPPED_FFMPEG_DIR
  // Every frame was decoded beside the encode, the attached files and
  // pictures counted out of the streams' places, and the finished file was
  // not decoded again.
  const std::vector<std::string> decodes = wrapped.decodes();
  ASSERT_EQ(decodes.size(), 1u);
  EXPECT_NE(decodes[0].find(" -i pipe:0 "), std::string::npos) << decodes[0];
#endif
  const std::string output_name = path_to_utf8(fs::path(c.file).stem()) + ".mkv";
  EXPECT_EQ(folder_names(), std::vector<std::string>{output_name});
  for (const std::string& line : c.left_out) EXPECT_TRUE(logged(line)) << line;
  EXPECT_FALSE(logged_prefix("Leaving out") && c.left_out.empty());

  const json after = describe(video(output_name));
  ASSERT_EQ(after["streams"].size(), c.streams.size()) << after.dump(1);
  for (std::size_t i = 0; i < c.streams.size(); ++i) {
    const OutStream& want = c.streams[i];
    const json& got = after["streams"][i];
    const std::string where = std::string(c.name) + " output stream " + std::to_string(i);
    if (std::string(want.type) == "cover") {
      EXPECT_EQ(text(got, "codec_type"), "video") << where;
      EXPECT_EQ(flag(got, "attached_pic"), 1) << where;
      EXPECT_EQ(tag(got, "mimetype"), "image/" + std::string(want.codec)) << where;
      EXPECT_EQ(tag(got, "filename"), "cover." + std::string(want.codec)) << where;
    } else {
      EXPECT_EQ(text(got, "codec_type"), want.type) << where;
      EXPECT_EQ(flag(got, "attached_pic"), 0) << where;
    }
    EXPECT_EQ(text(got, "codec_name"), want.codec) << where;
    if (want.source_index < 0) continue;
    const json& was = before["streams"][static_cast<std::size_t>(want.source_index)];
    EXPECT_EQ(language(got), language(was)) << where;
    EXPECT_EQ(tag(got, "title"), tag(was, "title")) << where;
    EXPECT_EQ(tag(got, "filename"), tag(was, "filename")) << where;
    EXPECT_EQ(tag(got, "mimetype"), tag(was, "mimetype")) << where;
    EXPECT_EQ(flag(got, "default"), flag(was, "default")) << where;
    EXPECT_EQ(flag(got, "forced"), flag(was, "forced")) << where;
  }
  EXPECT_EQ(after["chapters"].size(), static_cast<std::size_t>(c.chapters));

  const json& picture = after["streams"][0];
  EXPECT_EQ(text(picture, "pix_fmt"), c.pix_fmt);
  EXPECT_EQ(text(picture, "color_primaries"), c.colours[0]);
  EXPECT_EQ(text(picture, "color_transfer"), c.colours[1]);
  EXPECT_EQ(text(picture, "color_space"), c.colours[2]);
  EXPECT_EQ(text(picture, "color_range"), c.colours[3]);
  const std::optional<HdrInfo> hdr = probe_first_frame(path_to_utf8(video(output_name)), 0, error);
  ASSERT_TRUE(hdr.has_value()) << error;
  EXPECT_EQ(hdr->master_display, c.master_display);
  EXPECT_EQ(hdr->content_light, c.content_light);
  EXPECT_EQ(source_hdr->master_display, c.master_display);
  EXPECT_EQ(source_hdr->content_light, c.content_light);
}

// Sources made by ffmpeg from its test pattern are tagged limited range only.
const std::array<const char*, 4> kLimitedRange = {"", "", "", "tv"};

INSTANTIATE_TEST_SUITE_P(
    Sources, KeepsEveryStream,
    ::testing::Values(
        KeepCase{"FilmMkv", Clip::FILM_MKV, "film.mkv",
                 {{"video", "hevc", 0}, {"audio", "aac", 1}, {"audio", "aac", 2}, {"subtitle", "subrip", 3},
                  {"attachment", "ttf", 4}},
                 2, "yuv420p", kLimitedRange, "", "", {}},
        KeepCase{"ShowMp4", Clip::SHOW_MP4, "show.mp4",
                 {{"video", "hevc", 0}, {"audio", "aac", 1}, {"audio", "aac", 2}, {"subtitle", "subrip", 3},
                  {"subtitle", "subrip", 4}},
                 2, "yuv420p", kLimitedRange, "", "",
                 {"Leaving out data stream 5 (bin_data) of show.mp4: Matroska cannot hold it"}},
        KeepCase{"CoverArtMp4", Clip::COVER_MP4, "cover.mp4",
                 {{"video", "hevc", 0}, {"audio", "aac", 1}, {"cover", "png", -1}},
                 0, "yuv420p", kLimitedRange, "", "", {}},
        KeepCase{"TimecodeMov", Clip::TIMECODE_MOV, "timecode.mov", {{"video", "hevc", 0}}, 0, "yuv420p",
                 kLimitedRange, "", "",
                 {"Leaving out data stream 1 (tmcd) of timecode.mov: Matroska cannot hold it"}},
        KeepCase{"TenBitMp4", Clip::TEN_BIT_MP4, "ten_bit.mp4", {{"video", "hevc", 0}}, 0, "yuv420p10le",
                 kLimitedRange, "", "", {}},
        KeepCase{"Hdr10Mp4", Clip::HDR10_MP4, "hdr10.mp4", {{"video", "hevc", 0}}, 0, "yuv420p10le",
                 {"bt2020", "smpte2084", "bt2020nc", "tv"},
                 "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)", "1000,400", {}},
        // Each stream is measured against its own: video that ends before
        // the audio is whole.
        KeepCase{"VideoEndsBeforeAudioMp4", Clip::EARLY_END_MP4, "early_end.mp4",
                 {{"video", "hevc", 0}, {"audio", "aac", 1}}, 0, "yuv420p", kLimitedRange, "", "", {}},
        // libvpx tags its pictures BT.601; the tag is kept.
        KeepCase{"Webm", Clip::WEBM, "clip.webm", {{"video", "hevc", 0}, {"audio", "opus", 1}}, 0, "yuv420p",
                 {"", "", "bt470bg", "tv"}, "", "", {}},
        KeepCase{"Avi", Clip::AVI, "clip.avi", {{"video", "hevc", 0}, {"audio", "mp3", 1}}, 0, "yuv420p",
                 kLimitedRange, "", "", {}}),
    [](const ::testing::TestParamInfo<KeepCase>& info) { return std::string(info.param.name); });

// The cover art leaves the source as a file in the temporary folder; none is
// left there once the file is done.
TEST_F(RealStreams, CoverArtPictureFileIsGoneAfterTheEncode) {
  put_clip(Clip::COVER_MP4, "cover.mp4");
  use_encoder("libx265", /*delete_original=*/false);
  ASSERT_EQ(scan(), 1u);
  EXPECT_TRUE(convert(0));
  const std::string cmd = command();
  const std::size_t at = cmd.find(" -attach ");
  ASSERT_NE(at, std::string::npos) << cmd;
  const std::size_t start = at + 9;
  const std::string picture = cmd.substr(start, cmd.find(" -metadata:s:", start) - start);
  EXPECT_EQ(path_from_utf8(picture).parent_path(), fs::temp_directory_path());
  EXPECT_FALSE(fs::exists(path_from_utf8(picture))) << picture;
}

// An encoder this ffmpeg lacks (hevc_amf is not built into Debian's) lists no
// 10-bit format: a 10-bit source fails before any encode, rather than coming
// out in 8 bits.
TEST_F(RealStreams, TenBitSourceFailsWithAnEncoderThatHasNoTenBitFormat) {
  const fs::path source = put_clip(Clip::TEN_BIT_MP4, "ten_bit.mp4");
  const std::string before = read_bytes(source);
  const RunResult help = run_capture({"ffmpeg", "-hide_banner", "-h", "encoder=hevc_amf"});
  if (help.out.find("p010le") != std::string::npos) GTEST_SKIP() << "this ffmpeg's hevc_amf takes 10 bits";
  use_encoder("hevc_amf", /*delete_original=*/true);
  ASSERT_EQ(scan(), 1u);

  EXPECT_FALSE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::FAILED);
  EXPECT_EQ(file(0).error_message, "hevc_amf cannot encode 10-bit video");
  EXPECT_TRUE(logged("FAILED: ten_bit.mp4 - hevc_amf cannot encode 10-bit video"));
  EXPECT_FALSE(started_an_encoder());
  EXPECT_EQ(read_bytes(source), before);
  EXPECT_EQ(folder_names(), std::vector<std::string>{"ten_bit.mp4"});
}


struct RefusalCase {
  const char* name;
  Clip clip;
  const char* file;
  const char* mode;       // WRAP_FFMPEG_MODE
  std::string error;      // the error, or its beginning when `prefix`
  bool prefix;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusesASpoiltOutput : public RealStreams, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusesASpoiltOutput, KeepsTheSourceAndTheTemporaryOutput) {
#ifdef ZEPHRANE_WRAPPED_FFMPEG_DIR
  const RefusalCase& c = GetParam();
  const fs::path source = put_clip(c.clip, c.file);
  const std::string before = read_bytes(source);
  ASSERT_TRUE(testing::real_ffmpeg_path().has_value());
  const testing::WrappedFfmpeg wrapped(c.mode, dir_.path() / "calls.txt");
  use_encoder("libx265", /*delete_original=*/true);
  ASSERT_EQ(scan(), 1u);

  EXPECT_FALSE(convert(0));
  const FileInfo f = file(0);
  EXPECT_EQ(f.status, ConversionStatus::FAILED);
  if (c.prefix) {
    EXPECT_EQ(f.error_message.rfind(c.error, 0), 0u) << f.error_message;
  } else {
    EXPECT_EQ(f.error_message, c.error);
  }
  EXPECT_TRUE(logged("FAILED: " + std::string(c.file) + " - " + f.error_message));
  EXPECT_EQ(read_bytes(source), before);
  const std::string temp = path_to_utf8(fs::path(c.file).stem()) + ".tmp.mkv";
  std::vector<std::string> expected{c.file, temp};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_names(), expected);
  EXPECT_EQ(state->history.size(), 0u);
  if (std::string(c.mode).rfind("cut=", 0) == 0) {
    // The cut file's header still claims the whole length: only its packets
    // tell it is short.
    const std::optional<double> claimed = probe_format_duration(path_to_utf8(video(temp)));
    ASSERT_TRUE(claimed.has_value());
    EXPECT_GT(*claimed, 11.0);
  }
#else
  GTEST_SKIP() << "the spoiling ffmpeg is built only where the real one runs";
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Spoilers, RefusesASpoiltOutput,
    ::testing::Values(RefusalCase{"DroppedAudio", Clip::FILM_MKV, "film.mkv", "drop-map=0:2",
                                  "Output lacks 1 of 2 audio streams", false},
                      RefusalCase{"DroppedFont", Clip::FILM_MKV, "film.mkv", "drop-map=0:4",
                                  "Output lacks 1 of 1 attachment stream", false},
                      RefusalCase{"CutInTheMiddle", Clip::LONG_MP4, "long.mp4", "cut=70",
                                  "Output video stream 0 holds 00:00:0", true},
                      // The second audio track ends after one second; the
                      // video and the first audio track are whole.
                      RefusalCase{"AudioCut", Clip::FILM_MKV, "film.mkv", "cut-audio=1:1.5",
                                  "Output audio stream 2 holds 00:00:01 of 00:00:02", false},
                      // Bytes changed after the muxer wrote them: ffmpeg 5.1
                      // decodes such a file with status 0, and the flipped
                      // bits change pictures without a word from it.
                      RefusalCase{"ZeroedBlock", Clip::LONG_MP4, "long.mp4", "zero=50",
                                  "Output is damaged: the CRC-32 of the cluster at byte ", true},
                      RefusalCase{"FlippedBytes", Clip::LONG_MP4, "long.mp4", "flip=20",
                                  "Output is damaged: the CRC-32 of the ", true},
                      // A whole file but for one stretch of its middle.
                      RefusalCase{"ClusterCutOut", Clip::LONG_MP4, "long.mp4", "drop-cluster=1",
                                  "Output video stream 0 holds 00:00:0", true},
                      // One picture for each interlaced frame, not one for
                      // each field: the copy covers the same time with half
                      // its frames, which only their count tells.
                      RefusalCase{"DeinterlacedToTheFrameRate", Clip::INTERLACED_M2TS, "cam.m2ts",
                                  "swap=send_field>send_frame", "Output video stream 0 holds 25 packets, 50 expected",
                                  false},
                      // A moved H.265 stream that lost a packet here and
                      // there: each gap is shorter than a frame or two.
                      RefusalCase{"MovedWithPacketsDropped", Clip::HEVC_MP4, "hevc.mp4",
                                  "add=-bsf:0 noise=dropamount=4", "Output video stream 0 holds ", true}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Runs the real ffmpeg with `args` (after "-v error -y"); a failure is the
// test's.
void ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"});
  const RunResult run = run_capture(args);
  ASSERT_EQ(run.exit_code, 0) << run.error << run.err;
}

// `seconds` of a test picture at 25 frames a second and a tone, as H.264
// with B-frames (a key frame every `gop` frames) and `audio`, into `out`.
void record(const fs::path& out, const std::string& seconds, int gop, const std::string& audio,
            std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=" + seconds,
                                   "-f", "lavfi", "-i", "sine=frequency=440:duration=" + seconds,
                                   "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2",
                                   "-g", std::to_string(gop), "-c:a", audio};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(path_to_utf8(out));
  ffmpeg(args);
}

void join(const fs::path& out, const std::vector<fs::path>& parts) {
  std::string bytes;
  for (const fs::path& part : parts) bytes += read_bytes(part);
  std::ofstream(out, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::uint32_t big_endian(const std::string& d, std::size_t at);

// Where the first box named `name` lies between `begin` and `end` of the
// MP4 bytes `d`; npos when there is none.
std::size_t box(const std::string& d, std::size_t begin, std::size_t end, const char* name) {
  std::size_t at = begin;
  while (at + 8 <= end) {
    const std::uint32_t size = big_endian(d, at);
    if (size < 8) break;
    if (d.compare(at + 4, 4, name) == 0) return at;
    at += size;
  }
  return std::string::npos;
}

std::uint32_t big_endian(const std::string& d, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(d[at + i]);
  return value;
}

void put_big_endian(std::string& d, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) d[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
}

// Gives the first track of the 8 s MP4 `file`, as ffmpeg wrote it (its index
// at the end, one edit), an edit list of two stretches of its media: the
// first 2 s, then the last 4 s.
void play_two_stretches(const fs::path& file) {
  std::string d = read_bytes(file);
  const std::size_t moov = box(d, 0, d.size(), "moov");
  ASSERT_NE(moov, std::string::npos);
  const std::size_t mvhd = box(d, moov + 8, moov + big_endian(d, moov), "mvhd");
  const std::size_t trak = box(d, moov + 8, moov + big_endian(d, moov), "trak");
  ASSERT_NE(mvhd, std::string::npos);
  ASSERT_NE(trak, std::string::npos);
  const std::size_t trak_end = trak + big_endian(d, trak);
  const std::size_t edts = box(d, trak + 8, trak_end, "edts");
  const std::size_t mdia = box(d, trak + 8, trak_end, "mdia");
  ASSERT_NE(edts, std::string::npos);
  ASSERT_NE(mdia, std::string::npos);
  const std::size_t elst = box(d, edts + 8, edts + big_endian(d, edts), "elst");
  const std::size_t mdhd = box(d, mdia + 8, mdia + big_endian(d, mdia), "mdhd");
  ASSERT_NE(elst, std::string::npos);
  ASSERT_NE(mdhd, std::string::npos);
  ASSERT_EQ(d[elst + 8], 0) << "a version 0 edit list";
  const std::uint32_t movie_scale = big_endian(d, mvhd + 20);
  const std::uint32_t media_scale = big_endian(d, mdhd + 20);
  const std::uint32_t first_media_time = big_endian(d, elst + 20);  // where the one edit begins

  std::string edits(16, '\0');
  put_big_endian(edits, 0, 16 + 2 * 12);
  edits.replace(4, 4, "elst");
  put_big_endian(edits, 12, 2);
  for (const auto& [seconds, from] : {std::pair{2u, 0u}, std::pair{4u, 4u}}) {
    std::string entry(12, '\0');
    put_big_endian(entry, 0, seconds * movie_scale);
    put_big_endian(entry, 4, first_media_time + from * media_scale);
    put_big_endian(entry, 8, 0x00010000);  // at normal speed
    edits += entry;
  }
  const std::uint32_t old_size = big_endian(d, elst);
  const std::uint32_t growth = static_cast<std::uint32_t>(edits.size()) - old_size;
  d.replace(elst, old_size, edits);
  // The boxes around it grow with it; the index lies after the media, so
  // no offset into the media moves.
  for (const std::size_t parent : {moov, trak, edts}) put_big_endian(d, parent, big_endian(d, parent) + growth);
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(d.data(), static_cast<std::streamsize>(d.size()));
  // ffmpeg lists the pictures of the second stretch's first second that
  // precede its start (from the key frame they need on) as packets to discard.
  const RunResult flags = run_capture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "packet=flags", "-of", "csv=p=0", path_to_utf8(file)});
  ASSERT_EQ(flags.exit_code, 0) << flags.err;
  EXPECT_GE(std::count(flags.out.begin(), flags.out.end(), 'D'), 20) << "the edit list was not taken";
}

struct OddSource {
  const char* name;
  const char* file;
  // Makes the source `file` in `dir` (a scratch folder of the test's).
  void (*make)(const fs::path& dir, const fs::path& file);
};

void PrintTo(const OddSource& c, std::ostream* os) { *os << c.name; }

class ConvertsASoundOddSource : public RealStreams, public ::testing::WithParamInterface<OddSource> {};

// Sources whose timestamps do not say what they hold: each converts, passes
// the proof and goes.
TEST_P(ConvertsASoundOddSource, AndDeletesIt) {
  const OddSource& c = GetParam();
  const fs::path scratch = dir_.path() / "scratch";
  fs::create_directories(scratch);
  c.make(scratch, video(c.file));
  ASSERT_FALSE(HasFatalFailure());
  use_encoder("libx265", /*delete_original=*/true);
  ASSERT_EQ(scan(), 1u);

  EXPECT_TRUE(convert(0)) << file(0).error_message;
  EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED) << file(0).error_message;
  const std::string output = path_to_utf8(fs::path(c.file).stem()) + ".mkv";
  EXPECT_EQ(folder_names(), std::vector<std::string>{output});
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ConvertsASoundOddSource,
    ::testing::Values(
        // Cut without re-encoding: the edit list marks the key frame and
        // the pictures before the cut to discard; they decode only for the
        // ones after it.
        OddSource{"Mp4CutWithoutReencoding", "cut.mp4",
                  [](const fs::path& dir, const fs::path& file) {
                    record(dir / "whole.mp4", "8", 25, "aac");
                    ffmpeg({"-ss", "2.3", "-i", path_to_utf8(dir / "whole.mp4"), "-c", "copy", path_to_utf8(file)});
                  }},
        // An edit list that plays two stretches of the media, 6 s of 8.
        OddSource{"Mp4PlayingTwoStretches", "stretches.mp4",
                  [](const fs::path&, const fs::path& file) {
                    record(file, "8", 25, "aac");
                    play_two_stretches(file);
                  }},
        // A recording that begins in the middle of a group of pictures:
        // the pictures before the first key frame cannot be decoded.
        OddSource{"TsFromTheMiddleOfAGroupOfPictures", "middle.ts",
                  [](const fs::path& dir, const fs::path& file) {
                    record(dir / "whole.ts", "6", 50, "mp2");
                    const std::string bytes = read_bytes(dir / "whole.ts");
                    const std::size_t from = bytes.size() / 188 / 3 * 188;
                    std::ofstream(file, std::ios::binary)
                        .write(bytes.data() + from, static_cast<std::streamsize>(bytes.size() - from));
                  }},
        // Two recordings whose clocks are a minute apart, joined.
        OddSource{"TsJoinedWithAClockJump", "joined.ts",
                  [](const fs::path& dir, const fs::path& file) {
                    record(dir / "first.ts", "4", 50, "mp2");
                    record(dir / "second.ts", "3", 50, "mp2", {"-output_ts_offset", "70"});
                    join(file, {dir / "first.ts", dir / "second.ts"});
                  }},
        // A broadcast with 12 s missing: ffmpeg closes gaps of more than 10 s.
        OddSource{"TsWithAHole", "hole.ts",
                  [](const fs::path& dir, const fs::path& file) {
                    record(dir / "first.ts", "4", 50, "mp2");
                    record(dir / "second.ts", "3", 50, "mp2", {"-output_ts_offset", "16"});
                    join(file, {dir / "first.ts", dir / "second.ts"});
                  }}),
    [](const ::testing::TestParamInfo<OddSource>& info) { return std::string(info.param.name); });

// Two recordings joined end to end in one .flv: ffmpeg stops at the second
// one's header without a word, so an encode would hold only the first. The
// file fails before any encode and stays as it is.
TEST_F(RealStreams, ASourceFfmpegCannotReadToItsEndFailsBeforeTheEncode) {
  const fs::path scratch = dir_.path() / "scratch";
  fs::create_directories(scratch);
  record(scratch / "first.flv", "3", 25, "mp3", {"-ar", "44100"});
  record(scratch / "second.flv", "3", 25, "mp3", {"-ar", "44100"});
  join(video("joined.flv"), {scratch / "first.flv", scratch / "second.flv"});
  ASSERT_FALSE(HasFatalFailure());
  const std::string before = read_bytes(video("joined.flv"));
  use_encoder("libx265", /*delete_original=*/true);
  ASSERT_EQ(scan(), 1u);

  EXPECT_FALSE(convert(0));
  const FileInfo f = file(0);
  EXPECT_EQ(f.status, ConversionStatus::FAILED);
  EXPECT_EQ(f.error_message.rfind("Only ", 0), 0u) << f.error_message;
  const std::string tail = " KB of joined.flv can be read; the rest would be lost";
  ASSERT_GE(f.error_message.size(), tail.size());
  EXPECT_EQ(f.error_message.substr(f.error_message.size() - tail.size()), tail) << f.error_message;
  EXPECT_TRUE(logged("FAILED: joined.flv - " + f.error_message));
  EXPECT_FALSE(started_an_encoder());
  EXPECT_EQ(read_bytes(video("joined.flv")), before);
  EXPECT_EQ(folder_names(), std::vector<std::string>{"joined.flv"});
}

// ffprobe's value of `entry` ("stream=field_order") for the first video
// stream of `file`.
std::string video_entry(const fs::path& file, const std::string& entry) {
  const RunResult run = run_capture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", entry,
                                     "-of", "default=noprint_wrappers=1:nokey=1", path_to_utf8(file)});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return std::string(run.out.substr(0, run.out.find_first_of("\r\n")));
}

long long video_packets(const fs::path& file) {
  const RunResult run = run_capture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                                     "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0",
                                     path_to_utf8(file)});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return std::atoll(run.out.c_str());
}

// What ffmpeg's idet makes of the pictures of `file`, over several frames:
// {TFF, BFF, progressive, undetermined}.
std::array<int, 4> interlace_detection(const fs::path& file) {
  const RunResult run = run_capture({"ffmpeg", "-nostdin", "-hide_banner", "-i", path_to_utf8(file), "-map",
                                     "0:v:0", "-vf", "idet", "-f", "null", "-"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // ffmpeg 7.1 prints a first summary of nothing (from a graph it
  // configures before the frames come) and the real one after it.
  const std::size_t at = run.err.rfind("Multi frame detection:");
  std::array<int, 4> counts{-1, -1, -1, -1};
  if (at == std::string::npos) {
    ADD_FAILURE() << run.err;
    return counts;
  }
  const std::string line = run.err.substr(at, run.err.find('\n', at) - at);
  const char* labels[] = {"TFF:", "BFF:", "Progressive:", "Undetermined:"};
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const std::size_t label = line.find(labels[i]);
    if (label != std::string::npos) counts[i] = std::atoi(line.c_str() + label + std::strlen(labels[i]));
  }
  return counts;
}

// The size and MD5 of every packet of the first video stream of `file`, in
// order, as ffmpeg's framemd5 lists them for a copy: the packets themselves,
// whatever the container's clock.
std::vector<std::string> video_packet_hashes(const fs::path& file) {
  const RunResult run = run_capture({"ffmpeg", "-nostdin", "-v", "error", "-i", path_to_utf8(file), "-map",
                                     "0:v:0", "-c", "copy", "-f", "framemd5", "-"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> packets;
  std::string_view rest = run.out;
  while (!rest.empty()) {
    const std::size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    if (line.empty() || line[0] == '#') continue;
    // "0,  -1024,  0,  512,  2377, 7c8f...": the last two fields.
    std::size_t comma = line.rfind(',');
    if (comma == std::string_view::npos) continue;
    comma = line.rfind(',', comma - 1);
    packets.emplace_back(line.substr(comma + 1));
  }
  return packets;
}

struct InterlacedCase {
  const char* name;
  Clip clip;
  const char* file;
  std::string log;
  long long source_frames;
  long long copy_frames;  // one for each field of an interlaced frame
  bool combed;            // woven from fields of different moments
};

void PrintTo(const InterlacedCase& c, std::ostream* os) { *os << c.name; }

class DeinterlacesInterlacedVideo : public RealStreams, public ::testing::WithParamInterface<InterlacedCase> {};

// The copy of an interlaced source plays as smoothly as the original: a
// progressive picture for each field, tagged progressive, counted by the
// proof before the original goes. A stream that only says it is interlaced
// keeps its frames as they are.
TEST_P(DeinterlacesInterlacedVideo, ToProgressiveFramesAtTheFieldRateAndDeletesTheSource) {
  const InterlacedCase& c = GetParam();
  const fs::path source = put_clip(c.clip, c.file);
  ASSERT_FALSE(source.empty());
  ASSERT_EQ(video_packets(source), c.source_frames);
  const std::array<int, 4> before = interlace_detection(source);
  if (c.combed) {
    EXPECT_GT(before[0], 0) << "the source shows no combing to remove";
  }
  use_encoder("libx265", /*delete_original=*/true);
  ASSERT_EQ(scan(), 1u);

  EXPECT_TRUE(convert(0));
  ASSERT_EQ(file(0).status, ConversionStatus::COMPLETED) << file(0).error_message;
  EXPECT_TRUE(logged(c.log)) << ::testing::PrintToString(messages());
  EXPECT_NE(command().find(" -filter:0 bwdif=mode=send_field:parity=auto:deint=interlaced,setfield=prog"),
            std::string::npos)
      << command();
  const fs::path copy = video(path_to_utf8(fs::path(c.file).stem()) + ".mkv");
  EXPECT_EQ(folder_names(), std::vector<std::string>{path_to_utf8(copy.filename())});
  EXPECT_EQ(video_entry(copy, "stream=field_order"), "progressive");
  EXPECT_EQ(video_packets(copy), c.copy_frames);
  const std::array<int, 4> after = interlace_detection(copy);
  if (c.combed) {
    EXPECT_EQ(after[0], 0) << "frames detected top field first";
    EXPECT_EQ(after[1], 0) << "frames detected bottom field first";
    EXPECT_EQ(after[2], c.copy_frames) << "frames detected progressive";
  } else {
    // The frames passed as they were: idet, which judges the picture and
    // takes the fine lines of the test pattern for fields, sees in the copy
    // what it saw in the source (deinterlaced, it would see otherwise).
    EXPECT_EQ(after, before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, DeinterlacesInterlacedVideo,
    ::testing::Values(
        InterlacedCase{"H264MbaffM2ts", Clip::INTERLACED_M2TS, "cam.m2ts",
                       "Deinterlacing video stream 0 (h264) of cam.m2ts: 25 interlaced frames a second become 50 "
                       "progressive ones",
                       25, 50, true},
        InterlacedCase{"Mpeg2Ts", Clip::INTERLACED_MPEG2_TS, "rec.ts",
                       "Deinterlacing video stream 0 (mpeg2video) of rec.ts: 25 interlaced frames a second become 50 "
                       "progressive ones",
                       15, 30, true},
        // Its frames are progressive: the deinterlacer passes them as they
        // are.
        InterlacedCase{"ProgressiveH264WithAStrayInterlacedTag", Clip::STRAY_TAG_MKV, "stray.mkv",
                       "Deinterlacing video stream 0 (h264) of stray.mkv: 25 interlaced frames a second become 50 "
                       "progressive ones",
                       15, 15, false}),
    [](const ::testing::TestParamInfo<InterlacedCase>& info) { return std::string(info.param.name); });

// A progressive source is encoded as before, without the deinterlacer.
TEST_F(RealStreams, ProgressiveVideoIsNotDeinterlaced) {
  put_clip(Clip::H264_MP4, "a.mp4");
  use_encoder("libx265", /*delete_original=*/false);
  ASSERT_EQ(scan(), 1u);
  EXPECT_TRUE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED) << file(0).error_message;
  EXPECT_FALSE(logged_prefix("Deinterlacing"));
  EXPECT_EQ(command().find("bwdif"), std::string::npos) << command();
  EXPECT_EQ(video_packets(video("a.mkv")), 20);
}

struct MoveCase {
  const char* name;
  Clip clip;
  const char* file;
  const char* pix_fmt;
  const char* transfer;
  const char* master_display;
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class MovesH265IntoMatroska : public RealStreams, public ::testing::WithParamInterface<MoveCase> {};

// H.265 in another container takes seconds to move and loses nothing: the
// copy's packets are the original's, byte for byte, and the original goes
// however the two sizes compare.
TEST_P(MovesH265IntoMatroska, WithItsPacketsUnchangedAndDeletesTheSource) {
  const MoveCase& c = GetParam();
  const fs::path source = put_clip(c.clip, c.file);
  ASSERT_FALSE(source.empty());
  const std::vector<std::string> packets = video_packet_hashes(source);
  ASSERT_FALSE(packets.empty());
  use_encoder("libx265", /*delete_original=*/true);
  ASSERT_EQ(scan(), 1u);

  EXPECT_TRUE(convert(0));
  ASSERT_EQ(file(0).status, ConversionStatus::COMPLETED) << file(0).error_message;
  EXPECT_EQ(file(0).error_message, "") << "a moved copy keeps no original beside it";
  EXPECT_TRUE(logged("Moving the H.265 video of " + std::string(c.file) + " into Matroska without encoding it again"));
  EXPECT_NE(command().find(" -map 0:0 -c:0 copy "), std::string::npos) << command();
  EXPECT_EQ(command().find("libx265"), std::string::npos) << command();
  const fs::path copy = video(path_to_utf8(fs::path(c.file).stem()) + ".mkv");
  EXPECT_EQ(folder_names(), std::vector<std::string>{path_to_utf8(copy.filename())});
  EXPECT_EQ(video_packet_hashes(copy), packets);
  EXPECT_EQ(video_entry(copy, "stream=pix_fmt"), c.pix_fmt);
  EXPECT_EQ(video_entry(copy, "stream=color_transfer"), c.transfer);
  std::string error;
  const std::optional<HdrInfo> hdr = probe_first_frame(path_to_utf8(copy), 0, error);
  ASSERT_TRUE(hdr.has_value()) << error;
  EXPECT_EQ(hdr->master_display, c.master_display);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, MovesH265IntoMatroska,
    ::testing::Values(MoveCase{"HevcMp4", Clip::HEVC_MP4, "hevc.mp4", "yuv420p", "unknown", ""},
                      MoveCase{"TenBitHdr10Mov", Clip::HDR10_MOV, "clip.mov", "yuv420p10le", "smpte2084",
                               "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)"}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

// With "Re-encode existing H.265 files" on, H.265 is encoded as it always was;
// the dry run says which of the two a file would get.
TEST_F(RealStreams, H265IsEncodedAgainWhenReencodeIsOnAndTheDryRunSaysWhich) {
  put_clip(Clip::HEVC_MP4, "b.mp4");
  use_encoder("libx265", /*delete_original=*/false);
  ASSERT_EQ(scan(), 1u);
  state->settings.update([](ConversionSettings& s) { s.dry_run = true; });
  EXPECT_TRUE(convert(0));
  EXPECT_TRUE(logged("Moving the H.265 video of b.mp4 into Matroska without encoding it again"));
  EXPECT_TRUE(logged("DRY-RUN: b.mp4 -> b.mkv"));
  EXPECT_FALSE(started_an_encoder());

  state->controls.update([](ControlValues& v) { v.reencode_h265 = true; });
  state->settings.update([](ConversionSettings& s) { s.dry_run = false; });
  EXPECT_TRUE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED) << file(0).error_message;
  EXPECT_NE(command().find(" -c:0 libx265 "), std::string::npos) << command();
  const std::vector<std::string> lines = messages();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& m) { return m.rfind("Moving the H.265 video", 0) == 0; }),
            1)
      << "only the dry run moves it";
}

// H.265 that ffmpeg cannot copy into Matroska is encoded as before, and the
// log says why.
TEST_F(RealStreams, H265ThatFfmpegCannotMoveIsEncodedWithTheReason) {
#ifdef ZEPHRANE_WRAPPED_FFMPEG_DIR
  put_clip(Clip::HEVC_MP4, "b.mp4");
  ASSERT_TRUE(testing::real_ffmpeg_path().has_value());
  const testing::WrappedFfmpeg wrapped("refuse-copy", dir_.path() / "calls.txt");
  use_encoder("libx265", /*delete_original=*/true);
  ASSERT_EQ(scan(), 1u);

  EXPECT_TRUE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED) << file(0).error_message;
  EXPECT_EQ(file(0).error_message, "");
  // The failure as the encoder's end was read: at once, or later.
  const std::vector<std::string> lines = messages();
  const auto reason = std::find_if(lines.begin(), lines.end(), [](const std::string& m) {
    return m.rfind("Encoding the H.265 video of b.mp4 again: ffmpeg could not move it (FFmpeg ", 0) == 0;
  });
  ASSERT_NE(reason, lines.end()) << ::testing::PrintToString(lines);
  EXPECT_NE(reason->find("Could not write header (incorrect codec parameters ?)"), std::string::npos) << *reason;
  std::vector<std::string> encodes = wrapped.calls();
  std::erase_if(encodes, [](const std::string& call) { return call.find(" -progress ") == std::string::npos; });
  ASSERT_EQ(encodes.size(), 2u);
  EXPECT_NE(encodes[0].find(" -c:0 copy "), std::string::npos) << encodes[0];
  EXPECT_NE(command().find(" -c:0 libx265 "), std::string::npos) << command();
  EXPECT_EQ(folder_names(), std::vector<std::string>{"b.mkv"});
#else
  GTEST_SKIP() << "the spoiling ffmpeg is built only where the real one runs";
#endif
}

// A phone's H.265 held upright carries its turn in the container, which
// Matroska as ffmpeg 4.2 and 5.1 write it cannot hold: it is encoded, and
// the encode sets the pictures upright.
TEST_F(RealStreams, TurnedH265IsEncodedWithTheReason) {
  const fs::path plain = clip_path(Clip::HEVC_MP4);
  ASSERT_FALSE(plain.empty());
  // ffmpeg 7 takes the turn as an option of its input; earlier versions as
  // the stream's "rotate" tag.
  const std::string out = path_to_utf8(video("turned.mov"));
  RunResult made = run_capture({"ffmpeg", "-v", "error", "-y", "-display_rotation", "90", "-i", path_to_utf8(plain),
                                "-c", "copy", out});
  if (made.exit_code != 0) {
    made = run_capture({"ffmpeg", "-v", "error", "-y", "-i", path_to_utf8(plain), "-c", "copy", "-metadata:s:v:0",
                        "rotate=90", out});
  }
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::string rotation = video_entry(video("turned.mov"), "stream_side_data=rotation");
  ASSERT_TRUE(rotation == "90" || rotation == "-90") << rotation;
  use_encoder("libx265", /*delete_original=*/false);
  ASSERT_EQ(scan(), 1u);

  EXPECT_TRUE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED) << file(0).error_message;
  EXPECT_TRUE(logged("Encoding the H.265 video of turned.mov again: its pictures are stored turned by " + rotation +
                     " degrees, which the encode sets upright"))
      << ::testing::PrintToString(messages());
  EXPECT_NE(command().find(" -c:0 libx265 "), std::string::npos) << command();
}

// The fake ffmpeg and ffprobe, on stand-in files that describe their streams.
class FakeStreams : public StreamsTest {
 protected:
  void SetUp() override {
    StreamsTest::SetUp();
    use_fake_tools();
  }
  // A stand-in video a.mp4 with `lines` after its codec and duration.
  fs::path put_source(const std::string& lines) {
    return testing::write_fake_video(video("a.mp4"), "h264", "2.000000", lines);
  }
};

struct DynamicHdrCase {
  const char* name;
  const char* side_data;
  bool dry_run;
  std::string log;
};

void PrintTo(const DynamicHdrCase& c, std::ostream* os) { *os << c.name; }

class SkipsDynamicHdr : public FakeStreams, public ::testing::WithParamInterface<DynamicHdrCase> {};

TEST_P(SkipsDynamicHdr, UnderItsOwnMessageInADryRunToo) {
  const DynamicHdrCase& c = GetParam();
  const fs::path source = put_source(std::string("side_data=") + c.side_data);
  const std::string before = read_bytes(source);
  use_encoder("fake-quick", /*delete_original=*/true);
  state->settings.update([&](ConversionSettings& s) { s.dry_run = c.dry_run; });
  ASSERT_EQ(scan(), 1u);

  EXPECT_TRUE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::SKIPPED);
  EXPECT_TRUE(logged(c.log));
  EXPECT_FALSE(logged_prefix("DRY-RUN: "));
  EXPECT_FALSE(started_an_encoder());
  EXPECT_EQ(read_bytes(source), before);
  EXPECT_EQ(folder_names(), std::vector<std::string>{"a.mp4"});
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SkipsDynamicHdr,
    ::testing::Values(DynamicHdrCase{"DolbyVisionDryRun", "Dolby Vision RPU Data", true,
                                     "SKIPPED (Dolby Vision, would lose its dynamic metadata): a.mp4"},
                      DynamicHdrCase{"Hdr10PlusEncode", "HDR Dynamic Metadata SMPTE2094-40 (HDR10+)", false,
                                     "SKIPPED (HDR10+, would lose its dynamic metadata): a.mp4"}),
    [](const ::testing::TestParamInfo<DynamicHdrCase>& info) { return std::string(info.param.name); });

TEST_F(FakeStreams, MapsEveryStreamItKeepsAndLogsTheOnesItLeavesOut) {
  put_source(
      "stream=audio:aac\nstream=audio:ac3\nstream=subtitle:mov_text\nstream=data:bin_data\n"
      "stream=subtitle:dvb_teletext\nstream=attachment:ttf\nchapters=3");
  use_encoder("fake-quick", /*delete_original=*/true);
  ASSERT_EQ(scan(), 1u);

  EXPECT_TRUE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED) << file(0).error_message;
  EXPECT_TRUE(logged("Leaving out data stream 4 (bin_data) of a.mp4: Matroska cannot hold it"));
  EXPECT_TRUE(logged("Leaving out subtitle stream 5 (dvb_teletext) of a.mp4: Matroska cannot hold it"));
  const std::string out = path_to_utf8(video("a.tmp.mkv"));
  EXPECT_EQ(command(), "Command: ffmpeg -y -i " + file(0).path +
                           " -map 0:0 -c:0 fake-quick -preset:0 fast -rc:0 vbr_hq -cq:0 28 -disposition:0 default"
                           " -map 0:1 -c:1 copy -disposition:1 0 -map 0:2 -c:2 copy -disposition:2 0"
                           " -map 0:3 -c:3 srt -disposition:3 0 -map 0:6 -c:4 copy -disposition:4 0"
                           " -map_metadata 0 -map_chapters 0 -max_muxing_queue_size 4096 -progress pipe:1 -nostats " +
                           out);
  EXPECT_EQ(folder_names(), std::vector<std::string>{"a.mkv"});
  EXPECT_EQ(testing::fake_output_text(video("a.mkv")),
            "codec_name=hevc\nduration=2.000000\nstream=audio:aac\nstream=audio:ac3\nstream=subtitle:mov_text\n"
            "stream=attachment:ttf\nchapters=3\n");
}

// Each stream is measured against its own source stream: a video track that
// ends a second before the audio is no shortfall.
TEST_F(FakeStreams, VideoThatEndsBeforeTheAudioIsNoShortfall) {
  put_source("stream=audio:aac\nstream_end=0:1.000000");
  use_encoder("fake-quick", /*delete_original=*/true);
  ASSERT_EQ(scan(), 1u);
  EXPECT_TRUE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED) << file(0).error_message;
  EXPECT_EQ(folder_names(), std::vector<std::string>{"a.mkv"});
}

TEST_F(FakeStreams, TenBitSourceAsksForTheEncodersTenBitFormatOrFailsBeforeTheEncode) {
  const fs::path source = put_source("pix_fmt=yuv420p10le");
  const std::string before = read_bytes(source);
  ASSERT_EQ(scan(), 1u);

  use_encoder("fake-quick-8bit", /*delete_original=*/true);
  EXPECT_FALSE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::FAILED);
  EXPECT_EQ(file(0).error_message, "fake-quick-8bit cannot encode 10-bit video");
  EXPECT_TRUE(logged("FAILED: a.mp4 - fake-quick-8bit cannot encode 10-bit video"));
  EXPECT_FALSE(started_an_encoder());
  EXPECT_EQ(read_bytes(source), before);

  use_encoder("fake-quick", /*delete_original=*/true);
  EXPECT_TRUE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED) << file(0).error_message;
  EXPECT_NE(command().find(" -c:0 fake-quick -preset:0 fast -rc:0 vbr_hq -cq:0 28 -pix_fmt:0 p010le "),
            std::string::npos)
      << command();
  EXPECT_EQ(testing::fake_output_text(video("a.mkv")), "codec_name=hevc\nduration=2.000000\npix_fmt=p010le\n");
}

// The decode beside the encode proves nothing when it fails (a pipe cut, a
// read that met the writer at a bad moment): the finished file is decoded
// and has the last word.
TEST_F(FakeStreams, AFailedDecodeBesideTheEncodeLeavesTheWordToTheFinishedFile) {
  put_source("undecodable_while_written");
  use_encoder("fake-quick", /*delete_original=*/true);
  ASSERT_EQ(scan(), 1u);

  EXPECT_TRUE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED) << file(0).error_message;
  EXPECT_TRUE(logged("The decode of a.mp4 during its encode failed (fake: cannot decode from a pipe); the finished "
                     "file is decoded"))
      << ::testing::PrintToString(messages());
  EXPECT_EQ(folder_names(), std::vector<std::string>{"a.mkv"});
}

// A read of the source's packets that fails fails the file before its
// encode: what ffprobe cannot read, the encoder cannot either.
TEST_F(FakeStreams, ASourceWhosePacketsCannotAllBeReadFailsBeforeTheEncode) {
  const fs::path source = put_source("packets_fail=[mpegts @ 0x1] Connection timed out");
  const std::string before = read_bytes(source);
  use_encoder("fake-quick", /*delete_original=*/true);
  ASSERT_EQ(scan(), 1u);

  EXPECT_FALSE(convert(0));
  const std::string error =
      "Could not read the source whole: ffprobe exited with code 1: [mpegts @ 0x1] Connection timed out";
  EXPECT_EQ(file(0).status, ConversionStatus::FAILED);
  EXPECT_EQ(file(0).error_message, error);
  EXPECT_TRUE(logged("FAILED: a.mp4 - " + error));
  EXPECT_FALSE(started_an_encoder());
  EXPECT_EQ(read_bytes(source), before);
  EXPECT_EQ(folder_names(), std::vector<std::string>{"a.mp4"});
}

// With deletion off the original stays whatever the copy holds: the source
// is not read ahead of the encode.
TEST_F(FakeStreams, ASourceWhosePacketsCannotAllBeReadConvertsWhenTheOriginalStays) {
  put_source("packets_fail=[mpegts @ 0x1] Connection timed out");
  use_encoder("fake-quick", /*delete_original=*/false);
  ASSERT_EQ(scan(), 1u);
  EXPECT_TRUE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED) << file(0).error_message;
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"a.mkv", "a.mp4"}));
}

struct FakeRefusalCase {
  const char* name;
  std::string source_lines;
  std::string output_lines;  // the whole stand-in the encoder "writes"
  std::string error;
};

void PrintTo(const FakeRefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusesAnOutputThatFallsShort : public FakeStreams, public ::testing::WithParamInterface<FakeRefusalCase> {};

TEST_P(RefusesAnOutputThatFallsShort, KeepsTheSourceAndTheTemporaryOutput) {
  const FakeRefusalCase& c = GetParam();
  const fs::path source = put_source(c.source_lines);
  const std::string before = read_bytes(source);
  const fs::path output = dir_.write("meta/output.mkv", c.output_lines);
  use_encoder("fake-copy=" + path_to_utf8(output), /*delete_original=*/true);
  ASSERT_EQ(scan(), 1u);

  EXPECT_FALSE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::FAILED);
  EXPECT_EQ(file(0).error_message, c.error);
  EXPECT_TRUE(logged("FAILED: a.mp4 - " + c.error));
  EXPECT_EQ(read_bytes(source), before);
  EXPECT_EQ(testing::fake_output_text(video("a.tmp.mkv")), c.output_lines);
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"a.mp4", "a.tmp.mkv"}));
  EXPECT_EQ(state->history.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Shortfalls, RefusesAnOutputThatFallsShort,
    ::testing::Values(
        FakeRefusalCase{"AnAudioStream", "stream=audio:aac\nstream=audio:aac",
                        "codec_name=hevc\nduration=2.000000\nstream=audio:aac\n", "Output lacks 1 of 2 audio streams"},
        FakeRefusalCase{"TheSubtitles", "stream=subtitle:subrip\nstream=subtitle:ass",
                        "codec_name=hevc\nduration=2.000000\n", "Output lacks 2 of 2 subtitle streams"},
        FakeRefusalCase{"AnExtraVideoTrack", "", "codec_name=hevc\nduration=2.000000\nstream=video:png\n",
                        "Output has 2 video streams, 1 expected"},
        FakeRefusalCase{"NotHevc", "", "codec_name=h264\nduration=2.000000\n", "Output video is h264, not HEVC"},
        FakeRefusalCase{"EightBitsOfTen", "pix_fmt=yuv420p10le", "codec_name=hevc\nduration=2.000000\npix_fmt=nv12\n",
                        "Output video is 8-bit, 10-bit expected"},
        FakeRefusalCase{"TheChapters", "chapters=2", "codec_name=hevc\nduration=2.000000\n",
                        "Output lacks 2 of 2 chapters"},
        FakeRefusalCase{"TheEndOfAnAudioStream", "stream=audio:aac\nstream=audio:aac",
                        "codec_name=hevc\nduration=2.000000\nstream=audio:aac\nstream=audio:aac\nstream_end=2:1.5\n",
                        "Output audio stream 2 holds 00:00:01 of 00:00:02"},
        FakeRefusalCase{"TheContainersDuration", "", "codec_name=hevc\nduration=2.000000\nformat_duration=N/A\n",
                        "Output lacks its duration: the file was not finished"},
        // The decoder gave back a frame less than the packets it read, and
        // said nothing.
        FakeRefusalCase{"AFrameShortInTheDecode", "", "codec_name=hevc\nduration=2.000000\nframes_decoded=49\n",
                        "Output cannot be decoded: stream #0:0 decoded to 49 frames of 50 packets"},
        FakeRefusalCase{"TheOutputsPacketRead", "",
                        "codec_name=hevc\nduration=2.000000\npackets_fail=[matroska @ 0x1] Read error\n",
                        "Output cannot be read: ffprobe exited with code 1: [matroska @ 0x1] Read error"},
        FakeRefusalCase{"AnUndecodableVideo", "",
                        "codec_name=hevc\nduration=2.000000\n"
                        "undecodable=Error while decoding stream #0:0: Invalid data found when processing input\n",
                        "Output cannot be decoded: Error while decoding stream #0:0: Invalid data found when "
                        "processing input"}),
    [](const ::testing::TestParamInfo<FakeRefusalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zephrane
