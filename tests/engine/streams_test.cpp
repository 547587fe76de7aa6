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
#include <iomanip>
#include <sstream>
#include <string_view>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/output_check.h"
#include "engine_fixture.h"
#include "ffmpeg_tools/media_info.h"
#include "platform/paths.h"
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
  // Makes the source `name` in the videos folder with `make` (given a
  // scratch folder of its own) and converts it with libx265 and `audio`,
  // the original to go once its copy is proven.
  void make_and_convert(void (*make)(const fs::path& dir, const fs::path& file), const char* name,
                        const char* audio) {
    const fs::path scratch = dir_.path() / "scratch";
    fs::create_directories(scratch);
    make(scratch, video(name));
    ASSERT_FALSE(HasFatalFailure());
    use_encoder("libx265", /*delete_original=*/true);
    state->controls.update([&](ControlValues& v) { v.audio_codec = audio; });
    ASSERT_EQ(scan(), 1u);
    EXPECT_TRUE(convert(0)) << file(0).error_message << "\n" << ::testing::PrintToString(messages());
    EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED) << file(0).error_message;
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
                 {"Leaving out data stream 5 (text) of show.mp4: Matroska cannot hold it"}},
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
  const char* audio = "copy";  // the audio codec chosen
  // Makes the source `file` instead of `clip`, when set.
  void (*make)(const fs::path& file) = nullptr;
  std::string ends;  // how the error ends, where its counts depend on the version's encoders
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusesASpoiltOutput : public RealStreams, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusesASpoiltOutput, KeepsTheSourceAndTheTemporaryOutput) {
#ifdef ZEPHRANE_WRAPPED_FFMPEG_DIR
  const RefusalCase& c = GetParam();
  fs::path source;
  if (c.make) {
    source = video(c.file);
    c.make(source);
    ASSERT_FALSE(HasFatalFailure());
  } else {
    source = put_clip(c.clip, c.file);
  }
  const std::string before = read_bytes(source);
  ASSERT_TRUE(testing::real_ffmpeg_path().has_value());
  const testing::WrappedFfmpeg wrapped(c.mode, dir_.path() / "calls.txt");
  use_encoder("libx265", /*delete_original=*/true);
  state->controls.update([&](ControlValues& v) { v.audio_codec = c.audio; });
  ASSERT_EQ(scan(), 1u);

  EXPECT_FALSE(convert(0));
  const FileInfo f = file(0);
  EXPECT_EQ(f.status, ConversionStatus::FAILED);
  if (c.prefix) {
    EXPECT_EQ(f.error_message.rfind(c.error, 0), 0u) << f.error_message;
    EXPECT_TRUE(f.error_message.ends_with(c.ends)) << f.error_message;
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

// Three pictures of 10 s each (a slideshow), no sound, as H.264 in .mp4.
void make_slideshow(const fs::path& file) {
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=0.1:duration=30", "-c:v", "libx264", "-preset",
          "ultrafast", path_to_utf8(file)});
}

// 12 s at 5 pictures a second, then 2 s at 50 (a screen or phone recording
// whose rate rises late), H.264 without B-frames into `file`: 160 pictures.
void record_rising_rate(const fs::path& file) {
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=5:duration=12", "-f", "lavfi", "-i",
          "testsrc2=size=64x64:rate=50:duration=2", "-filter_complex", "[0:v][1:v]concat=n=2:v=1:a=0",
          "-enc_time_base:v", "1:1000", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", path_to_utf8(file)});
}

// Two seconds of a test picture titled "Café | Film", into `file`.
void make_titled(const fs::path& file) {
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=2", "-c:v", "libx264", "-preset", "ultrafast",
          "-metadata", "title=Caf\xc3\xa9 | Film", path_to_utf8(file)});
}

// Two seconds of a test picture with stereo AAC sound, into `file`.
void make_stereo(const fs::path& file) {
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=2", "-f", "lavfi", "-i",
          "sine=frequency=440:duration=2", "-ac", "2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
          path_to_utf8(file)});
}

// Sound in 6.0 (a back centre where 5.1 has its LFE), a tone of its own in
// each channel, as PCM in a .mov, which names the layout.
void make_six_point_zero(const fs::path& file) {
  std::string graph;
  for (int i = 1; i <= 6; ++i) {
    graph += "sine=frequency=" + std::to_string(200 + 150 * i) + ":duration=2[s" + std::to_string(i) + "];";
  }
  graph += "[s1][s2][s3][s4][s5][s6]join=inputs=6:channel_layout=6.0[sound]";
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=2", "-filter_complex", graph, "-map", "0:v",
          "-map", "[sound]", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "pcm_s16le", path_to_utf8(file)});
}

// The "frames" (each decoded) or "packets" of the first video stream of
// `file`, as ffprobe counts them.
long long video_count(const fs::path& file, const std::string& kind) {
  const RunResult run = run_capture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_" + kind,
                                     "-show_entries", "stream=nb_read_" + kind, "-of", "csv=p=0",
                                     path_to_utf8(file)});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return std::atoll(run.out.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Spoilers, RefusesASpoiltOutput,
    ::testing::Values(RefusalCase{"DroppedAudio", Clip::FILM_MKV, "film.mkv", "drop-map=0:2",
                                  "Output lacks 1 of 2 audio streams", false},
                      RefusalCase{"DroppedFont", Clip::FILM_MKV, "film.mkv", "drop-map=0:4",
                                  "Output lacks 1 of 1 attachment stream", false},
                      RefusalCase{"CutInTheMiddle", Clip::LONG_MP4, "long.mp4", "cut=70",
                                  "Output video stream 0 holds ", true},
                      // The second audio track ends after one second; the
                      // video and the first audio track are whole.
                      RefusalCase{"AudioCut", Clip::FILM_MKV, "film.mkv", "cut-audio=1:1.5",
                                  "Output audio stream 2 holds ", true, "copy", nullptr, " packets (1.5 of 2.0 s)"},
                      // Bytes changed after the muxer wrote them: ffmpeg 5.1
                      // decodes such a file with status 0, and the flipped
                      // bits change pictures without a word from it.
                      RefusalCase{"ZeroedBlock", Clip::LONG_MP4, "long.mp4", "zero=50",
                                  "Output is damaged: the CRC-32 of the cluster at byte ", true},
                      RefusalCase{"FlippedBytes", Clip::LONG_MP4, "long.mp4", "flip=20",
                                  "Output is damaged: the CRC-32 of the ", true},
                      // A whole file but for one stretch of its middle.
                      RefusalCase{"ClusterCutOut", Clip::LONG_MP4, "long.mp4", "drop-cluster=1",
                                  "Output video stream 0 holds ", true},
                      // Every other packet of an audio track gone, the
                      // clock without a jump: only the count tells, for
                      // copied audio and for audio encoded (whose decode
                      // checks the copy only against itself).
                      RefusalCase{"EveryOtherAudioPacketCopied", Clip::FILM_MKV, "film.mkv", "drop-packets=2",
                                  "Output audio stream 1 holds ", true, "copy", nullptr, " packets (1.0 of 2.0 s)"},
                      RefusalCase{"EveryOtherAudioPacketEncoded", Clip::FILM_MKV, "film.mkv", "drop-packets=2",
                                  "Output audio stream 1 holds ", true, "aac", nullptr, " packets (1.0 of 2.0 s)"},
                      // A copy cut to its first 3 s, of a source whose
                      // pictures each last 10 s.
                      RefusalCase{"SlideshowCut", Clip::LONG_MP4, "slides.mp4", "stop-at=3",
                                  "FFmpeg encoded 1 of the 3 pictures it decoded of stream 0 of slides.mp4", false,
                                  "copy", make_slideshow},
                      // ffmpeg told to begin 4 s in: it reads less of the
                      // source than the source holds.
                      RefusalCase{"SourceReadFromTheMiddle", Clip::LONG_MP4, "long.mp4", "seek=4",
                                  "FFmpeg encoded ", true, "copy", nullptr, " pictures it decoded of stream 0 of long.mp4"},
                      // A cluster whose CRC-32 lost its ID, and a bit of its
                      // last block changed, would go unchecked.
                      RefusalCase{"ClusterWithoutItsCrc", Clip::LONG_MP4, "long.mp4", "crc-id=1",
                                  "Output is damaged: the cluster at byte ", true},
                      // One picture for each interlaced frame, not one for
                      // each field: the copy covers the same time with half
                      // its frames, which only their count tells.
                      RefusalCase{"DeinterlacedToTheFrameRate", Clip::INTERLACED_M2TS, "cam.m2ts",
                                  "swap=send_field>send_frame", "Output video stream 0 holds 25 packets, 50 expected",
                                  false},
                      // A moved H.265 stream that lost a packet here and
                      // there: each gap is shorter than a frame or two.
                      RefusalCase{"MovedWithPacketsDropped", Clip::HEVC_MP4, "hevc.mp4",
                                  "add=-bsf:0 noise=dropamount=4", "FFmpeg wrote ", true},
                      // Copied packets whose bytes changed on the way, every
                      // 16th from the 12th, their number and sizes kept:
                      // only their contents tell.
                      RefusalCase{"CopiedAudioPacketsChanged", Clip::FILM_MKV, "film.mkv",
                                  "add=-bsf:a noise=amount=if(eq(mod(n\\,16)\\,11)\\,8\\,0)",
                                  "Output audio stream 1: 5 of 88 packets differ from the original's, the first at "
                                  "packet 12",
                                  false},
                      // Nearly every packet changed (ffmpeg 7.1's noise
                      // misses one), the first too: no header taken off, as
                      // an AAC copy out of MPEG-TS has.
                      RefusalCase{"EveryCopiedAudioPacketChanged", Clip::FILM_MKV, "film.mkv",
                                  "add=-bsf:a noise=amount=8", "Output audio stream 1: ", true, "copy", nullptr,
                                  " of 88 packets differ from the original's, the first at packet 1"},
                      RefusalCase{"MovedVideoPacketsChanged", Clip::HEVC_MP4, "hevc.mp4",
                                  "add=-bsf:0 noise=amount=if(eq(n\\,12)\\,2\\,0)",
                                  "Output video stream 0: packet 13 of 20 differs from the original's", false},
                      // A constant frame rate forced on the copy, its
                      // encoder's clock back at one step a frame: ffmpeg
                      // drops about every other picture of 10 a second, and
                      // says so. (-r alone no longer drops one: 5.1 keeps
                      // every picture at its own time, 7.1 refuses -r with
                      // pictures passed through.)
                      RefusalCase{"FrameRateHalved", Clip::LONG_MP4, "long.mp4",
                                  "add=-vsync cfr -r:0 5 -enc_time_base:0 0",
                                  "FFmpeg encoded ", true, "copy", nullptr, " dropped, 0 doubled)"},
                      // A constant rate forced on a source whose rate rises:
                      // pictures doubled in its slow part hide none of those
                      // dropped in its fast part. (-fps_mode is ffmpeg 5.1's.)
                      RefusalCase{"ConstantRateForcedOnARisingRate", Clip::LONG_MP4, "rising.mkv",
                                  "add=-fps_mode:0 cfr -r:0 10 -enc_time_base:0 0", "FFmpeg encoded ", true, "copy",
                                  record_rising_rate, " doubled)"},
                      // What each stream is and how it is labelled, every
                      // packet and frame accounted for: a track's language,
                      // two tracks' labels swapped, a title, a flag moved or
                      // added.
                      RefusalCase{"LanguageChanged", Clip::FILM_MKV, "film.mkv", "add=-metadata:s:a:0 language=fre",
                                  "Output audio stream 1 is labelled fre, the original's eng", false},
                      RefusalCase{"LanguagesSwapped", Clip::FILM_MKV, "film.mkv",
                                  "add=-metadata:s:a:0 language=fre -metadata:s:a:1 language=eng",
                                  "Output audio stream 1 is labelled fre, the original's eng", false},
                      RefusalCase{"TrackTitleChanged", Clip::FILM_MKV, "film.mkv", "add=-metadata:s:a:1 title=Talk",
                                  "Output audio stream 2 is titled \"Talk\", the original's \"Commentary\"", false},
                      RefusalCase{"TrackTitleRemoved", Clip::FILM_MKV, "film.mkv", "add=-metadata:s:a:1 title=",
                                  "Output audio stream 2 is titled \"\", the original's \"Commentary\"", false},
                      RefusalCase{"DefaultFlagMoved", Clip::FILM_MKV, "film.mkv",
                                  "add=-disposition:a:0 0 -disposition:a:1 default",
                                  "Output audio stream 1 lacks the original's default flag", false},
                      RefusalCase{"ForcedFlagAdded", Clip::FILM_MKV, "film.mkv", "add=-disposition:a:1 forced",
                                  "Output audio stream 2 has a forced flag the original lacks", false},
                      RefusalCase{"ForcedFlagLost", Clip::FILM_MKV, "film.mkv", "add=-disposition:s:0 0",
                                  "Output subtitle stream 3 lacks the original's forced flag", false},
                      // The copy's own title and its chapters'.
                      RefusalCase{"TitleRemoved", Clip::FILM_MKV, "titled.mkv", "add=-metadata title=",
                                  "Output's title is \"\", the original's \"Caf\xc3\xa9 | Film\"", false, "copy",
                                  make_titled},
                      RefusalCase{"TitleChanged", Clip::FILM_MKV, "film.mkv", "add=-metadata title=Film",
                                  "Output's title is \"Film\", the original's \"\"", false},
                      RefusalCase{"ChapterRenamed", Clip::FILM_MKV, "film.mkv", "add=-metadata:c:1 title=Tw",
                                  "Output chapter 2 is titled \"Tw\", the original's \"Two\"", false},
                      // The pictures scaled or their shape changed.
                      RefusalCase{"VideoScaled", Clip::FILM_MKV, "film.mkv", "add=-s:v:0 96x72",
                                  "Output video stream 0 is 96x72, the original's 64x64", false},
                      RefusalCase{"PixelShapeChanged", Clip::FILM_MKV, "film.mkv", "add=-aspect:v:0 16:9",
                                  "Output video stream 0 has a sample aspect ratio of 16:9, the original's 1:1", false},
                      // Sound encoded to fewer channels or another rate.
                      RefusalCase{"MixedDown", Clip::FILM_MKV, "stereo.mp4", "add=-ac:a:0 1",
                                  "Output audio stream 1 has 1 channel, the original's 2", false, "aac", make_stereo},
                      RefusalCase{"Resampled", Clip::FILM_MKV, "film.mkv", "add=-ar:a:1 8000",
                                  "Output audio stream 2 is at 8000 Hz, the original's 44100 Hz", false, "aac"},
                      // Opus in Matroska reads back at 48 kHz whatever
                      // it was encoded at: its samples tell.
                      RefusalCase{"OpusResampled", Clip::FILM_MKV, "film.mkv", "add=-ar:a:1 24000",
                                  "FFmpeg encoded ", true, "opus", nullptr, " it decoded of stream 2 of film.mkv"},
                      // No spoiling: sound in a layout the copy cannot state, copied
                      // (Matroska states none for PCM) or encoded to AAC (which
                      // has no 6.0 of its own), would be played as 5.1.
                      RefusalCase{"LayoutLostInACopy", Clip::FILM_MKV, "six.mov", "none",
                                  "Output audio stream 1 states no channel layout, the original's 6.0", false, "copy",
                                  make_six_point_zero},
                      RefusalCase{"LayoutLostInAnEncode", Clip::FILM_MKV, "six.mov", "none",
                                  "Output audio stream 1 states no channel layout, the original's 6.0", false, "aac",
                                  make_six_point_zero},
                      // Copied SubRip written as ASS.
                      RefusalCase{"SubtitleTurnedIntoAss", Clip::FILM_MKV, "film.mkv", "add=-c:s:0 ass",
                                  "Output subtitle stream 3 is ass, the original's subrip", false}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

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

struct TrackEdits {
  std::size_t edts = 0;
  std::size_t elst = 0;
  std::uint32_t media_scale = 0;
};

// Where the edit list (of version 0) of the track at `trak` of the MP4
// bytes `d` lies, and its media's time scale.
void track_edits(const std::string& d, std::size_t trak, TrackEdits& out) {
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
  out = {edts, elst, big_endian(d, mdhd + 20)};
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
  TrackEdits track;
  track_edits(d, trak, track);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const std::size_t edts = track.edts;
  const std::size_t elst = track.elst;
  const std::uint32_t movie_scale = big_endian(d, mvhd + 20);
  const std::uint32_t media_scale = track.media_scale;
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

// 12 s of MPEG-2 video with the `tracks` audio inputs `audio` (each with
// its "-itsoffset" where it starts late): a broadcast whose audio comes past
// what ffprobe looks at by default.
void record_late_audio(const fs::path& file, int tracks, const std::vector<std::string>& audio) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=12"};
  args.insert(args.end(), audio.begin(), audio.end());
  args.insert(args.end(), {"-map", "0"});
  for (int n = 1; n <= tracks; ++n) args.insert(args.end(), {"-map", std::to_string(n)});
  args.insert(args.end(), {"-c:v", "mpeg2video", "-c:a", "mp2", path_to_utf8(file)});
  ffmpeg(args);
}

std::uint32_t crc32_of(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

// What a tag editor does to a Matroska file when it adds a font: the
// attachments go after the clusters and the cues, a Void element keeps
// their old place, and the seek head points to where they are now (its
// CRC-32 made again). ffmpeg wrote `file` with its attachments before the
// clusters and its segment's size in 8 bytes.
void move_attachments_to_the_end(const fs::path& file) {
  std::string d = read_bytes(file);
  const std::size_t segment = d.find("\x18\x53\x80\x67");
  ASSERT_NE(segment, std::string::npos);
  ASSERT_EQ(static_cast<std::uint8_t>(d[segment + 4]), 0x01) << "a segment size of 8 bytes";
  const std::size_t data = segment + 12;
  const auto read_size = [&d](std::size_t at, std::size_t length) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < length; ++i) value = value << 8 | static_cast<std::uint8_t>(d[at + i]);
    return value;
  };
  ASSERT_EQ(data + read_size(segment + 5, 7), d.size()) << "the segment is not last";
  // The seek head's entry: SeekID 0x1941A469, then its SeekPosition.
  const std::size_t entry = d.find("\x53\xAB\x84\x19\x41\xA4\x69\x53\xAC", data);
  ASSERT_NE(entry, std::string::npos);
  const std::size_t position_bytes = static_cast<std::uint8_t>(d[entry + 9]) & 0x7F;
  const std::size_t attachments = data + static_cast<std::size_t>(read_size(entry + 10, position_bytes));
  ASSERT_EQ(d.compare(attachments, 4, "\x19\x41\xA4\x69"), 0);
  const std::uint8_t first = static_cast<std::uint8_t>(d[attachments + 4]);
  std::size_t length_bytes = 1;
  while (length_bytes < 8 && !(first & (0x80 >> (length_bytes - 1)))) ++length_bytes;
  // The size less the bit that marks its length.
  const std::uint64_t marker = std::uint64_t{0x80u >> (length_bytes - 1)} << (8 * (length_bytes - 1));
  const std::uint64_t content = read_size(attachments + 4, length_bytes) & ~marker;
  const std::size_t total = 4 + length_bytes + static_cast<std::size_t>(content);
  const std::string moved = d.substr(attachments, total);
  // A Void element of the same length, its size in 8 bytes.
  std::string filler(total, '\0');
  filler[0] = '\xEC';
  filler[1] = '\x01';
  for (std::size_t i = 0; i < 7; ++i) filler[2 + i] = static_cast<char>((total - 9) >> (8 * (6 - i)));
  d.replace(attachments, total, filler);
  const std::size_t new_position = d.size() - data;
  d += moved;
  const std::uint64_t segment_size = d.size() - data;
  for (std::size_t i = 0; i < 7; ++i) d[segment + 5 + i] = static_cast<char>(segment_size >> (8 * (6 - i)));
  ASSERT_LT(new_position, std::uint64_t{1} << (8 * position_bytes)) << "the new place fits its field";
  for (std::size_t i = 0; i < position_bytes; ++i) {
    d[entry + 10 + i] = static_cast<char>(new_position >> (8 * (position_bytes - 1 - i)));
  }
  // The seek head opens the segment with its CRC-32 element (0xBF, 4 bytes).
  ASSERT_EQ(d.compare(data, 4, "\x11\x4D\x9B\x74"), 0);
  ASSERT_EQ(static_cast<std::uint8_t>(d[data + 4]) & 0x80, 0x80) << "a seek head size of one byte";
  const std::size_t head_end = data + 5 + (static_cast<std::uint8_t>(d[data + 4]) & 0x7F);
  ASSERT_EQ(d.compare(data + 5, 2, "\xBF\x84"), 0);
  const std::uint32_t crc = crc32_of(std::string_view(d).substr(data + 11, head_end - (data + 11)));
  for (std::size_t i = 0; i < 4; ++i) d[data + 7 + i] = static_cast<char>(crc >> (8 * i));
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(d.data(), static_cast<std::streamsize>(d.size()));
  // ffmpeg finds the font where the seek head points, so the copy holds it.
  const RunResult streams = run_capture({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of",
                                         "csv=p=0", path_to_utf8(file)});
  ASSERT_NE(streams.out.find("attachment"), std::string::npos) << streams.out << streams.err;
}

// An EBML element of `id` whose size takes 8 bytes.
std::string ebml_element(std::uint32_t id, const std::string& data) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if ((id >> shift) != 0) out += static_cast<char>((id >> shift) & 0xFF);
  }
  out += '\x01';
  for (int i = 6; i >= 0; --i) out += static_cast<char>((data.size() >> (8 * i)) & 0xFF);
  return out + data;
}

// Writes `element` into the start of the largest Void element before the
// first cluster of the Matroska `file`, the rest of the Void after it, as a
// tag editor does: nothing moves. ffmpeg leaves such a Void where it
// reserves room for the index ("-reserve_index_space").
void plant_in_void(const fs::path& file, const std::string& element) {
  std::string d = read_bytes(file);
  const auto byte = [&d](std::size_t at) { return static_cast<std::uint8_t>(d[at]); };
  const auto length_of = [](std::uint8_t first) {
    std::size_t length = 1;
    while (length < 8 && !(first & (0x80 >> (length - 1)))) ++length;
    return length;
  };
  // Where the element at `at` ends.
  const auto end_of = [&](std::size_t at) {
    const std::size_t id_length = length_of(byte(at));
    const std::size_t size_length = length_of(byte(at + id_length));
    std::uint64_t size = byte(at + id_length) & (0xFF >> size_length);
    for (std::size_t i = 1; i < size_length; ++i) size = size << 8 | byte(at + id_length + i);
    return at + id_length + size_length + static_cast<std::size_t>(size);
  };
  const std::size_t segment = d.find("\x18\x53\x80\x67");
  ASSERT_NE(segment, std::string::npos);
  std::size_t at = segment + 4 + length_of(byte(segment + 4));
  std::size_t best = 0;
  std::size_t best_end = 0;
  while (at < d.size() && d.compare(at, 4, "\x1F\x43\xB6\x75") != 0) {
    const std::size_t end = end_of(at);
    if (byte(at) == 0xEC && end - at > best_end - best) {
      best = at;
      best_end = end;
    }
    at = end;
  }
  ASSERT_GE(best_end - best, element.size() + 9) << "a Void large enough before the first cluster";
  const std::size_t rest = best_end - best - element.size();
  d.replace(best, element.size(), element);
  d.replace(best + element.size(), rest, ebml_element(0xEC, std::string(rest - 9, '\0')));
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(d.data(), static_cast<std::streamsize>(d.size()));
}

// 2 s of video and sound in .mkv, written with a Void before its clusters,
// with `element` planted in that Void.
void mkv_with(const fs::path& file, const std::string& element) {
  record(file, "2", 25, "aac", {"-reserve_index_space", "4000"});
  plant_in_void(file, element);
}

std::string chapter_atom(std::uint8_t uid, std::uint8_t start_s, std::uint8_t end_s, const char* title,
                         const std::string& inner = "") {
  const auto ns = [](std::uint8_t seconds) {
    std::string value(8, '\0');
    const std::uint64_t n = std::uint64_t{seconds} * 1000000000u;
    for (int i = 0; i < 8; ++i) value[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * (7 - i))) & 0xFF);
    return value;
  };
  return ebml_element(0xB6, ebml_element(0x73C4, std::string(1, static_cast<char>(uid))) + ebml_element(0x91, ns(start_s)) +
                                ebml_element(0x92, ns(end_s)) +
                                ebml_element(0x80, ebml_element(0x85, title) + ebml_element(0x437C, "eng")) + inner);
}

// Two chapters, the second with the flag element `flag`, which ffmpeg
// lists as any chapter.
void mkv_with_flagged_chapter(const fs::path& file, const std::string& flag) {
  mkv_with(file, ebml_element(0x1043A770, ebml_element(0x45B9, chapter_atom(1, 0, 1, "Film") +
                                                                   chapter_atom(2, 1, 2, "Outtakes", flag))));
  ASSERT_EQ(describe(file)["chapters"].size(), 2u) << "ffmpeg lists both chapters";
}

// Writes `chunks` (a LIST, say) into the start of the JUNK chunk before
// the media list of the AVI `file`, a shorter JUNK after it: ffmpeg leaves
// 1016 bytes of JUNK there for tags added later, and nothing moves.
void plant_in_junk(const fs::path& file, const std::string& chunks) {
  std::string d = read_bytes(file);
  const auto little = [&d](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 4; i > 0; --i) value = value << 8 | static_cast<std::uint8_t>(d[at + i - 1]);
    return value;
  };
  const std::size_t movi = d.find("movi");
  const std::size_t junk = d.rfind("JUNK", movi);
  ASSERT_NE(junk, std::string::npos);
  const std::size_t total = 8 + little(junk + 4);
  ASSERT_EQ(chunks.size() % 2, 0u);
  ASSERT_GE(total, chunks.size() + 8) << "the JUNK holds them";
  const std::size_t rest = total - chunks.size() - 8;
  std::string filler = "JUNK" + std::string(4, '\0') + std::string(rest, '\0');
  for (std::size_t i = 0; i < 4; ++i) filler[4 + i] = static_cast<char>((rest >> (8 * i)) & 0xFF);
  d.replace(junk, total, chunks + filler);
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(d.data(), static_cast<std::streamsize>(d.size()));
}

std::string riff_chunk(const char* id, const std::string& data) {
  std::string out = id + std::string(4, '\0') + data;
  for (std::size_t i = 0; i < 4; ++i) out[4 + i] = static_cast<char>((data.size() >> (8 * i)) & 0xFF);
  if (data.size() % 2 != 0) out += '\0';
  return out;
}

// A Nikon camera's list: its tags (the maker, the model), and a thumbnail
// where `thumbnail`.
std::string nikon_list(bool thumbnail) {
  const auto tag = [](std::uint8_t id, const std::string& text) {
    return std::string{static_cast<char>(id), '\0', static_cast<char>(text.size() + 1), '\0'} + text + '\0';
  };
  std::string list = "ncdt" + riff_chunk("nctg", tag(3, "NIKON") + tag(4, "COOLPIX P7000"));
  if (thumbnail) list += riff_chunk("ncth", "\xFF\xD8\xFF\xE0" + std::string(600, 't') + "\xFF\xD9");
  return riff_chunk("LIST", list);
}

// Each track's one edit of the MP4 `file` (as ffmpeg wrote it: its index
// after the media) begins `seconds` later in its media and lasts as much
// less: what an editor's trim without encoding leaves.
void hide_first_seconds(const fs::path& file, std::uint32_t seconds) {
  std::string d = read_bytes(file);
  const std::size_t moov = box(d, 0, d.size(), "moov");
  ASSERT_NE(moov, std::string::npos);
  const std::size_t moov_end = moov + big_endian(d, moov);
  const std::size_t mvhd = box(d, moov + 8, moov_end, "mvhd");
  ASSERT_NE(mvhd, std::string::npos);
  const std::uint32_t movie_scale = big_endian(d, mvhd + 20);
  int edited = 0;
  for (std::size_t trak = box(d, moov + 8, moov_end, "trak"); trak != std::string::npos;
       trak = box(d, trak + big_endian(d, trak), moov_end, "trak")) {
    TrackEdits track;
    track_edits(d, trak, track);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const std::size_t elst = track.elst;
    ASSERT_EQ(big_endian(d, elst + 12), 1u) << "one edit";
    const std::uint32_t media_scale = track.media_scale;
    put_big_endian(d, elst + 16, big_endian(d, elst + 16) - seconds * movie_scale);
    put_big_endian(d, elst + 20, big_endian(d, elst + 20) + seconds * media_scale);
    ++edited;
  }
  ASSERT_EQ(edited, 2);
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(d.data(), static_cast<std::streamsize>(d.size()));
}

// The display matrix of the video track of the MP4 `file` (its tkhd of
// version 0, as ffmpeg writes it) flips the pictures upside down: a
// rotation of 0 to ffprobe.
void flip_upside_down(const fs::path& file) {
  std::string d = read_bytes(file);
  const std::size_t moov = box(d, 0, d.size(), "moov");
  ASSERT_NE(moov, std::string::npos);
  const std::size_t moov_end = moov + big_endian(d, moov);
  bool flipped = false;
  for (std::size_t trak = box(d, moov + 8, moov_end, "trak"); trak != std::string::npos && !flipped;
       trak = box(d, trak + big_endian(d, trak), moov_end, "trak")) {
    const std::size_t tkhd = box(d, trak + 8, trak + big_endian(d, trak), "tkhd");
    ASSERT_NE(tkhd, std::string::npos);
    ASSERT_EQ(d[tkhd + 8], 0) << "a version 0 track header";
    const std::size_t matrix = tkhd + 48;
    const std::uint32_t height = big_endian(d, matrix + 40);
    if (height == 0) continue;  // the sound's
    put_big_endian(d, matrix + 16, 0xFFFF0000u);  // d = -1
    put_big_endian(d, matrix + 28, height);       // moved down by the height
    flipped = true;
  }
  ASSERT_TRUE(flipped);
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(d.data(), static_cast<std::streamsize>(d.size()));
}

// The H.264 stream `annexb` (start codes, no access unit delimiters) with
// an ATSC A/53 SEI before each picture's slice, as a US broadcast carries
// its EIA-608 captions: a caption control pair "resume caption loading"
// in each.
std::string with_closed_captions(const std::string& annexb) {
  const std::string sei("\x00\x00\x00\x01\x06\x04\x0E\xB5\x00\x31GA94\x03\x41\xFF\xFC\x94\x20\xFF\x80", 22);
  std::string out;
  std::size_t at = annexb.find(std::string("\x00\x00\x01", 3));
  while (at != std::string::npos) {
    const std::size_t begin = at > 0 && annexb[at - 1] == '\0' ? at - 1 : at;
    const std::size_t next = annexb.find(std::string("\x00\x00\x01", 3), at + 3);
    const std::size_t end = next == std::string::npos ? annexb.size() : (annexb[next - 1] == '\0' ? next - 1 : next);
    const int type = static_cast<std::uint8_t>(annexb[at + 3]) & 0x1F;
    if (type == 1 || type == 5) out += sei;
    out += annexb.substr(begin, end - begin);
    at = next;
  }
  return out;
}

// A US TV recording: H.264 with EIA-608 captions in its pictures' SEI, and
// sound, in `file` (.mp4 or .ts).
void captioned_recording(const fs::path& dir, const fs::path& file) {
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=30000/1001:duration=2", "-c:v", "libx264", "-preset",
          "ultrafast", "-bsf:v", "h264_metadata=aud=remove", "-f", "h264", path_to_utf8(dir / "plain.h264")});
  const std::string captioned = with_closed_captions(read_bytes(dir / "plain.h264"));
  std::ofstream(dir / "captioned.h264", std::ios::binary).write(captioned.data(), static_cast<std::streamsize>(captioned.size()));
  ffmpeg({"-r", "30000/1001", "-i", path_to_utf8(dir / "captioned.h264"), "-f", "lavfi", "-i", "sine=duration=2",
          "-c:v", "copy", "-c:a", "mp2", "-shortest", path_to_utf8(file)});
}

// The same, its captions beginning at 12 s: past the first frames the
// source probe looks at.
void late_captioned_recording(const fs::path& dir, const fs::path& file) {
  for (const auto& [name, seconds] : {std::pair{"plain", "12"}, std::pair{"late", "3"}}) {
    ffmpeg({"-f", "lavfi", "-i", std::string("testsrc2=size=64x64:rate=30000/1001:duration=") + seconds, "-c:v",
            "libx264", "-preset", "ultrafast", "-bsf:v", "h264_metadata=aud=remove", "-f", "h264",
            path_to_utf8(dir / (std::string(name) + ".h264"))});
  }
  const std::string joined = read_bytes(dir / "plain.h264") + with_closed_captions(read_bytes(dir / "late.h264"));
  std::ofstream(dir / "joined.h264", std::ios::binary).write(joined.data(), static_cast<std::streamsize>(joined.size()));
  ffmpeg({"-r", "30000/1001", "-i", path_to_utf8(dir / "joined.h264"), "-f", "lavfi", "-i", "sine=duration=15",
          "-c:v", "copy", "-c:a", "mp2", "-shortest", path_to_utf8(file)});
  ASSERT_EQ(describe(file)["streams"][0].value("closed_captions", -1), 0) << "the source probe sees the captions";
}

// Recordings of 3 and 2 s joined in one .ts, the second's clock starting
// `start` seconds after the first's.
template <int start>
void recordings_apart(const fs::path& dir, const fs::path& file) {
  record(dir / "first.ts", "3", 50, "mp2");
  record(dir / "second.ts", "2", 50, "mp2", {"-output_ts_offset", std::to_string(start)});
  join(file, {dir / "first.ts", dir / "second.ts"});
}


// 3 s of a test picture and a tone with a track of WebVTT cues (one with an
// identifier and settings), `codecs` choosing how each is stored.
void record_with_cues(const fs::path& dir, const fs::path& file, std::vector<std::string> codecs) {
  const fs::path cues = dir / "cues.vtt";
  std::ofstream(cues, std::ios::binary) << "WEBVTT\n\nintro\n00:00:00.000 --> 00:00:01.000 align:start line:0\nHello\n\n"
                                           "00:00:01.500 --> 00:00:02.500\nWorld\n";
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=3", "-f", "lavfi", "-i",
                                   "sine=frequency=440:duration=3", "-i", path_to_utf8(cues), "-map", "0", "-map", "1",
                                   "-map", "2"};
  args.insert(args.end(), codecs.begin(), codecs.end());
  args.push_back(path_to_utf8(file));
  ffmpeg(args);
}

// `seconds` of a test picture and a tone of `layout` ("7.1") as 16-bit PCM,
// each channel of its own pitch, into `file`.
void record_channels(const fs::path& file, const std::string& layout, const std::string& seconds) {
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=" + seconds, "-f", "lavfi", "-i",
          "sine=frequency=440:duration=" + seconds + ",aformat=channel_layouts=" + layout, "-c:v", "libx264",
          "-preset", "ultrafast", "-c:a", "pcm_s16le", path_to_utf8(file)});
}

// One piece of a broadcast: 2 s of a test picture of `size` at 25 frames a
// second as `video` (with `video_options`), and a tone as `audio` after
// `audio_filter`.
struct Piece {
  std::string size;
  std::string video;
  std::vector<std::string> video_options;
  std::string audio;
  std::string audio_filter;
};

// Two pieces recorded in .ts one after the other and joined in `file`, as
// a recorder that goes on across a change of programme writes them.
void two_pieces(const fs::path& dir, const fs::path& file, const Piece& first, const Piece& second) {
  std::vector<fs::path> parts;
  for (const Piece* piece : {&first, &second}) {
    parts.push_back(dir / (std::to_string(parts.size()) + ".ts"));
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=" + piece->size + ":rate=25:duration=2",
                                     "-f", "lavfi", "-i", "sine=frequency=440:duration=2" + piece->audio_filter,
                                     "-c:v", piece->video};
    args.insert(args.end(), piece->video_options.begin(), piece->video_options.end());
    args.insert(args.end(), {"-c:a", piece->audio, "-output_ts_offset", std::to_string(2 * (parts.size() - 1)),
                             path_to_utf8(parts.back())});
    ffmpeg(args);
  }
  join(file, parts);
}

struct OddSource {
  const char* name;
  const char* file;
  // Makes the source `file` in `dir` (a scratch folder of the test's).
  void (*make)(const fs::path& dir, const fs::path& file);
  const char* audio = "copy";  // the audio codec chosen
  long long frames = 0;  // the pictures the copy must hold; 0 where not counted
  // The end of a line the conversion logs; nullptr for none asked.
  const char* logged = nullptr;
};

void PrintTo(const OddSource& c, std::ostream* os) { *os << c.name; }

// Sources made by the test itself, converted with deletion on.
class MadeSources : public RealStreams {
 protected:
  // Makes `name` in the folder with `make` (given a scratch folder of its
  // own), and finds it.
  void make_source(const char* name, void (*make)(const fs::path& dir, const fs::path& file)) {
    const fs::path scratch = dir_.path() / "scratch";
    fs::create_directories(scratch);
    make(scratch, video(name));
    ASSERT_FALSE(HasFatalFailure());
    use_encoder("libx265", /*delete_original=*/true);
    ASSERT_EQ(scan(), 1u);
  }
};

class ConvertsASoundOddSource : public MadeSources, public ::testing::WithParamInterface<OddSource> {};

// Sources whose timestamps do not say what they hold: each converts, passes
// the proof and goes.
TEST_P(ConvertsASoundOddSource, AndDeletesIt) {
  const OddSource& c = GetParam();
  make_and_convert(c.make, c.file, c.audio);
  ASSERT_FALSE(HasFatalFailure());
  const std::string output = path_to_utf8(fs::path(c.file).stem()) + ".mkv";
  EXPECT_EQ(folder_names(), std::vector<std::string>{output}) << ::testing::PrintToString(messages());
  if (c.frames > 0) {
    EXPECT_EQ(video_count(video(output), "frames"), c.frames);
  }
  if (c.logged != nullptr) {
    const std::vector<std::string> lines = messages();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.ends_with(c.logged);
    })) << c.logged << "\n" << ::testing::PrintToString(lines);
  }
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
                  }},
        // Audio that appears late: ffprobe's first look ends before its
        // first packet and finds no channels.
        OddSource{"TsWhoseSecondAudioStartsAtNineSeconds", "second.ts",
                  [](const fs::path&, const fs::path& file) {
                    record_late_audio(file, 2, {"-f", "lavfi", "-i", "sine=duration=12", "-itsoffset", "9", "-f",
                                             "lavfi", "-i", "sine=frequency=880:duration=3"});
                  }},
        OddSource{"TsWhoseOnlyAudioStartsAtEightSeconds", "only.ts",
                  [](const fs::path&, const fs::path& file) {
                    record_late_audio(file, 1, {"-itsoffset", "8", "-f", "lavfi", "-i", "sine=duration=4"});
                  }},
        // MP2 on one PID for 6 s, then AC-3 on another: a new PMT.
        OddSource{"TsWhoseAudioPidChangesAtSixSeconds", "pid.ts",
                  [](const fs::path& dir, const fs::path& file) {
                    record(dir / "mp2.ts", "6", 50, "mp2", {"-streamid", "1:0x101"});
                    record(dir / "ac3.ts", "6", 50, "ac3", {"-streamid", "1:0x102", "-output_ts_offset", "6"});
                    join(file, {dir / "mp2.ts", dir / "ac3.ts"});
                  }},
        // A font a tag editor appended after the clusters and the cues.
        OddSource{"MkvWithAFontAfterItsCues", "font.mkv",
                  [](const fs::path& dir, const fs::path& file) {
                    const std::string font(4000, 'f');
                    std::ofstream(dir / "font.ttf", std::ios::binary).write(font.data(), 4000);
                    // One second, so that the font's new place fits the
                    // seek head's field of two bytes.
                    record(file, "1", 25, "aac",
                           {"-attach", path_to_utf8(dir / "font.ttf"), "-metadata:s:t", "mimetype=font/ttf"});
                    move_attachments_to_the_end(file);
                  }},
        // Files whose header states no duration: a WebM written live, as a
        // browser records, and a recorder's .mkv cut off by a crash.
        OddSource{"WebmWrittenLive", "live.webm",
                  [](const fs::path&, const fs::path& file) {
                    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=3", "-f", "lavfi", "-i",
                            "sine=duration=3", "-c:v", "libvpx", "-deadline", "realtime", "-c:a", "libopus",
                            "-live", "1", path_to_utf8(file)});
                    ASSERT_FALSE(probe_format_duration(path_to_utf8(file)).has_value());
                  }},
        // Written as it went, with no size known ahead, and cut off in its
        // 3rd second, in the middle of a block.
        OddSource{"MkvCutOffByACrash", "crash.mkv",
                  [](const fs::path&, const fs::path& file) {
                    record(file, "4", 25, "aac", {"-live", "1"});
                    fs::resize_file(file, fs::file_size(file) * 2 / 3);
                    ASSERT_FALSE(probe_format_duration(path_to_utf8(file)).has_value());
                  }},
        // Recordings a few seconds apart (a reception dropout), which
        // ffmpeg keeps apart: B-frames on either side of the hole.
        OddSource{"TsJoinedTwoSecondsApart", "dropout.ts", recordings_apart<5>},
        OddSource{"TsJoinedEightSecondsApart", "dropout.ts", recordings_apart<11>},
        // Few pictures a second: libx265 writes its pictures some frames
        // ahead in decoding order, more than a second apart here.
        OddSource{"FourPicturesASecond", "camera.mp4",
                  [](const fs::path&, const fs::path& file) {
                    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=4:duration=8", "-f", "lavfi", "-i",
                            "sine=frequency=440:duration=8", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                            path_to_utf8(file)});
                  }},
        // A slideshow with sound: a picture every two seconds.
        OddSource{"SlideshowWithSound", "slides.mp4",
                  [](const fs::path&, const fs::path& file) {
                    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=0.5:duration=10", "-f", "lavfi", "-i",
                            "sine=frequency=440:duration=10", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                            path_to_utf8(file)});
                  }},
        // H.265 and AAC as a broadcast carries them: the Matroska muxer turns
        // the H.265's start codes into lengths and takes the AAC's ADTS
        // headers off, so no moved packet keeps its bytes.
        OddSource{"TsWithH265AndAdtsAac", "hevc.ts",
                  [](const fs::path&, const fs::path& file) {
                    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=2", "-f", "lavfi", "-i",
                            "sine=frequency=440:duration=2", "-c:v", "libx265", "-x265-params", "log-level=0",
                            "-c:a", "aac", path_to_utf8(file)});
                  }},
        // FLAC, whose encoder ends with a packet of its header written
        // again: a copy keeps every packet as it is.
        OddSource{"MkvWithFlac", "flac.mkv",
                  [](const fs::path&, const fs::path& file) { record(file, "2", 25, "flac"); }},
        // WebVTT cues, as ffmpeg writes them into a block: an identifier
        // and settings line (empty once ffmpeg re-encoded the cues), then
        // the text. ffmpeg's packet holds the text alone.
        OddSource{"WebVttInMkv", "vtt.mkv",
                  [](const fs::path& dir, const fs::path& file) {
                    record_with_cues(dir, file, {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-c:s", "webvtt"});
                  }},
        OddSource{"WebVttWithIdentifiersInWebm", "vtt.webm",
                  [](const fs::path& dir, const fs::path& file) {
                    record_with_cues(dir, file,
                                     {"-c:v", "libvpx", "-deadline", "realtime", "-c:a", "libopus", "-c:s", "copy"});
                  }},
        // ffmpeg's .wmv of a second: its last data packet holds only the
        // tail of a key frame that begins in the packet before (ffmpeg 4.2,
        // 5.1 and 7.1 alike).
        OddSource{"WmvEndingInAFramesTail", "short.wmv",
                  [](const fs::path&, const fs::path& file) {
                    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-f", "lavfi", "-i",
                            "sine=duration=1", "-c:v", "wmv2", "-c:a", "wmav2", path_to_utf8(file)});
                  }},
        // Audio encoded to Opus: 44.1 kHz stereo resampled to 48 kHz, and
        // 22,050 Hz mono; AC-3's 5.1 with side channels, a layout libopus
        // refuses as it is.
        OddSource{"StereoToOpus", "stereo.mp4",
                  [](const fs::path&, const fs::path& file) {
                    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=2", "-f", "lavfi", "-i",
                            "sine=frequency=440:duration=2:sample_rate=44100", "-ac", "2", "-c:v", "libx264",
                            "-preset", "ultrafast", "-c:a", "aac", path_to_utf8(file)});
                  },
                  "opus"},
        // Left to choose, ffmpeg would make 22,050 Hz sound into Opus at 24 kHz.
        OddSource{"MonoOf22kHzToOpus", "mono.mkv",
                  [](const fs::path&, const fs::path& file) {
                    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=2", "-f", "lavfi", "-i",
                            "sine=frequency=440:duration=2:sample_rate=22050", "-c:v", "libx264", "-preset",
                            "ultrafast", "-c:a", "aac", path_to_utf8(file)});
                  },
                  "opus"},
        OddSource{"FiveOneSideToOpus", "surround.mkv",
                  [](const fs::path&, const fs::path& file) {
                    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=2", "-f", "lavfi", "-i",
                            "sine=frequency=440:duration=2:sample_rate=48000", "-af",
                            "aformat=channel_layouts=5.1(side)", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                            "ac3", path_to_utf8(file)});
                  },
                  "opus"},
        // A frame rate that rises late, which the stream's declared rate
        // (its first one) does not tell: every picture is kept, each at
        // its own time. Also a broadcast switching from 25 to 50 a second.
        OddSource{"MkvWhoseFrameRateRisesLate", "rising.mkv",
                  [](const fs::path&, const fs::path& file) { record_rising_rate(file); }, "copy", 160},
        OddSource{"TsWhoseFrameRateRisesLate", "rising.ts",
                  [](const fs::path&, const fs::path& file) { record_rising_rate(file); }, "copy", 160},
        OddSource{"TsSwitchingFrom25To50PicturesASecond", "switch.ts",
                  [](const fs::path& dir, const fs::path& file) {
                    record(dir / "25.ts", "4", 50, "mp2");
                    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=50:duration=2", "-f", "lavfi", "-i",
                            "sine=frequency=880:duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2",
                            "-c:a", "mp2", "-output_ts_offset", "4", path_to_utf8(dir / "50.ts")});
                    join(file, {dir / "25.ts", dir / "50.ts"});
                  },
                  "copy", 200},
        // A broadcast as recorded, in one piece: its picture and sound keep
        // their form throughout.
        OddSource{"TsAsRecorded", "news.ts",
                  [](const fs::path&, const fs::path& file) { record(file, "4", 50, "ac3"); }, "aac"},
        // 5.1 sound, which AC-3 holds whole.
        OddSource{"FivePointOneSoundToAc3", "surround.mov",
                  [](const fs::path&, const fs::path& file) { record_channels(file, "5.1", "2"); }, "ac3"},
        // Ordinary tags and chapters side by side, which the copy holds.
        OddSource{"MkvWithTagsAndChapters", "tagged.mkv",
                  [](const fs::path& dir, const fs::path& file) {
                    std::ofstream(dir / "meta.txt") << ";FFMETADATA1\ntitle=A film\ncomment=Shot in May\n"
                                                       "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
                                                       "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n";
                    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=2", "-f", "lavfi", "-i",
                            "sine=frequency=440:duration=2", "-f", "ffmetadata", "-i", path_to_utf8(dir / "meta.txt"),
                            "-map", "0", "-map", "1", "-map_metadata", "2", "-map_chapters", "2", "-metadata:s:a:0",
                            "title=Talk", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", path_to_utf8(file)});
                  }},
        // A Nikon camera's tags without its thumbnail, beside the tags of
        // the AVI's own INFO list: ffmpeg reads them as the file's tags.
        OddSource{"AviWithCameraTags", "nikon.avi",
                  [](const fs::path&, const fs::path& file) {
                    record(file, "2", 25, "mp3");
                    plant_in_junk(file, nikon_list(false) +
                                            riff_chunk("LIST", "INFO" + riff_chunk("INAM", "A walk") +
                                                                   riff_chunk("ICRD", "2024-05-01")));
                  }},
        // Trimmed in an editor without encoding: its edit lists begin 2 s
        // into the media, whose samples before stay in the file and play
        // nowhere. The copy holds what plays; the original goes.
        OddSource{"Mp4WhoseEditListsHideItsFirstTwoSeconds", "trimmed.mp4",
                  [](const fs::path&, const fs::path& file) {
                    record(file, "6", 25, "aac");
                    hide_first_seconds(file, 2);
                  },
                  "copy", 0, " of samples of trimmed.mp4 that its edit lists hide: no player plays them"},
        // H.265 whose display matrix flips it upside down (a rotation of
        // 0): moved as it is, ffmpeg 5.1 would write no matrix and it would
        // play upright.
        OddSource{"H265FlippedUpsideDown", "flipped.mp4",
                  [](const fs::path&, const fs::path& file) {
                    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=1", "-c:v", "libx265",
                            "-preset", "ultrafast", "-x265-params", "log-level=error", "-tag:v", "hvc1",
                            path_to_utf8(file)});
                    flip_upside_down(file);
                  },
                  "copy", 0, "Encoding the H.265 video of flipped.mp4 again: its pictures are stored mirrored, which the encode "
                  "sets right"},
        // Float sound that rises above full scale, big-endian in a .mov:
        // Matroska holds it little-endian, unclipped, where FLAC would
        // clip it to integers.
        OddSource{"FloatPcmAboveFullScale", "loud.mov",
                  [](const fs::path&, const fs::path& file) {
                    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=2", "-f", "lavfi", "-i",
                            "sine=duration=2,volume=16,aformat=sample_fmts=flt", "-c:v", "libx264", "-preset",
                            "ultrafast", "-c:a", "pcm_f32be", path_to_utf8(file)});
                  },
                  "copy", 0, "Converting audio stream 1 (pcm_f32be) of loud.mov to 32-bit float PCM: Matroska cannot hold "
                  "pcm_f32be"},
        // A cover picture with alpha is no video: it goes along as it is.
        OddSource{"Mp4WithATransparentCoverPicture", "covered.mp4",
                  [](const fs::path& dir, const fs::path& file) {
                    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=32x32:rate=1:duration=1", "-vf", "format=rgba",
                            "-frames:v", "1", path_to_utf8(dir / "cover.png")});
                    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=2", "-i",
                            path_to_utf8(dir / "cover.png"), "-map", "0", "-map", "1", "-c:v:0", "libx264", "-preset",
                            "ultrafast", "-c:v:1", "png", "-disposition:v:1", "attached_pic", path_to_utf8(file)});
                  }},
        // A title and a track name that quote ffmpeg's level tag: ffmpeg
        // prints them among its lines, and they are no error of its.
        OddSource{"ErrorInATitle", "talk.mkv",
                  [](const fs::path&, const fs::path& file) {
                    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=2", "-f", "lavfi", "-i",
                            "sine=frequency=440:duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                            "-metadata", "title=[error] handling talk", "-metadata:s:a:0", "title=[fatal] [error] x",
                            path_to_utf8(file)});
                  }},
        // Labels as sources carry them, which the copy keeps as Matroska
        // can: IETF language tags, "und", titles beyond ASCII and with the
        // separator of ffprobe's lines, every flag Matroska holds and some
        // it has no place for (captions, karaoke), pixels 16:15 wide (shown
        // 68 wide for 64, read back 17:16), sound encoded.
        OddSource{"MkvWithEveryKindOfLabel", "labels.mkv",
                  [](const fs::path&, const fs::path& file) {
                    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=2", "-f", "lavfi", "-i",
                            "sine=frequency=440:duration=2:sample_rate=48000", "-f", "lavfi", "-i",
                            "sine=frequency=880:duration=2", "-f", "lavfi", "-i", "sine=frequency=220:duration=2",
                            "-map", "0", "-map", "1", "-map", "2", "-map", "3", "-c:v", "libx264", "-preset",
                            "ultrafast", "-aspect", "64:45", "-c:a", "aac", "-ac:a:0", "2", "-metadata",
                            "title=Caf\xc3\xa9 \xe2\x80\x93 a | film", "-metadata:s:a:0", "language=en-US",
                            "-metadata:s:a:0", "title=\xc3\x9c" "bersicht \\ talk", "-metadata:s:a:1", "language=und",
                            "-metadata:s:a:2", "language=pt-BR", "-disposition:a:0", "default+original",
                            "-disposition:a:1", "comment+hearing_impaired+captions",
                            "-disposition:a:2", "visual_impaired+karaoke+dub", path_to_utf8(file)});
                  },
                  "aac"},
        // MP4's "und" and handler names; 22,050 Hz sound encoded to AC-3,
        // which takes 32, 44.1 and 48 kHz only.
        OddSource{"Mp4WithHandlerNamesToAc3", "handlers.mp4",
                  [](const fs::path&, const fs::path& file) {
                    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=2", "-f", "lavfi", "-i",
                            "sine=frequency=440:duration=2:sample_rate=22050", "-c:v", "libx264", "-preset",
                            "ultrafast", "-c:a", "aac", "-metadata:s:a:0", "language=und", "-metadata:s:a:0",
                            "handler_name=Sound of the film", "-metadata:s:v:0", "handler_name=Pictures",
                            path_to_utf8(file)});
                  },
                  "ac3"},
        // MPEG-TS names each track's language in its programme table; FLV
        // names none.
        OddSource{"TsWithLanguagesInItsProgrammeTable", "languages.ts",
                  [](const fs::path&, const fs::path& file) {
                    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=2", "-f", "lavfi", "-i",
                            "sine=frequency=440:duration=2", "-f", "lavfi", "-i", "sine=frequency=880:duration=2",
                            "-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                            "mp2", "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=fra",
                            path_to_utf8(file)});
                  }},
        OddSource{"FlvAsRecorded", "stream.flv",
                  [](const fs::path&, const fs::path& file) { record(file, "2", 25, "aac"); }}),
    [](const ::testing::TestParamInfo<OddSource>& info) { return std::string(info.param.name); });

struct ChangingSource {
  const char* name;
  const char* file;
  void (*make)(const fs::path& dir, const fs::path& file);
  const char* audio;
  const char* kept;  // the reason the original stays
};

void PrintTo(const ChangingSource& c, std::ostream* os) { *os << c.name; }

class KeepsTheOriginalOfAChangingSource : public RealStreams,
                                          public ::testing::WithParamInterface<ChangingSource> {};

// Sources whose picture or sound changes form midway, which the copy holds
// all in its first form, or whose sound has more channels than the chosen
// codec holds: the copy is made and proven, and the original stays beside
// it with the reason.
TEST_P(KeepsTheOriginalOfAChangingSource, BesideItsCopy) {
  const ChangingSource& c = GetParam();
  make_and_convert(c.make, c.file, c.audio);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(file(0).error_message, c.kept);
  const std::string output = path_to_utf8(fs::path(c.file).stem()) + ".mkv";
  EXPECT_TRUE(logged(std::string(c.kept) + " - " + c.file + " stays beside " + output))
      << ::testing::PrintToString(messages());
  EXPECT_EQ(folder_names(), (std::vector<std::string>{output, c.file}));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, KeepsTheOriginalOfAChangingSource,
    ::testing::Values(
        // Two recordings of different sizes joined: ffmpeg scales the
        // second down to the first's size.
        ChangingSource{"TsJoinedFromTwoSizes", "joined.ts",
                       [](const fs::path& dir, const fs::path& file) {
                         two_pieces(dir, file, {"64x48", "libx264", {"-preset", "ultrafast"}, "mp2", ""},
                                    {"128x96", "libx264", {"-preset", "ultrafast"}, "mp2", ""});
                       },
                       "aac",
                       "Kept the original: its picture changes from 64x48 to 128x96 midway, and the copy holds it "
                       "at 64x48"},
        // A broadcast's MPEG-2 switching from 4:3 (an advert) to 16:9 (the
        // film) at the same size: the copy has one aspect.
        ChangingSource{"TsSwitchingAspect", "dvb.ts",
                       [](const fs::path& dir, const fs::path& file) {
                         two_pieces(dir, file, {"128x96", "mpeg2video", {"-aspect", "4:3"}, "mp2", ""},
                                    {"128x96", "mpeg2video", {"-aspect", "16:9"}, "mp2", ""});
                       },
                       "aac",
                       "Kept the original: its picture changes from 4:3 to 16:9 midway, and the copy holds it at 4:3"},
        // AC-3 sound switching from stereo to 5.1: ffmpeg mixes the 5.1 down
        // to the stereo it began with.
        ChangingSource{"TsSwitchingFromStereoTo51", "film.ts",
                       [](const fs::path& dir, const fs::path& file) {
                         two_pieces(dir, file,
                                    {"64x48", "libx264", {"-preset", "ultrafast"}, "ac3",
                                     ",aformat=channel_layouts=stereo"},
                                    {"64x48", "libx264", {"-preset", "ultrafast"}, "ac3",
                                     ",aformat=channel_layouts=5.1"});
                       },
                       "aac",
                       "Kept the original: its sound changes from stereo to 5.1(side) midway, and the copy holds it "
                       "as stereo"},
        // 7.1 sound encoded to AC-3, which holds 5.1: ffmpeg mixes it down
        // without a word.
        ChangingSource{"SevenPointOneSoundToAc3", "surround.mov",
                       [](const fs::path&, const fs::path& file) { record_channels(file, "7.1", "2"); }, "ac3",
                       "Kept the original: its 8-channel sound does not fit AC-3, which holds 6"}),
    [](const ::testing::TestParamInfo<ChangingSource>& info) { return std::string(info.param.name); });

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
  std::ostringstream size;
  size << std::fixed << std::setprecision(1) << static_cast<double>(fs::file_size(scratch / "second.flv")) / 1024 << " KB";
  const std::string second_size = size.str();
  const std::string before = read_bytes(video("joined.flv"));
  use_encoder("libx265", /*delete_original=*/true);
  ASSERT_EQ(scan(), 1u);

  EXPECT_FALSE(convert(0));
  const FileInfo f = file(0);
  EXPECT_EQ(f.status, ConversionStatus::FAILED);
  const std::string first = read_bytes(scratch / "first.flv");
  const std::string error = "ffmpeg cannot read " + second_size + " of joined.flv at byte " +
                            std::to_string(first.size()) + " (a second FLV header: another recording joined on); " +
                            "it would be lost";
  EXPECT_EQ(f.error_message.substr(0, 100), error.substr(0, 100));
  EXPECT_TRUE(logged("FAILED: joined.flv - " + error)) << ::testing::PrintToString(messages());
  EXPECT_FALSE(started_an_encoder());
  EXPECT_EQ(read_bytes(video("joined.flv")), before);
  EXPECT_EQ(folder_names(), std::vector<std::string>{"joined.flv"});
}

// A source .mkv whose 6th cluster lost one bit of its ID: ffmpeg and
// ffprobe pass over it without a word, and a copy would lack what a repair
// tool could still read.
TEST_F(RealStreams, ASourceClusterFfmpegSkipsFailsBeforeTheEncode) {
  record(video("a.mkv"), "4", 25, "aac", {"-cluster_time_limit", "400"});
  ASSERT_FALSE(HasFatalFailure());
  std::string bytes = read_bytes(video("a.mkv"));
  std::size_t at = 0;
  for (int cluster = 0; cluster < 6; ++cluster) {
    at = bytes.find("\x1F\x43\xB6\x75", at + 1);
    ASSERT_NE(at, std::string::npos);
  }
  bytes[at + 3] = '\x74';
  std::ofstream(video("a.mkv"), std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  use_encoder("libx265", /*delete_original=*/true);
  ASSERT_EQ(scan(), 1u);

  EXPECT_FALSE(convert(0));
  const FileInfo f = file(0);
  EXPECT_EQ(f.status, ConversionStatus::FAILED);
  const std::string where = " of a.mkv at byte " + std::to_string(at) + " (an element of unknown kind (ID 0x1F43B674)); it would be lost";
  EXPECT_TRUE(logged_prefix("FAILED: a.mkv - ffmpeg cannot read ")) << ::testing::PrintToString(messages());
  EXPECT_NE(messages().back().find(where), std::string::npos) << messages().back();
  EXPECT_FALSE(started_an_encoder());
  EXPECT_EQ(read_bytes(video("a.mkv")), bytes);
}

// An action camera's .mp4 with a telemetry track beside its pictures: the
// copy is made, and the original, which alone holds the telemetry, stays.
TEST_F(RealStreams, ADataTrackMatroskaCannotHoldKeepsTheOriginal) {
  const fs::path scratch = dir_.path() / "scratch";
  fs::create_directories(scratch);
  const std::string telemetry(3000, 'g');
  std::ofstream(scratch / "telemetry.bin", std::ios::binary).write(telemetry.data(), 3000);
  // ffmpeg's MP4 muxer takes a gpmd track only from a stream it read as
  // one: written to a .mov first, then copied.
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=2", "-f", "data", "-i",
          path_to_utf8(scratch / "telemetry.bin"), "-map", "0", "-map", "1", "-c:v", "libx264", "-preset", "ultrafast",
          "-c:d", "copy", "-tag:d", "gpmd", "-f", "mov", path_to_utf8(scratch / "camera.mov")});
  ffmpeg({"-i", path_to_utf8(scratch / "camera.mov"), "-map", "0", "-c", "copy", path_to_utf8(video("camera.mp4"))});
  ASSERT_FALSE(HasFatalFailure());
  use_encoder("libx265", /*delete_original=*/true);
  ASSERT_EQ(scan(), 1u);

  EXPECT_TRUE(convert(0)) << file(0).error_message;
  const std::string kept = "Kept the original: its gpmd data track cannot go into Matroska";
  EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED);
  EXPECT_EQ(file(0).error_message, kept);
  EXPECT_TRUE(logged("Leaving out data stream 1 (gpmd) of camera.mp4: Matroska cannot hold it"));
  EXPECT_TRUE(logged(kept + " - camera.mp4 stays beside camera.mkv")) << ::testing::PrintToString(messages());
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"camera.mkv", "camera.mp4"}));
}

struct KeptSource {
  const char* name;
  const char* file;
  void (*make)(const fs::path& dir, const fs::path& file);
  const char* kept;  // the note that keeps the original
};

void PrintTo(const KeptSource& c, std::ostream* os) { *os << c.name; }

class KeepsTheOriginalOf : public MadeSources, public ::testing::WithParamInterface<KeptSource> {};

// Sources that hold something ffmpeg carries into no copy: the copy is made
// and proven, and the original stays beside it with the reason. A .mkv
// source's copy could take its name only by replacing it: the copy goes.
TEST_P(KeepsTheOriginalOf, WhatTheCopyCannotHold) {
  const KeptSource& c = GetParam();
  make_source(c.file, c.make);
  ASSERT_FALSE(HasFatalFailure());
  const std::string before = read_bytes(video(c.file));

  EXPECT_TRUE(convert(0)) << file(0).error_message << "\n" << ::testing::PrintToString(messages());
  EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED);
  EXPECT_EQ(file(0).error_message, c.kept);
  const std::string output = path_to_utf8(fs::path(c.file).stem()) + ".mkv";
  std::vector<std::string> left = {c.file};
  if (output == c.file) {
    EXPECT_TRUE(logged(std::string(c.kept) + " - " + c.file + " stays as it was and the new file is removed"))
        << ::testing::PrintToString(messages());
  } else {
    EXPECT_TRUE(logged(std::string(c.kept) + " - " + c.file + " stays beside " + output))
        << ::testing::PrintToString(messages());
    left.push_back(output);
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(folder_names(), left);
  EXPECT_EQ(read_bytes(video(c.file)), before);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, KeepsTheOriginalOf,
    ::testing::Values(
        // A camera's or Adobe's XMP packet after the index.
        KeptSource{"Mp4WithXmp", "xmp.mp4",
                   [](const fs::path&, const fs::path& file) {
                     record(file, "2", 25, "aac");
                     const std::string packet =
                         std::string("\xBE\x7A\xCF\xCB\x97\xA9\x42\xE8\x9C\x71\x99\x94\x91\xE3\xAF\xAC", 16) +
                         "<?xpacket begin=''?><x:xmpmeta xmlns:x='adobe:ns:meta/'/><?xpacket end='w'?>";
                     std::string uuid(4, '\0');
                     put_big_endian(uuid, 0, static_cast<std::uint32_t>(8 + packet.size()));
                     std::ofstream(file, std::ios::binary | std::ios::app) << uuid << "uuid" << packet;
                   },
                   "Kept the original: its XMP metadata cannot go into the copy"},
        // A tag whose value is a picture.
        KeptSource{"MkvWithABinaryTag", "binary.mkv",
                   [](const fs::path&, const fs::path& file) {
                     mkv_with(file, ebml_element(0x1254C367,
                                                 ebml_element(0x7373, ebml_element(0x63C0, "") +
                                                                          ebml_element(0x67C8, ebml_element(0x45A3, "THUMBNAIL") +
                                                                                                   ebml_element(0x4485, "\x89PNG" + std::string(200, 'p'))))));
                   },
                   "Kept the original: its binary tag THUMBNAIL cannot go into the copy"},
        // A chapter of two scenes: ffmpeg keeps the chapter, not the scenes.
        KeptSource{"MkvWithNestedChapters", "nested.mkv",
                   [](const fs::path&, const fs::path& file) {
                     mkv_with(file, ebml_element(0x1043A770,
                                                 ebml_element(0x45B9, chapter_atom(1, 0, 2, "Part",
                                                                                   chapter_atom(2, 0, 1, "Scene 1") +
                                                                                       chapter_atom(3, 1, 2, "Scene 2")))));
                     ASSERT_EQ(describe(file)["chapters"].size(), 1u) << "ffmpeg reads the part, not its scenes";
                   },
                   "Kept the original: its chapters within chapters cannot go into the copy"},
        // Two editions of chapters: ffmpeg lists their chapters as one (and
        // leaves out each that starts no later than the one before, but at
        // 0; a copy by ffmpeg 7.1 of such a list lacks some, which fails
        // its proof).
        KeptSource{"MkvWithTwoEditions", "editions.mkv",
                   [](const fs::path&, const fs::path& file) {
                     mkv_with(file, ebml_element(0x1043A770, ebml_element(0x45B9, chapter_atom(1, 0, 1, "Opening")) +
                                                                ebml_element(0x45B9, chapter_atom(2, 1, 2, "Credits"))));
                     ASSERT_EQ(describe(file)["chapters"].size(), 2u) << "ffmpeg lists both editions as one";
                   },
                   "Kept the original: its second edition of chapters cannot go into the copy"},
        // A chapter a player passes over in its menu, or plays past: ffmpeg
        // 5.1 and 7.1 write their copies shown and enabled.
        KeptSource{"MkvWithAHiddenChapter", "hidden.mkv",
                   [](const fs::path&, const fs::path& file) {
                     mkv_with_flagged_chapter(file, ebml_element(0x98, "\x01"));  // ChapterFlagHidden 1
                   },
                   "Kept the original: its hidden chapter cannot go into the copy"},
        KeptSource{"MkvWithADisabledChapter", "disabled.mkv",
                   [](const fs::path&, const fs::path& file) {
                     mkv_with_flagged_chapter(file, ebml_element(0x4598, std::string(1, '\0')));  // ChapterFlagEnabled 0
                   },
                   "Kept the original: its disabled chapter cannot go into the copy"},
        // An ordered edition, as mkvmerge writes one: players play only
        // its chapter, the first second; the copy's chapter would only
        // mark it.
        KeptSource{"MkvWithOrderedChapters", "ordered.mkv",
                   [](const fs::path&, const fs::path& file) {
                     mkv_with(file, ebml_element(0x1043A770, ebml_element(0x45B9, ebml_element(0x45DD, "\x01") +
                                                                                      chapter_atom(1, 0, 1, "Cut"))));
                     ASSERT_EQ(describe(file)["chapters"].size(), 1u);
                   },
                   "Kept the original: its ordered chapters cannot go into the copy"},
        // A Nikon camera's thumbnail beside its tags.
        KeptSource{"AviWithACameraThumbnail", "dscn.avi",
                   [](const fs::path&, const fs::path& file) {
                     record(file, "2", 25, "mp3");
                     plant_in_junk(file, nikon_list(true));
                   },
                   "Kept the original: its camera thumbnail cannot go into the copy"},
        // Transparent VP9: the alpha travels beside the pictures, which
        // no H.265 encoder of ffmpeg writes.
        KeptSource{"WebmWithAlpha", "alpha.webm",
                   [](const fs::path&, const fs::path& file) {
                     ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=2", "-f", "lavfi", "-i",
                             "sine=duration=2", "-vf", "format=yuva420p", "-c:v", "libvpx-vp9", "-deadline", "realtime",
                             "-c:a", "libopus", path_to_utf8(file)});
                   },
                   "Kept the original: its alpha channel cannot go into the copy"},
        // Pictures whose pixel format has alpha: ProRes 4444 and PNG in
        // QuickTime, as editors export overlays. libx265 takes no alpha.
        KeptSource{"ProResWithAlpha", "overlay.mov",
                   [](const fs::path&, const fs::path& file) {
                     ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=1", "-vf", "format=yuva444p10le",
                             "-c:v", "prores_ks", "-profile:v", "4444", path_to_utf8(file)});
                   },
                   "Kept the original: its alpha channel cannot go into the copy"},
        KeptSource{"PngWithAlpha", "titles.mov",
                   [](const fs::path&, const fs::path& file) {
                     ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=1", "-vf", "format=rgba",
                             "-c:v", "png", path_to_utf8(file)});
                   },
                   "Kept the original: its alpha channel cannot go into the copy"},
        // EIA-608 captions in the SEI of H.264, as US television carries
        // them: libx265 of ffmpeg 5.1 cannot write them again.
        KeptSource{"Mp4WithClosedCaptions", "news.mp4", captioned_recording,
                   "Kept the original: its closed captions cannot go into the copy"},
        KeptSource{"TsWithClosedCaptions", "news.ts", captioned_recording,
                   "Kept the original: its closed captions cannot go into the copy"},
        KeptSource{"TsWithClosedCaptionsFrom12Seconds", "late.ts", late_captioned_recording,
                   "Kept the original: its closed captions cannot go into the copy"},
        KeptSource{"Mp4WithClosedCaptionsFrom12Seconds", "late.mp4", late_captioned_recording,
                   "Kept the original: its closed captions cannot go into the copy"},
        // A chapter named in English and German, as mkvmerge writes one:
        // ffmpeg keeps the first name.
        KeptSource{"MkvWithChapterNamesInTwoLanguages", "named.mkv",
                   [](const fs::path&, const fs::path& file) {
                     mkv_with(file, ebml_element(0x1043A770,
                                                 ebml_element(0x45B9, chapter_atom(1, 0, 2, "Intro",
                                                                                   ebml_element(0x80, ebml_element(0x85, "Anfang") +
                                                                                                          ebml_element(0x437C, "ger"))))));
                     ASSERT_EQ(describe(file)["chapters"].size(), 1u);
                   },
                   "Kept the original: its chapter names in several languages cannot go into the copy"}),
    [](const ::testing::TestParamInfo<KeptSource>& info) { return std::string(info.param.name); });

// ffprobe's value of `entry` ("stream=field_order") for the first video
// stream of `file`.
std::string video_entry(const fs::path& file, const std::string& entry) {
  const RunResult run = run_capture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", entry,
                                     "-of", "default=noprint_wrappers=1:nokey=1", path_to_utf8(file)});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return std::string(run.out.substr(0, run.out.find_first_of("\r\n")));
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
  ASSERT_EQ(video_count(source, "packets"), c.source_frames);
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
  EXPECT_EQ(video_count(copy, "packets"), c.copy_frames);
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
  EXPECT_EQ(video_count(video("a.mkv"), "packets"), 20);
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

struct LateAudioCase {
  const char* name;
  const char* file;
  const char* picture;              // 12 s of it, as lavfi makes it
  std::vector<std::string> encode;  // how it is encoded
  std::string note;                // what the log says of the video, once
  const char* in_command;          // what the encode does with it
};

void PrintTo(const LateAudioCase& c, std::ostream* os) { *os << c.name; }

class HandlesTheVideoOfALateAudioSource : public RealStreams,
                                          public ::testing::WithParamInterface<LateAudioCase> {};

// A broadcast whose audio begins past ffprobe's first look is described
// again over the whole file; its video is moved or deinterlaced as that of
// any other source.
TEST_P(HandlesTheVideoOfALateAudioSource, AsTheFirstLookChose) {
  const LateAudioCase& c = GetParam();
  std::vector<std::string> args = {"-f",         "lavfi", "-i", c.picture, "-itsoffset", "8", "-f", "lavfi",
                                   "-i",         "sine=duration=4", "-map", "0", "-map", "1", "-c:a", "mp2"};
  args.insert(args.end(), c.encode.begin(), c.encode.end());
  args.push_back(path_to_utf8(video(c.file)));
  ffmpeg(args);
  ASSERT_FALSE(HasFatalFailure());
  const long long packets = video_count(video(c.file), "packets");
  use_encoder("libx265", /*delete_original=*/true);
  ASSERT_EQ(scan(), 1u);

  EXPECT_TRUE(convert(0));
  ASSERT_EQ(file(0).status, ConversionStatus::COMPLETED) << file(0).error_message;
  const std::vector<std::string> lines = messages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), c.note), 1) << ::testing::PrintToString(lines);
  EXPECT_NE(command().find(c.in_command), std::string::npos) << command();
  const fs::path copy = video(path_to_utf8(fs::path(c.file).stem()) + ".mkv");
  EXPECT_EQ(folder_names(), std::vector<std::string>{path_to_utf8(copy.filename())});
  if (std::string_view(c.in_command) == " -c:0 copy ") {
    // Moved from start codes into Matroska's lengths: every packet, each
    // reframed.
    EXPECT_EQ(video_count(copy, "packets"), packets);
  } else {
    EXPECT_EQ(video_entry(copy, "stream=field_order"), "progressive");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, HandlesTheVideoOfALateAudioSource,
    ::testing::Values(
        LateAudioCase{"H265Ts",
                      "hevc.ts",
                      "testsrc2=size=64x64:rate=25:duration=12",
                      {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-pix_fmt",
                       "yuv420p"},
                      "Moving the H.265 video of hevc.ts into Matroska without encoding it again",
                      " -c:0 copy "},
        LateAudioCase{"InterlacedMpeg2Ts",
                      "rec.ts",
                      "testsrc2=size=128x96:rate=50:duration=12",
                      {"-vf", "interlace=scan=tff", "-c:v", "mpeg2video", "-flags", "+ildct+ilme", "-top", "1",
                       "-q:v", "3"},
                      "Deinterlacing video stream 0 (mpeg2video) of rec.ts: 25 interlaced frames a second become 50 "
                      "progressive ones",
                      ",setfield=prog"}),
    [](const ::testing::TestParamInfo<LateAudioCase>& info) { return std::string(info.param.name); });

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
  EXPECT_EQ(command(), "Command: ffmpeg -y -v verbose -i " + file(0).path +
                           " -map 0:0 -c:0 fake-quick -preset:0 fast -rc:0 vbr_hq -cq:0 28 -enc_time_base:0 1:90000 -disposition:0 default"
                           " -map 0:1 -c:1 copy -disposition:1 0 -map 0:2 -c:2 copy -disposition:2 0"
                           " -map 0:3 -c:3 srt -disposition:3 0 -map 0:6 -c:4 copy -disposition:4 0"
                           " -vsync passthrough -map_metadata 0 -map_chapters 0 -max_muxing_queue_size 4096 -progress pipe:1 -nostats " +
                           out);
  // The data track and the teletext are content of their own, which only
  // the original keeps.
  const std::string kept = "Kept the original: its bin_data data track cannot go into Matroska";
  EXPECT_EQ(file(0).error_message, kept);
  EXPECT_TRUE(logged(kept + " - a.mp4 stays beside a.mkv")) << ::testing::PrintToString(messages());
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"a.mkv", "a.mp4"}));
  // The timed text is SubRip in the copy.
  EXPECT_EQ(testing::fake_output_text(video("a.mkv")),
            "codec_name=hevc\nduration=2.000000\nstream=audio:aac\nstream=audio:ac3\nstream=subtitle:subrip\n"
            "stream=attachment:ttf\nchapters=3\n");
}

// A stream the first look at a source does not list, whose packets the read
// of every packet finds (a broadcast's PMT that names it only late): the
// plan is made again over the whole file, and its H.265 is moved as the
// first plan's was, the note logged once.
TEST_F(FakeStreams, APlanMadeAgainOverTheWholeFileMovesItsH265AsTheFirstDid) {
  testing::write_fake_video(video("a.ts"), "hevc", "2.000000", "size=64x48\nstream=audio:aac\nlate_stream=audio:ac3");
  use_encoder("fake-quick", /*delete_original=*/true);
  ASSERT_EQ(scan(), 1u);

  // The fake ffmpeg copies no video: what follows its refusal is not in
  // question here.
  convert(0);
  const std::vector<std::string> lines = messages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Moving the H.265 video of a.ts into Matroska without encoding it again"),
            1)
      << ::testing::PrintToString(lines);
  const auto first = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string& m) { return m.starts_with("Command: "); });
  ASSERT_NE(first, lines.end()) << ::testing::PrintToString(lines);
  EXPECT_NE(first->find(" -map 0:0 -c:0 copy "), std::string::npos) << *first;
  EXPECT_NE(first->find(" -map 0:2 -c:2 copy "), std::string::npos) << *first;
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
  EXPECT_NE(command().find(" -c:0 fake-quick -preset:0 fast -rc:0 vbr_hq -cq:0 28 -enc_time_base:0 1:90000 -pix_fmt:0 p010le "),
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
// An ffmpeg built without bzlib (or zlib) says so once at the error level
// and hands the compressed frames on as packets: a copy of them is the
// compressed bytes. The file fails before its encode, the track named.
TEST(SourceReadProblem, ACompressionFfmpegCannotUndoFailsTheSource) {
  SourceAccount held;
  held.held_compressed.push_back({2, "bzlib"});
  FullReading complained;
  complained.encoding_not_undone = true;
  const std::string source = path_to_utf8(fs::path("shows") / "ep.mkv");
  EXPECT_EQ(source_read_problem(complained, source, held),
            "ffmpeg cannot undo the bzlib compression of track 2 of ep.mkv; it would be lost");
  // Packets the size of their stored frames by chance, from an ffmpeg that
  // undid them; a complaint about another track that the walk judges.
  EXPECT_EQ(source_read_problem(FullReading{}, source, held), std::nullopt);
  EXPECT_EQ(source_read_problem(complained, source, SourceAccount{}), std::nullopt);
  // A read that failed says so first.
  complained.exit_code = 1;
  complained.complaint = "ffprobe exited with code 1";
  EXPECT_EQ(source_read_problem(complained, source, held), "Could not read the source whole: ffprobe exited with code 1");
}

TEST_F(FakeStreams, ASourceWhosePacketsCannotAllBeReadConvertsWhenTheOriginalStays) {
  put_source("packets_fail=[mpegts @ 0x1] Connection timed out");
  use_encoder("fake-quick", /*delete_original=*/false);
  ASSERT_EQ(scan(), 1u);
  EXPECT_TRUE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED) << file(0).error_message;
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"a.mkv", "a.mp4"}));
}

// An encode whose ffmpeg did not say what it read and wrote cannot be
// proven: the original stays.
TEST_F(FakeStreams, AnEncodeWithoutFfmpegsAccountKeepsTheSource) {
  const fs::path source = put_source("stream=audio:aac");
  const std::string before = read_bytes(source);
  use_encoder("fake-mute", /*delete_original=*/true);
  ASSERT_EQ(scan(), 1u);

  EXPECT_FALSE(convert(0));
  const std::string error = "Output cannot be proven: ffmpeg did not say what it read and wrote";
  EXPECT_EQ(file(0).status, ConversionStatus::FAILED);
  EXPECT_EQ(file(0).error_message, error);
  EXPECT_TRUE(logged("FAILED: a.mp4 - " + error));
  EXPECT_EQ(read_bytes(source), before);
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"a.mp4", "a.tmp.mkv"}));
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
                        "Output audio stream 2 holds 38 of 50 packets (1.5 of 2.0 s)"},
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
