// What the engine tests share: an EngineState in a temporary folder with its
// history and log files there and every log message captured, the tiny clips
// the real ffmpeg makes once and keeps in the build tree, and the fake ffmpeg
// and ffprobe, alone on the search path, for what the real tools cannot show
// on demand. The fakes need no real tool, so those tests run on Windows too.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/engine_state.h"
#include "process/test_env.h"
#include "support/temp_dir.h"

namespace zephrane::testing {

enum class Clip {
  H264_MP4,   // 2 s, H.264 in .mp4
  HEVC_MP4,   // 2 s, H.265 in .mp4
  HEVC_MKV,   // 2 s, H.265 in .mkv
  SHORT_MKV,  // 0.5 s, H.264 in .mkv
  // 2 s, H.264 and two AAC tracks (eng, fre "Commentary", only the first
  // default), a forced German SubRip track, a font attachment, two chapters.
  FILM_MKV,
  // 2 s, H.264, two AAC tracks (eng, ger), two mov_text tracks (eng, spa) and
  // two chapters, which MP4 keeps in a text track of its own.
  SHOW_MP4,
  COVER_MP4,     // 2 s, H.264, AAC and a PNG cover (an attached picture)
  TIMECODE_MOV,  // 2 s, H.264 and a timecode track
  TEN_BIT_MP4,   // 2 s, H.264 in 10 bits (yuv420p10le)
  // 2 s, 10-bit H.265 tagged BT.2020 / PQ, with a mastering display and a
  // content light level in its frames.
  HDR10_MP4,
  LONG_MP4,  // 12 s, H.264 in .mp4
  // 5 minutes, H.264 in .mp4: an encode that is surely still running when a
  // test stops it.
  MINUTES_MP4,
  // 1 s of H.264 and 2 s of AAC in .mp4: the video track ends first.
  EARLY_END_MP4,
  WEBM,  // 2 s, VP8 and Opus in .webm
  AVI,   // 2 s, MPEG-4 Part 2 and MP3 in .avi
  // The kinds of files a real library holds, each 64x64 and 0.6 s, made with
  // ffmpeg's own encoders:
  MPEG_TS,          // MPEG-2 video and MP2 audio in MPEG-TS (.ts)
  RGB_MOV,          // PNG pictures in RGB (rgb24) of one colour, 0x30A040, in .mov
  PRORES_422_MOV,   // ProRes 4:2:2 in 10 bits (yuv422p10le) and 24-bit PCM in .mov
  FFV1_444_AVI,     // FFV1 in 4:4:4, 8 bits (yuv444p), in .avi
  FFV1_12_BIT_AVI,  // FFV1 in 4:2:2, 12 bits (yuv422p12le), in .avi
  NELLYMOSER_FLV,   // Sorenson H.263 and Nellymoser audio in .flv
  AUDIO_COVER_MP4,  // AAC audio and a PNG cover, no picture sequence, in .mp4
  TWO_VIDEOS_MOV,   // two MPEG-4 video tracks and AAC audio in .mov
  // MPEG-2 video, an AC-3 track declared and never filled (ffprobe: 0
  // channels, sample rate 0) and an MP2 track, in MPEG-TS (.ts)
  EMPTY_AUDIO_TS,
  ODD_SIZE_MP4,  // MPEG-4 Part 2 of 65x49 pixels (4:2:0) and AAC, in .mp4
  // Interlaced video of 256x192, large enough for ffmpeg's idet to tell
  // combing, woven from a moving picture at 50 fields a second, top field
  // first: 1 s of H.264 coded as MBAFF in .m2ts, a camcorder's.
  INTERLACED_M2TS,
  // 0.6 s of interlaced MPEG-2 (field DCT) in MPEG-TS, a broadcast's.
  INTERLACED_MPEG2_TS,
  // 0.6 s of progressive H.264 at 25 frames a second whose .mkv says its
  // fields are interlaced ("tb"): a stray tag.
  STRAY_TAG_MKV,
  // 1 s of 10-bit H.265 tagged BT.2020 / PQ with a mastering display and a
  // content light level, in .mov as a phone writes it ("hvc1").
  HDR10_MOV,
};

// True when ffmpeg and ffprobe both run.
bool real_ffmpeg_available();

// ffprobe's own description of a file's streams and chapters (JSON), for
// checks beyond what the program reads of it; a failed run is a test failure.
nlohmann::json describe(const std::filesystem::path& file);

// The cached clip, made on first use. Empty path when ffmpeg could not make it.
std::filesystem::path clip_path(Clip clip);

// For its lifetime the search path holds only the folders of the fake ffmpeg
// and ffprobe, and the fake ffprobe answers from the probed file's text (see
// write_fake_video). The folders are neither the test program's own nor the
// current one, which Windows would search before the path.
class FakeToolsOnPath {
 public:
  FakeToolsOnPath();

 private:
  ScopedEnv path_;
  ScopedEnv from_file_;
};

// The last line of every stand-in video write_fake_video writes: its
// pictures, which the fake ffmpeg's encode leaves out, so a copy comes out
// smaller than its original as a real one does, and the original may go.
inline constexpr std::string_view kFakePictures =
    "pictures=xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";

// Writes a stand-in video that the fake ffprobe describes by its text and the
// fake ffmpeg encodes (kFakePictures); `note` makes two of them differ.
std::filesystem::path write_fake_video(const std::filesystem::path& path, const std::string& codec = "h264",
                                       const std::string& duration = "2.000000", const std::string& note = "");

// What the fake ffmpeg writes when it "encodes" the stand-in video `text`
// with every stream mapped and no pixel format asked: the same text with the
// video as HEVC.
std::string fake_encode_of(const std::string& text);

// The text of a file the fake ffmpeg wrote, its Matroska wrapping taken off.
std::string fake_output_text(const std::filesystem::path& path);

// Polls `done` every 10 ms until it holds or `limit` passes; a guard against
// a hang, not a measure of speed.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(120));

#ifdef ZEPHRANE_WRAPPED_FFMPEG_DIR
// The real ffmpeg's absolute path, found on the search path.
std::optional<std::filesystem::path> real_ffmpeg_path();

// While it lives, "ffmpeg" on the search path is the wrapper
// (tools/ffmpeg_wrapper.cpp) around the real one: it spoils the encode as
// `mode` says ("" for not at all) and writes each call, its arguments joined
// by spaces, as a line of `calls_file`. Construct it after require_ffmpeg().
class WrappedFfmpeg {
 public:
  WrappedFfmpeg(const std::string& mode, std::filesystem::path calls_file);
  std::vector<std::string> calls() const;
  // The calls that decode every frame ("-xerror").
  std::vector<std::string> decodes() const;

 private:
  const std::filesystem::path calls_file_;
  ScopedEnv wrapped_;
  ScopedEnv mode_;
  ScopedEnv calls_;
  ScopedEnv path_;
};
#endif

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Skips the test when the real tools are missing; fails it instead where
  // ZEPHRANE_REQUIRE_REAL_FFMPEG is set.
  void require_ffmpeg();
  // Puts the fake tools alone on the search path until the test ends. Make
  // any real clips first: they need the real ffmpeg.
  void use_fake_tools() { fake_.emplace(); }

  // Copies a cached clip into the videos folder under `name` (UTF-8).
  std::filesystem::path put_clip(Clip clip, const std::string& name);
  // A stand-in video for the fake tools in the videos folder under `name`
  // (UTF-8, may hold folders).
  std::filesystem::path put_fake_video(const std::string& name, const std::string& codec = "h264",
                                       const std::string& duration = "2.000000") {
    return write_fake_video(video(name), codec, duration);
  }
  std::filesystem::path videos() const { return dir_.path() / "videos"; }
  std::filesystem::path video(const std::string& name) const;

  // Scans the videos folder into state->files; returns the count.
  std::size_t scan();
  // The history key of `name` in the videos folder.
  std::string key_of(const std::string& name) const;
  // Sets the controls for a software encode with the given deletion choice.
  void use_encoder(const std::string& codec, bool delete_original, int cq = 28);

  // convert_file on record `index` of a running batch, on this thread.
  bool convert(std::size_t index);

  FileInfo file(std::size_t index) const { return *state->files.get(index); }
  // The log messages so far, without their date and time.
  std::vector<std::string> messages() const;
  bool logged(const std::string& message) const;
  bool logged_prefix(const std::string& prefix) const;
  // Every progress message posted so far, taken out of the queue.
  std::vector<ProgressMessage> drain_progress();
  // The sorted names in the videos folder.
  std::vector<std::string> folder_names() const;

  TempDir dir_;
  std::shared_ptr<EngineState> state;

 private:
  std::optional<FakeToolsOnPath> fake_;
  mutable std::mutex log_mutex_;
  std::vector<std::string> log_;
};

}  // namespace zephrane::testing
