#include "engine/conversion.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/batch.h"
#include "engine/scan.h"
#include "engine_fixture.h"
#include "ffmpeg_tools/pixel_formats.h"
#include "ffmpeg_tools/text_utils.h"
#include "model/format.h"
#include "model/history.h"
#include "model/utf8_prefix.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "tools/fake_matroska.h"

namespace zephrane {
namespace {

namespace fs = std::filesystem;
using testing::Clip;
using testing::read_bytes;

// What this platform says when a rename would have to replace a file.
std::string rename_refusal() {
  testing::TempDir dir;
  const auto refused = rename_no_replace(dir.write("from"), dir.write("to"));
  EXPECT_TRUE(refused.has_value());
  return refused.value_or("");
}

class ConvertTest : public testing::EngineTest {
 protected:
  // Records output `name` in the history as made from `source` with the
  // controls now set.
  void record_in_history(const std::string& name, const std::string& source) {
    const ControlValues c = state->controls.get();
    state->history.record_and_save(key_of(name), {c.codec, c.cq, c.preset, c.audio_codec}, key_of(source),
                                   std::chrono::system_clock::now());
  }

  bool started_an_encoder() const { return logged_prefix("Starting conversion: "); }

  // The messages from `first` on, up to and including the first that begins
  // with `last_prefix`.
  std::vector<std::string> messages_between(const std::string& first, const std::string& last_prefix) const {
    const auto all = messages();
    auto begin = std::find(all.begin(), all.end(), first);
    std::vector<std::string> out;
    for (auto it = begin; it != all.end(); ++it) {
      out.push_back(*it);
      if (it->rfind(last_prefix, 0) == 0) break;
    }
    return out;
  }
};

// With the real ffmpeg and ffprobe on tiny clips.
class ConvertFile : public ConvertTest {
 protected:
  void SetUp() override {
    ConvertTest::SetUp();
    require_ffmpeg();
  }
};

TEST_F(ConvertFile, EncodesAnH264Mp4AndKeepsTheSourceWhenAsked) {
  put_clip(Clip::H264_MP4, "a.mp4");
  use_encoder("libx265", /*delete_original=*/false);
  ASSERT_EQ(scan(), 1u);
  const std::string source = file(0).path;
  const std::string temp = path_to_utf8(video("a.tmp.mkv"));

  EXPECT_TRUE(convert(0));

  const FileInfo f = file(0);
  EXPECT_EQ(f.status, ConversionStatus::COMPLETED);
  EXPECT_TRUE(f.error_message.empty());
  EXPECT_EQ(f.new_size, static_cast<std::int64_t>(fs::file_size(video("a.mkv"))));
  EXPECT_GT(f.encode_time, 0.0);
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"a.mkv", "a.mp4"}));

  const auto entries = state->history.entries();
  ASSERT_TRUE(entries.contains(key_of("a.mkv")));
  const auto& record = entries[key_of("a.mkv")];
  EXPECT_EQ(record["codec"], "libx265");
  EXPECT_EQ(record["cq"], 28);
  EXPECT_EQ(record["preset"], "fast");
  EXPECT_EQ(record["audio_codec"], "copy");
  EXPECT_TRUE(fs::exists(dir_.path() / "meta" / "conversion_history.json"));

  const auto lines = messages_between("Starting conversion: a.mp4", "ENCODED: ");
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[1], "Command: ffmpeg -y -v verbose -i " + source +
                          " -map 0:0 -c:0 libx265 -preset:0 fast -crf:0 28 -enc_time_base:0 1:90000 -disposition:0 default -vsync passthrough -map_metadata 0 "
                          "-map_chapters 0 -max_muxing_queue_size 4096 -progress pipe:1 -nostats " + temp);
  EXPECT_EQ(lines[2].rfind("FFmpeg process started (PID: ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind("FFmpeg output line 1: ", 0), 0u) << lines[3];
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("Waiting for FFmpeg to finish for a.mp4 (processed ", 0) == 0 && l.ends_with(" lines)");
  }));
  EXPECT_EQ(lines[lines.size() - 2], "FFmpeg finished with return code: 0");
  EXPECT_EQ(lines.back(), "ENCODED: a.mp4 | Saved: " + format_size(static_cast<double>(f.original_size - f.new_size)) +
                              " | Time: " + format_time(f.encode_time));

  const auto progress = drain_progress();
  EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](const ProgressMessage& m) {
    const auto* p = std::get_if<FileProgressMsg>(&m);
    return p && p->file_name == "a.mp4" && p->progress > 0 && p->progress <= 100;
  }));
}

TEST_F(ConvertFile, ConvertsAnH265Mp4AndDeletesTheVerifiedSource) {
  put_clip(Clip::HEVC_MP4, "b.mp4");
  use_encoder("libx265", /*delete_original=*/true);
  ASSERT_EQ(scan(), 1u);
  EXPECT_TRUE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED);
  EXPECT_EQ(folder_names(), std::vector<std::string>{"b.mkv"});
}

// Stop while the real encoder works: however the platform ends it (a signal
// it answers, or TerminateProcess, which closes its output at once), the file
// is stopped, not an encoder failure; the partial output goes and the
// original stays.
TEST_F(ConvertFile, StopDuringTheEncodeIsAStopAndKeepsTheOriginal) {
  const fs::path source = put_clip(Clip::MINUTES_MP4, "long.mp4");
  const std::string before = read_bytes(source);
  use_encoder("libx265", /*delete_original=*/true);
  ASSERT_EQ(scan(), 1u);
  bool result = true;
  std::thread worker([&] { result = convert(0); });
  const bool encoding = testing::wait_until([this] { return logged_prefix("FFmpeg output line 1: "); });
  stop_conversion_run(*state);
  worker.join();
  ASSERT_TRUE(encoding);

  EXPECT_FALSE(result);
  EXPECT_EQ(file(0).status, ConversionStatus::FAILED);
  // Nothing of how the ended encoder exited or what it said last: under Wine
  // x265's complaints and TerminateProcess's exit code, here a signal.
  EXPECT_EQ(file(0).error_message, "Stopped by user");
  EXPECT_TRUE(logged("STOPPED: long.mp4 - Stopped by user"));
  EXPECT_FALSE(logged_prefix("FAILED: "));
  EXPECT_TRUE(logged("Conversion interrupted for long.mp4"));
  EXPECT_FALSE(logged_prefix("ENCODED: "));
  EXPECT_EQ(folder_names(), std::vector<std::string>{"long.mp4"});
  EXPECT_EQ(read_bytes(source), before);
  EXPECT_EQ(state->history.size(), 0u);
}

// A source whose path is longer than the 260 characters plain Win32 calls
// take converts and goes like any other: every open, rename and deletion of
// the program, and every path handed to ffmpeg and ffprobe, reaches it. The
// file is listed by hand: MinGW's folder listing, which the scan uses, cannot
// open a folder whose path is that long.
TEST_F(ConvertFile, PathLongerThanTheOldWindowsLimitConverts) {
  std::string folders;
  for (int i = 0; i < 3; ++i) folders += std::string(90, static_cast<char>('a' + i)) + "/";
  const fs::path source = put_clip(Clip::H264_MP4, folders + "clip.mp4");
  ASSERT_GT(path_to_utf8(source).size(), 300u);
  use_encoder("libx265", /*delete_original=*/true);
  FileInfo listed;
  listed.path = path_to_utf8(source);
  listed.original_size = static_cast<std::int64_t>(read_bytes(source).size());
  state->files.replace({listed});

  EXPECT_TRUE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED) << file(0).error_message;
  EXPECT_TRUE(logged_prefix("ENCODED: clip.mp4 | Saved: "));
  std::error_code ec;
  EXPECT_FALSE(fs::exists(source, ec));
  EXPECT_FALSE(fs::exists(video(folders + "clip.tmp.mkv"), ec));
  EXPECT_EQ(testing::describe(video(folders + "clip.mkv"))["streams"][0]["codec_name"], "hevc");
  EXPECT_TRUE(state->history.entries().contains(key_of(folders + "clip.mkv")));
}

TEST_F(ConvertFile, SkipsAnH265MkvUnlessReencodeIsOn) {
  const auto source = put_clip(Clip::HEVC_MKV, "c.mkv");
  const std::string before = read_bytes(source);
  use_encoder("libx265", true);
  ASSERT_EQ(scan(), 1u);
  EXPECT_TRUE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::SKIPPED);
  EXPECT_TRUE(logged("SKIPPED (already H.265 MKV): c.mkv"));
  EXPECT_FALSE(started_an_encoder());
  EXPECT_EQ(read_bytes(source), before);
}

// An .mkv is its own final name: with deletion off its copy would have
// nowhere to go, so nothing is encoded, and the dry run says so as well.
TEST_F(ConvertFile, MkvSourceWithDeleteOffIsSkippedBeforeAnyEncode) {
  const auto source = put_clip(Clip::HEVC_MKV, "c.mkv");
  const std::string before = read_bytes(source);
  use_encoder("libx265", /*delete_original=*/false);
  state->controls.update([](ControlValues& c) { c.reencode_h265 = true; });
  ASSERT_EQ(scan(), 1u);

  const std::string skipped =
      "SKIPPED (its copy would replace it, and Delete Original After Conversion is off): c.mkv";
  for (const bool dry_run : {true, false}) {
    state->settings.update([dry_run](ConversionSettings& s) { s.dry_run = dry_run; });
    EXPECT_TRUE(convert(0)) << dry_run;
    EXPECT_EQ(file(0).status, ConversionStatus::SKIPPED) << dry_run;
  }
  const std::vector<std::string> said = messages();
  EXPECT_EQ(std::count(said.begin(), said.end(), skipped), 2);
  EXPECT_FALSE(logged_prefix("DRY-RUN: c.mkv"));
  EXPECT_FALSE(started_an_encoder());
  EXPECT_EQ(read_bytes(source), before);
  EXPECT_EQ(folder_names(), std::vector<std::string>{"c.mkv"});
  EXPECT_EQ(state->history.size(), 0u);
}

TEST_F(ConvertFile, ReencodedMkvIsSkippedWithSameSettingsAndReplacedWithNewOnes) {
  const auto source = put_clip(Clip::HEVC_MKV, "c.mkv");
  const std::string before = read_bytes(source);
  use_encoder("libx265", /*delete_original=*/true, /*cq=*/28);
  state->controls.update([](ControlValues& c) { c.reencode_h265 = true; });
  record_in_history("c.mkv", "c.mkv");
  ASSERT_EQ(scan(), 1u);

  EXPECT_TRUE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::SKIPPED);
  EXPECT_TRUE(logged("SKIPPED (already converted with same settings): c.mkv"));
  EXPECT_FALSE(started_an_encoder());

  state->controls.update([](ControlValues& c) { c.cq = 30; });
  EXPECT_TRUE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED);
  EXPECT_EQ(folder_names(), std::vector<std::string>{"c.mkv"});
  EXPECT_NE(read_bytes(source), before);
  EXPECT_EQ(state->history.entries()[key_of("c.mkv")]["cq"], 30);
  EXPECT_EQ(state->history.size(), 1u);
}

// clip.mp4 is converted to clip.mkv; clip.avi, whose output name that now
// is, was never converted: it fails before any encode, however the deletion
// and the skip are set, and keeps its source.
struct PairCase {
  const char* name;
  bool delete_original;
  bool skip_already_converted;
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class SecondSourceOfTheSameOutput : public ConvertFile, public ::testing::WithParamInterface<PairCase> {};

TEST_P(SecondSourceOfTheSameOutput, FailsAsItsNameIsTakenAndKeepsItsSource) {
  const PairCase& c = GetParam();
  put_clip(Clip::H264_MP4, "clip.mp4");
  const auto avi = put_clip(Clip::H264_MP4, "clip.avi");
  const std::string avi_bytes = read_bytes(avi);
  use_encoder("libx265", c.delete_original);
  state->controls.update([&c](ControlValues& v) { v.skip_already_converted = c.skip_already_converted; });
  ASSERT_EQ(scan(), 2u);
  ASSERT_EQ(file_name_of(file(1).path), "clip.avi");

  EXPECT_TRUE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED);
  const std::string first_output = read_bytes(video("clip.mkv"));
  EXPECT_FALSE(convert(1));

  const std::string exists = std::make_error_code(std::errc::file_exists).message();
  EXPECT_EQ(file(1).status, ConversionStatus::FAILED);
  EXPECT_EQ(file(1).error_message, exists);
  EXPECT_TRUE(logged("FAILED: clip.avi - " + exists));
  EXPECT_FALSE(logged("SKIPPED (already converted with same settings): clip.avi"));
  EXPECT_FALSE(logged("Starting conversion: clip.avi"));
  EXPECT_EQ(folder_names(), c.delete_original ? (std::vector<std::string>{"clip.avi", "clip.mkv"})
                                              : (std::vector<std::string>{"clip.avi", "clip.mkv", "clip.mp4"}));
  EXPECT_EQ(read_bytes(avi), avi_bytes);
  EXPECT_EQ(read_bytes(video("clip.mkv")), first_output);
  const auto entries = state->history.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[key_of("clip.mkv")]["source"], key_of("clip.mp4"));
}

INSTANTIATE_TEST_SUITE_P(
    Pair, SecondSourceOfTheSameOutput,
    ::testing::Values(PairCase{"KeepOriginals", false, true}, PairCase{"DeleteOriginals", true, true},
                      PairCase{"DeleteOriginalsNoSkip", true, false}),
    [](const ::testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

TEST_F(ConvertFile, DryRunReportsEveryKindOfSkipAndTouchesNothing) {
  put_clip(Clip::H264_MP4, "a.mp4");
  put_clip(Clip::H264_MP4, "b.mp4");
  put_clip(Clip::HEVC_MKV, "b.mkv");  // the recorded output of b.mp4
  put_clip(Clip::HEVC_MKV, "c.mkv");
  use_encoder("libx265", /*delete_original=*/true);
  record_in_history("b.mkv", "b.mp4");
  const std::string history_before = read_bytes(dir_.path() / "meta" / "conversion_history.json");
  state->settings.update([](ConversionSettings& s) { s.dry_run = true; });
  ASSERT_EQ(scan(), 4u);
  const auto names_before = folder_names();

  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(convert(i));
    EXPECT_EQ(file(i).status, ConversionStatus::SKIPPED) << i;
  }
  EXPECT_TRUE(logged("DRY-RUN: a.mp4 -> a.mkv"));
  EXPECT_TRUE(logged("SKIPPED (already converted with same settings): b.mp4"));
  EXPECT_TRUE(logged("SKIPPED (already H.265 MKV): c.mkv"));
  EXPECT_FALSE(started_an_encoder());
  EXPECT_EQ(folder_names(), names_before);
  EXPECT_EQ(read_bytes(dir_.path() / "meta" / "conversion_history.json"), history_before);
}

TEST_F(ConvertFile, FileWithoutADurationFailsBeforeAnyEncoder) {
  dir_.write("videos/broken.mp4", "not a video at all");
  use_encoder("libx265", true);
  ASSERT_EQ(scan(), 1u);
  EXPECT_FALSE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::FAILED);
  EXPECT_EQ(file(0).error_message, "Could not determine video duration");
  EXPECT_TRUE(logged("FAILED (no duration): broken.mp4"));
  EXPECT_TRUE(logged_prefix("Error detecting codec for " + file(0).path + ": "));
  EXPECT_FALSE(started_an_encoder());
  EXPECT_TRUE(fs::exists(video("broken.mp4")));
}

class HardwareEncoder : public ConvertFile, public ::testing::WithParamInterface<const char*> {};

TEST_P(HardwareEncoder, FailsWithoutTheHardwareAndTouchesNoOriginal) {
  const auto source = put_clip(Clip::H264_MP4, "a.mp4");
  const std::string before = read_bytes(source);
  use_encoder(GetParam(), /*delete_original=*/true);
  ASSERT_EQ(scan(), 1u);

  const bool result = convert(0);
  if (file(0).status == ConversionStatus::COMPLETED) GTEST_SKIP() << "this machine has the hardware";
  EXPECT_FALSE(result);
  const FileInfo f = file(0);
  EXPECT_EQ(f.status, ConversionStatus::FAILED);
  const std::string& e = f.error_message;
  EXPECT_TRUE(e.rfind("FFmpeg failed to start: ", 0) == 0 || e.rfind("FFmpeg errors: ", 0) == 0 ||
              e.rfind("FFmpeg returned error code ", 0) == 0)
      << e;
  // The cause, never one of the lines every failure ends with (ffmpeg 7
  // prints half a dozen after it).
  const std::string reason = e.substr(std::min(e.size(), e.find(": ") + 2));
  EXPECT_FALSE(reason.empty()) << e;
  EXPECT_FALSE(is_generic_failure_line(without_log_tags(reason))) << e;
  EXPECT_EQ(e.find("Conversion failed!"), std::string::npos) << e;
  EXPECT_EQ(e.find("Could not open encoder before EOF"), std::string::npos) << e;
#ifndef _WIN32
  std::error_code ec;
  if (std::string(GetParam()) == "hevc_nvenc" && !fs::exists("/usr/lib/x86_64-linux-gnu/libcuda.so.1", ec)) {
    EXPECT_NE(e.find("Cannot load libcuda.so.1"), std::string::npos) << e;
  }
#endif
  EXPECT_EQ(read_bytes(source), before);
  EXPECT_FALSE(fs::exists(video("a.mkv")));
  EXPECT_EQ(state->history.size(), 0u);
  EXPECT_FALSE(state->current_process.get());
}

INSTANTIATE_TEST_SUITE_P(AllThree, HardwareEncoder, ::testing::Values("hevc_nvenc", "hevc_qsv", "hevc_amf"));

// The fake ffmpeg and ffprobe, on stand-in files, where the real tools cannot
// misbehave on demand or where only the file system's rules are in question.
class FakeTools : public ConvertTest {
 protected:
  void SetUp() override {
    ConvertTest::SetUp();
    use_fake_tools();
  }
};

class FakeEncoder : public FakeTools {
 protected:
  void SetUp() override {
    FakeTools::SetUp();
    source_ = put_fake_video("a.mp4");
    before_ = read_bytes(source_);
    ASSERT_EQ(scan(), 1u);
  }

  void expect_source_kept() const { EXPECT_EQ(read_bytes(source_), before_); }

  fs::path source_;
  std::string before_;
};

// ffmpeg started and refused: the error is its exit status and its own
// cause, whether it ended before the look 0.1 s after its start or later.
TEST_F(FakeEncoder, EncoderThatEndsAtOnceFailsWithItsExitStatusAndItsComplaint) {
  use_encoder("fake-reject", true);
  EXPECT_FALSE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::FAILED);
  const std::string& e = file(0).error_message;
  const std::string prefix = "FFmpeg returned error code 1: ";
  // Not the banner that opens the output: the complaint that says why.
  ASSERT_EQ(e.rfind(prefix + "Unknown encoder 'fake-reject' \xC3\xA9", 0), 0u) << e;
  EXPECT_EQ(e.find("failed to start"), std::string::npos) << e;
  const std::string shown = e.substr(prefix.size());
  EXPECT_EQ(utf8_prefix(shown, 199) + "\xC3\xA9", shown);  // 200 characters, the last one whole
  EXPECT_TRUE(logged_prefix("FAILED: a.mp4 - FFmpeg error code 1: Unknown encoder 'fake-reject'"));
  EXPECT_FALSE(state->current_process.get());
  expect_source_kept();
  if (!logged_prefix("FFmpeg process ended immediately")) {
    // Where starting a program takes longer than the look 0.1 s after the
    // start (Wine), the fake is still starting then: the file fails later,
    // through its exit status.
    EXPECT_TRUE(logged("FFmpeg finished with return code: 1"));
    GTEST_SKIP() << "the fake encoder had not ended at the look 0.1 s after its start";
  }
  EXPECT_TRUE(logged("FFmpeg process ended immediately with code 1"));
  EXPECT_TRUE(logged_prefix("Output: fake ffmpeg version 0"));
  EXPECT_FALSE(logged_prefix("Waiting for FFmpeg"));
}

// Only a program that could not be started at all "failed to start".
TEST_F(FakeEncoder, MissingFfmpegFailsToStart) {
  // The program reads ffmpeg's table of pixel formats once, at its first
  // file; here ffmpeg goes only after that, so the encode is what finds it
  // missing.
  ASSERT_TRUE(pixel_format_depth("yuv420p").has_value());
  // The fake ffprobe stays: the probes before the encode need it.
  const testing::ScopedEnv no_ffmpeg("PATH", testing::search_path({path_from_utf8(ZEPHRANE_FAKE_FFPROBE_DIR)}));
  EXPECT_FALSE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::FAILED);
  EXPECT_EQ(file(0).error_message.rfind("FFmpeg failed to start: ", 0), 0u) << file(0).error_message;
  expect_source_kept();
}

struct FakeCase {
  const char* name;
  const char* encoder;
  bool delete_original;
  ConversionStatus status;
  std::string error;           // exact error_message
  std::string failed_log;      // the text after "FAILED: a.mp4 - ", empty when none
  std::vector<std::string> folder;
};

void PrintTo(const FakeCase& c, std::ostream* os) { *os << c.name; }

class FakeEncoderCase : public FakeEncoder, public ::testing::WithParamInterface<FakeCase> {};

TEST_P(FakeEncoderCase, EndsAsItsExitAndOutputSay) {
  const FakeCase& c = GetParam();
  use_encoder(c.encoder, c.delete_original);
  EXPECT_EQ(convert(0), c.status == ConversionStatus::COMPLETED);
  EXPECT_EQ(file(0).status, c.status);
  EXPECT_EQ(file(0).error_message, c.error);
  if (!c.failed_log.empty()) {
    EXPECT_TRUE(logged("FAILED: a.mp4 - " + c.failed_log));
  }
  EXPECT_EQ(folder_names(), c.folder);
  EXPECT_FALSE(state->current_process.get());
  if (fs::exists(source_)) {
    expect_source_kept();
  }
}

const std::string kTrailerError =
    "FFmpeg could not write the whole output: Error writing trailer of a.tmp.mkv: No space left on device";

const std::string kErrorSummary =
    "Invalid data found when processing input; Error while decoding stream #0:0: Invalid data found when "
    "processing input; Failed to inject frame into filter network";

INSTANTIATE_TEST_SUITE_P(
    Exits, FakeEncoderCase,
    ::testing::Values(
        FakeCase{"ErrorLines", "fake-errors", true, ConversionStatus::FAILED, "FFmpeg errors: " + kErrorSummary,
                 "Errors: " + kErrorSummary, {"a.mp4"}},
        FakeCase{"ExitCodeOnly", "fake-exit2", true, ConversionStatus::FAILED, "FFmpeg returned error code 2",
                 "FFmpeg error code 2", {"a.mp4"}},
        FakeCase{"NoOutputFile", "fake-nooutput", true, ConversionStatus::FAILED, "Output file not created",
                 "Output file not created", {"a.mp4"}},
        // A full disk at the end: ffmpeg says so and still exits 0. The cut
        // copy goes, whatever the deletion choice; the original stays.
        FakeCase{"TrailerNotWrittenDeleteOn", "fake-trailer", true, ConversionStatus::FAILED, kTrailerError,
                 kTrailerError, {"a.mp4"}},
        FakeCase{"TrailerNotWrittenDeleteOff", "fake-trailer", false, ConversionStatus::FAILED, kTrailerError,
                 kTrailerError, {"a.mp4"}},
        // Killed before its end was written, without a word: no size, no
        // index. The copy stays for the user to look at, as any refused one.
        FakeCase{"UnfinishedMatroska", "fake-unfinished", true, ConversionStatus::FAILED,
                 "Output lacks its index: the file was not finished", "Output lacks its index: the file was not finished",
                 {"a.mp4", "a.tmp.mkv"}},
        // Already ended with status 0 at the first look: read to the end and completed.
        FakeCase{"EndedAtFirstLookKeepSource", "fake-quick", false, ConversionStatus::COMPLETED, "", "", {"a.mkv", "a.mp4"}},
        FakeCase{"EndedAtFirstLookDeleteSource", "fake-quick", true, ConversionStatus::COMPLETED, "", "", {"a.mkv"}}),
    [](const ::testing::TestParamInfo<FakeCase>& info) { return std::string(info.param.name); });

TEST_F(FakeEncoder, ShortOutputKeepsTheSourceWhenDeletionIsOn) {
  const auto short_output = testing::write_fake_video(dir_.path() / "meta" / "short.mkv", "hevc", "0.500000");
  use_encoder("fake-copy=" + path_to_utf8(short_output), /*delete_original=*/true);
  EXPECT_FALSE(convert(0));
  const std::string message = "Output video stream 0 holds 13 of 50 packets (0.5 of 2.0 s)";
  EXPECT_EQ(file(0).status, ConversionStatus::FAILED);
  EXPECT_EQ(file(0).error_message, message);
  EXPECT_TRUE(logged("FAILED: a.mp4 - " + message));
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"a.mp4", "a.tmp.mkv"}));
  expect_source_kept();
  EXPECT_EQ(state->history.size(), 0u);
}

TEST_F(FakeEncoder, UnreadableOutputKeepsTheSourceWhenDeletionIsOn) {
  const auto garbage = dir_.write("meta/garbage.bin", "not a video");
  use_encoder("fake-copy=" + path_to_utf8(garbage), /*delete_original=*/true);
  EXPECT_FALSE(convert(0));
  const std::string prefix = "Output cannot be read: ffprobe exited with code 1: ";
  EXPECT_EQ(file(0).error_message.rfind(prefix, 0), 0u) << file(0).error_message;
  EXPECT_TRUE(logged_prefix("FAILED: a.mp4 - " + prefix));
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"a.mp4", "a.tmp.mkv"}));
  expect_source_kept();
}

TEST_F(FakeEncoder, ShortOutputIsNotCheckedWhenDeletionIsOff) {
  const auto short_output = testing::write_fake_video(dir_.path() / "meta" / "short.mkv", "hevc", "0.500000");
  use_encoder("fake-copy=" + path_to_utf8(short_output), /*delete_original=*/false);
  EXPECT_TRUE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED);
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"a.mkv", "a.mp4"}));
}

// Stop clears is_converting and then looks at current_process; when it looked
// just before this encoder was stored, the encoder is still ended.
TEST_F(FakeEncoder, StopJustBeforeTheEncoderStartedStillEndsIt) {
  // With deletion on, the read of the source before the encode would be
  // what Stop ends.
  use_encoder("fake-slow", /*delete_original=*/false);
  stop_conversion_run(*state);  // no encoder runs yet: nothing to end
  EXPECT_FALSE(convert_file(*state, 0));
  EXPECT_EQ(file(0).status, ConversionStatus::FAILED);
  EXPECT_EQ(file(0).error_message, "Stopped by user");
  EXPECT_TRUE(logged("STOPPED: a.mp4 - Stopped by user"));
  EXPECT_TRUE(logged("Conversion interrupted for a.mp4"));
  EXPECT_FALSE(fs::exists(video("a.mkv")));
  expect_source_kept();
}

// Stop while the finished copy is decoded for the check ends the decode at
// once (left alone, the fake's decode passes after a minute and the file
// would be Completed); the unchecked copy goes and the original stays.
TEST_F(FakeEncoder, StopEndsTheCheckOfTheOutput) {
  const auto slow = testing::write_fake_video(dir_.path() / "meta" / "slow.mkv", "hevc", "2.000000", "slow_decode");
  use_encoder("fake-copy=" + path_to_utf8(slow), /*delete_original=*/true);
  bool result = true;
  std::thread worker([&] { result = convert(0); });
  EXPECT_TRUE(testing::wait_until([this] {
    std::error_code ec;
    return fs::exists(video("a.tmp.mkv.decoding"), ec);
  }));
  stop_conversion_run(*state);
  worker.join();
  fs::remove(video("a.tmp.mkv.decoding"));

  EXPECT_FALSE(result);
  EXPECT_EQ(file(0).status, ConversionStatus::FAILED);
  EXPECT_EQ(file(0).error_message, "Stopped by user");
  EXPECT_TRUE(logged("Stopped during the check of the output of a.mp4; the unchecked copy is removed"));
  EXPECT_TRUE(logged("STOPPED: a.mp4 - Stopped by user"));
  EXPECT_FALSE(logged_prefix("FAILED: "));
  EXPECT_EQ(folder_names(), std::vector<std::string>{"a.mp4"});
  expect_source_kept();
  EXPECT_EQ(state->history.size(), 0u);
}

// A failed or stopped encode leaves no partial file for the next scan to list.
struct PartialCase {
  const char* name;
  bool stop;  // false: the encoder fails by itself
};

void PrintTo(const PartialCase& c, std::ostream* os) { *os << c.name; }

class PartialOutput : public FakeEncoder, public ::testing::WithParamInterface<PartialCase> {};

TEST_P(PartialOutput, IsRemovedWhenTheEncodeDoesNotFinish) {
  const PartialCase& c = GetParam();
  use_encoder("fake-partial", /*delete_original=*/true);
  bool result = true;
  std::thread worker([&] { result = convert(0); });
  // The encoder has begun its output, and its progress is being read.
  EXPECT_TRUE(testing::wait_until([this] {
    std::error_code ec;
    return fs::exists(video("a.tmp.mkv"), ec) && logged_prefix("FFmpeg output line 1: ");
  }));
  if (c.stop) {
    stop_conversion_run(*state);
  } else {
    dir_.write("videos/a.tmp.mkv.go");  // the fake then exits 2
  }
  worker.join();
  fs::remove(video("a.tmp.mkv.go"));

  EXPECT_FALSE(result);
  EXPECT_EQ(file(0).status, ConversionStatus::FAILED);
  if (c.stop) {
    EXPECT_EQ(file(0).error_message, "Stopped by user");
  } else {
    EXPECT_EQ(file(0).error_message, "FFmpeg returned error code 2");
  }
  // A stop is a stop however the encoder's output ended: Windows ends the
  // child at once, closing its output before a line shows the stop.
  EXPECT_EQ(logged("Conversion interrupted for a.mp4"), c.stop);
  EXPECT_EQ(logged("STOPPED: a.mp4 - Stopped by user"), c.stop);
  EXPECT_EQ(folder_names(), std::vector<std::string>{"a.mp4"});
  expect_source_kept();
}

INSTANTIATE_TEST_SUITE_P(FailedAndStopped, PartialOutput,
                         ::testing::Values(PartialCase{"EncoderFails", false}, PartialCase{"Stopped", true}),
                         [](const ::testing::TestParamInfo<PartialCase>& info) { return std::string(info.param.name); });

// Stop while the encoder is silent and the read waits for its next line:
// ending it closes its output with no line after the stop (on Windows
// TerminateProcess does so at once), and the file is still a stopped one.
TEST_F(FakeEncoder, StopWhileTheEncoderIsSilentIsAStop) {
  use_encoder("fake-quiet", /*delete_original=*/true);
  bool result = true;
  std::thread worker([&] { result = convert(0); });
  EXPECT_TRUE(testing::wait_until([this] { return logged_prefix("FFmpeg output line 1: "); }));
  // The read is waiting for a line that never comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop_conversion_run(*state);
  worker.join();
  fs::remove(video("a.tmp.mkv.go"));

  EXPECT_FALSE(result);
  EXPECT_EQ(file(0).status, ConversionStatus::FAILED);
  EXPECT_EQ(file(0).error_message, "Stopped by user");
  EXPECT_TRUE(logged("Conversion interrupted for a.mp4"));
  EXPECT_EQ(folder_names(), std::vector<std::string>{"a.mp4"});
  expect_source_kept();
}

// Another program takes the final name while the encode runs: the rename
// refuses, and with it nothing is deleted. The finished copy stays under its
// temporary name.
class NameTakenDuringTheEncode : public FakeEncoder, public ::testing::WithParamInterface<bool> {};

TEST_P(NameTakenDuringTheEncode, KeepsTheSourceTheCopyAndTheNewcomer) {
  const bool delete_original = GetParam();
  use_encoder("fake-taken=" + path_to_utf8(video("a.mkv")), delete_original);
  EXPECT_FALSE(convert(0));
  const std::string refusal = rename_refusal();
  EXPECT_EQ(file(0).status, ConversionStatus::FAILED);
  EXPECT_EQ(file(0).error_message, refusal);
  EXPECT_TRUE(logged("FAILED: a.mp4 - " + refusal));
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"a.mkv", "a.mp4", "a.tmp.mkv"}));
  expect_source_kept();
  EXPECT_EQ(testing::fake_output_text(video("a.tmp.mkv")), testing::fake_encode_of(before_));
  EXPECT_EQ(read_bytes(video("a.mkv")), "taken during the encode\n");
  EXPECT_EQ(state->history.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(DeleteOffAndOn, NameTakenDuringTheEncode, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "DeleteOn" : "DeleteOff");
                         });

// Windows refuses to delete a read-only file; POSIX asks only the folder.
// Either way the copy has its final name, so the file is Completed.
TEST_F(FakeEncoder, ASourceThatCannotBeDeletedStaysAndTheFileIsCompleted) {
  fs::permissions(source_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // A copy of a writable file: copying the read-only source would make a
  // read-only output, which ffmpeg never writes.
  // Smaller than the source, as an encode is.
  const auto encoded = dir_.write("meta/encoded.mkv", testing::fake_encode_of(before_) + "encoded\n");
  use_encoder("fake-copy=" + path_to_utf8(encoded), /*delete_original=*/true);
  EXPECT_TRUE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED);
  EXPECT_TRUE(file(0).error_message.empty()) << file(0).error_message;
  EXPECT_EQ(testing::fake_output_text(video("a.mkv")), read_bytes(encoded));
  EXPECT_TRUE(logged_prefix("ENCODED: a.mp4 | Saved: "));
  EXPECT_EQ(state->history.size(), 1u);
#ifdef _WIN32
  EXPECT_TRUE(logged_prefix("Kept the original: a.mp4 - could not delete it: "));
  EXPECT_FALSE(logged_prefix("Deleted the original: "));
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"a.mkv", "a.mp4"}));
  expect_source_kept();
  fs::permissions(source_, fs::perms::owner_write, fs::perm_options::add);  // so the folder can go
#else
  EXPECT_FALSE(logged_prefix("Kept the original: "));
  EXPECT_TRUE(logged("Deleted the original: a.mp4"));
  EXPECT_EQ(folder_names(), std::vector<std::string>{"a.mkv"});
#endif
}

TEST(KeepOriginalNote, SaysHowMuchLargerTheCopyIsRoundedUp) {
  const struct {
    std::uintmax_t original, copy;
    std::optional<std::string> note;
  } cases[] = {
      {100, 99, std::nullopt},
      {100, 100, "Kept the original: the new file is no smaller"},
      {100, 112, "Kept the original: the new file is 12% larger"},
      {1000, 1001, "Kept the original: the new file is 1% larger"},
      {100, 350, "Kept the original: the new file is 250% larger"},
      {0, 5, "Kept the original: the new file is larger"},
      // A 4 TiB film and a copy 1 TiB and a byte larger.
      {std::uintmax_t{1} << 42, (std::uintmax_t{1} << 42) + (std::uintmax_t{1} << 40) + 1,
       "Kept the original: the new file is 26% larger"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keep_original_note(c.original, c.copy), c.note) << c.original << " " << c.copy;
  }
}

// A copy no smaller than its original saves nothing: the original stays,
// deletion on or not, and the history keeps the next batch from encoding it
// again. A .mkv original would lose its name to the copy, so there the copy
// goes instead.
TEST_F(FakeTools, ACopyNoSmallerThanItsOriginalNeverReplacesIt) {
  for (const std::string name : {"a.mp4", "b.mkv"}) {
    SCOPED_TRACE(name);
    const fs::path source = put_fake_video(name);
    const std::string before = read_bytes(source);
    const auto larger = dir_.write("meta/larger.mkv", testing::fake_encode_of(before) + std::string(400, 'x') + "\n");
    use_encoder("fake-copy=" + path_to_utf8(larger), /*delete_original=*/true);
    ASSERT_EQ(scan(), 1u);
    const std::string final_name = path_to_utf8(path_from_utf8(name).stem()) + ".mkv";
    const bool own_output = final_name == name;

    EXPECT_TRUE(convert(0));
    EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED);
    const std::uintmax_t copy_size = tools::as_fake_matroska(read_bytes(larger)).size();
    const std::string note = *keep_original_note(before.size(), copy_size);
    EXPECT_EQ(file(0).error_message, note);
    EXPECT_EQ(read_bytes(source), before);
    if (own_output) {
      EXPECT_EQ(folder_names(), std::vector<std::string>{name});
      EXPECT_TRUE(logged(note + " - " + name + " stays as it was and the new file is removed"));
    } else {
      EXPECT_EQ(folder_names(), (std::vector<std::string>{final_name, name}));
      EXPECT_EQ(testing::fake_output_text(video(final_name)), read_bytes(larger));
      EXPECT_TRUE(logged(note + " - " + name + " stays beside " + final_name));
    }

    // The larger copy is the program's own: not listed.
    ASSERT_EQ(scan(), 1u);
    for (std::size_t i = 0; i < state->files.size(); ++i) EXPECT_TRUE(convert(i));
    EXPECT_TRUE(logged("SKIPPED (already converted with same settings): " + name));
    EXPECT_EQ(read_bytes(source), before);
    for (const auto& entry : fs::directory_iterator(videos())) fs::remove(entry.path());
  }
}

TEST_F(FakeEncoder, ATemporaryNameThisRunDidNotMakeIsNeverOverwritten) {
  const auto other = dir_.write("videos/a.tmp.mkv", "someone's file");
  use_encoder("fake-quick", /*delete_original=*/true);
  EXPECT_FALSE(convert(0));
  const std::string message = "Temporary output already exists: a.tmp.mkv";
  EXPECT_EQ(file(0).status, ConversionStatus::FAILED);
  EXPECT_EQ(file(0).error_message, message);
  EXPECT_TRUE(logged("FAILED: a.mp4 - " + message));
  EXPECT_FALSE(logged_prefix("Starting conversion: "));
  EXPECT_EQ(read_bytes(other), "someone's file");
  expect_source_kept();
}

// A recording that goes on while its first part is encoded: the copy holds
// only what was there when the encode began.
TEST_F(FakeEncoder, ASourceThatGrowsDuringTheEncodeIsKept) {
  use_encoder("fake-grow", /*delete_original=*/true);
  EXPECT_FALSE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::FAILED);
  EXPECT_EQ(file(0).error_message, "Source changed during conversion");
  EXPECT_TRUE(logged("FAILED: a.mp4 - Source changed during conversion"));
  EXPECT_EQ(read_bytes(source_), before_ + "recorded on\n");
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"a.mp4", "a.tmp.mkv"}));
  EXPECT_EQ(testing::fake_output_text(video("a.tmp.mkv")), testing::fake_encode_of(before_));
  EXPECT_EQ(state->history.size(), 0u);
}

// A file that grows while it is probed is left alone; one that reads the same
// at both ends is converted however new it is (every other test's source was
// written a moment before its conversion).
TEST_F(FakeEncoder, ASourceStillBeingWrittenIsSkipped) {
  use_encoder("fake-quick", /*delete_original=*/true);
  {
    const testing::ScopedEnv growing("FAKE_FFPROBE_APPEND", "1");
    EXPECT_TRUE(convert(0));
  }
  EXPECT_EQ(file(0).status, ConversionStatus::SKIPPED);
  EXPECT_TRUE(logged("SKIPPED (still being written): a.mp4"));
  EXPECT_FALSE(logged_prefix("Starting conversion: "));
  EXPECT_EQ(folder_names(), std::vector<std::string>{"a.mp4"});
  EXPECT_EQ(read_bytes(source_).rfind(before_, 0), 0u);
}

// Two copies of the program, each with its own records, on one folder: the
// one that comes second while the first encodes finds the temporary output
// held by the first, passes the file over and leaves it and the original
// alone (also where its scan listed that output); the first finishes with a
// copy that only it wrote.
TEST_F(FakeEncoder, ASecondConversionOfTheSameSourceNeverWritesTheSameTemporaryOutput) {
  use_encoder("fake-slow", /*delete_original=*/true);
  bool first_result = false;
  std::thread first([&] { first_result = convert(0); });
  EXPECT_TRUE(testing::wait_until([this] { return logged_prefix("FFmpeg output line 1: "); }));

  ConversionSettings second_settings;
  second_settings.log_path = path_to_utf8(dir_.path() / "meta" / "second.log");
  EngineState second(dir_.path() / "meta" / "second_history.json", second_settings);
  second.controls.set(state->controls.get());
  std::vector<std::string> second_log;
  second.logger.set_sink([&second_log](const std::string& line) { second_log.push_back(line.substr(22)); });
  // Its scan lists the first one's output as well.
  ASSERT_EQ(scan_into(second, videos()), 2u);
  const std::size_t index = file_name_of(second.files.get(0)->path) == "a.mp4" ? 0 : 1;
  ASSERT_EQ(file_name_of(second.files.get(index)->path), "a.mp4");
  second.is_converting = true;
  for (const std::size_t i : {index, 1 - index}) {
    EXPECT_TRUE(convert_file(second, i)) << i;
    EXPECT_EQ(second.files.get(i)->status, ConversionStatus::SKIPPED) << i;
  }
  EXPECT_NE(std::find(second_log.begin(), second_log.end(), "SKIPPED (in progress elsewhere): a.mp4"),
            second_log.end());
  EXPECT_NE(std::find(second_log.begin(), second_log.end(), "SKIPPED (in progress elsewhere): a.tmp.mkv"),
            second_log.end());
  EXPECT_TRUE(fs::exists(video("a.tmp.mkv"))) << "the first copy's output is left alone";
  expect_source_kept();

  dir_.write("videos/a.tmp.mkv.go");
  first.join();
  fs::remove(video("a.tmp.mkv.go"));
  second.logger.set_sink({});
  EXPECT_TRUE(first_result);
  EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED) << file(0).error_message;
  EXPECT_EQ(folder_names(), std::vector<std::string>{"a.mkv"});
  EXPECT_EQ(testing::fake_output_text(video("a.mkv")), testing::fake_encode_of(before_));
}

TEST_F(FakeEncoder, ADeletedOutputNoLongerCausesASkip) {
  use_encoder("fake-quick", /*delete_original=*/false);
  EXPECT_TRUE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED);
  EXPECT_TRUE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::SKIPPED);

  fs::remove(video("a.mkv"));
  EXPECT_TRUE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED);
  const auto all = messages();
  EXPECT_EQ(std::count(all.begin(), all.end(), "Starting conversion: a.mp4"), 2);
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"a.mkv", "a.mp4"}));
}

// The converted file keeps its source's date, also where it replaced it.
struct DateCase {
  const char* name;
  const char* source;
  bool delete_original;
  const char* output;
};

void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }

class OutputDate : public FakeTools, public ::testing::WithParamInterface<DateCase> {};

TEST_P(OutputDate, IsTheSourcesModificationTime) {
  const DateCase& c = GetParam();
  const auto source = put_fake_video(c.source);
  const auto date = fs::last_write_time(source) - std::chrono::hours(24 * 365 * 10) - std::chrono::seconds(777);
  fs::last_write_time(source, date);
  use_encoder("fake-quick", c.delete_original);
  ASSERT_EQ(scan(), 1u);
  ASSERT_TRUE(convert(0)) << file(0).error_message;
  EXPECT_EQ(fs::last_write_time(video(c.output)), date);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OutputDate,
    ::testing::Values(DateCase{"BesideTheSource", "a.mp4", false, "a.mkv"},
                      DateCase{"SourceDeleted", "a.mp4", true, "a.mkv"},
                      DateCase{"SourceReplaced", "c.mkv", true, "c.mkv"}),
    [](const ::testing::TestParamInfo<DateCase>& info) { return std::string(info.param.name); });

// Where names ignore letter case, clip.MKV is its own output; where they do
// not, its output clip.mkv is another file.
struct UpperCaseMkvCase {
  const char* name;
  bool delete_original;
  bool converted_where_case_is_ignored;
  std::vector<std::string> folder_where_case_is_ignored;
  std::vector<std::string> folder_where_case_counts;
};

void PrintTo(const UpperCaseMkvCase& c, std::ostream* os) { *os << c.name; }

class UpperCaseMkv : public FakeTools, public ::testing::WithParamInterface<UpperCaseMkvCase> {};

TEST_P(UpperCaseMkv, IsItsOwnOutputOnlyWhereNamesIgnoreCase) {
  const UpperCaseMkvCase& c = GetParam();
  const auto source = put_fake_video("clip.MKV");
  const std::string before = read_bytes(source);
  const auto encoded = dir_.write("meta/encoded.mkv", testing::fake_encode_of(before) + "encoded\n");
  use_encoder("fake-copy=" + path_to_utf8(encoded), c.delete_original);
  // Listed under the upper-case ending, which finds it on every platform.
  state->settings.update([](ConversionSettings& s) { s.video_extensions = {".MKV"}; });
  ASSERT_EQ(scan(), 1u);
  const bool ignore_case = file_names_ignore_case();

  const bool converted = ignore_case ? c.converted_where_case_is_ignored : true;
  EXPECT_TRUE(convert(0));
  EXPECT_EQ(folder_names(), ignore_case ? c.folder_where_case_is_ignored : c.folder_where_case_counts);
  if (!converted) {
    // The copy could take the name only by replacing the source: nothing is
    // encoded, and the source stays as it was.
    EXPECT_EQ(file(0).status, ConversionStatus::SKIPPED);
    EXPECT_TRUE(logged("SKIPPED (its copy would replace it, and Delete Original After Conversion is off): clip.MKV"));
    EXPECT_EQ(read_bytes(source), before);
    EXPECT_EQ(state->history.size(), 0u);
    return;
  }
  const std::string output = ignore_case ? "clip.MKV" : "clip.mkv";
  EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED);
  EXPECT_EQ(testing::fake_output_text(video(output)), read_bytes(encoded));
  if (!c.delete_original) {
    EXPECT_EQ(read_bytes(source), before);
  }
  const auto entries = state->history.entries();
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries.contains(key_of(output))) << key_of(output);
}

INSTANTIATE_TEST_SUITE_P(
    DeleteOffAndOn, UpperCaseMkv,
    ::testing::Values(UpperCaseMkvCase{"DeleteOff", false, false, {"clip.MKV"}, {"clip.MKV", "clip.mkv"}},
                      UpperCaseMkvCase{"DeleteOn", true, true, {"clip.MKV"}, {"clip.mkv"}}),
    [](const ::testing::TestParamInfo<UpperCaseMkvCase>& info) { return std::string(info.param.name); });

// The final name of clip.avi is held by a file of its own: neither that file
// nor the source may be lost, whatever the deletion choice. Where names ignore
// case, CLIP.MKV holds the name clip.mkv too.
struct HeldNameCase {
  const char* name;
  const char* held_by;
  bool delete_original;
};

void PrintTo(const HeldNameCase& c, std::ostream* os) { *os << c.name; }

class HeldFinalName : public FakeTools, public ::testing::WithParamInterface<HeldNameCase> {};

TEST_P(HeldFinalName, FailsAndKeepsTheSourceTheCopyAndTheHolder) {
  const HeldNameCase& c = GetParam();
  const auto source = put_fake_video("clip.avi");
  const std::string before = read_bytes(source);
  const auto holder = testing::write_fake_video(video(c.held_by), "hevc", "9.000000", "another film");
  const std::string held = read_bytes(holder);
  use_encoder("fake-quick", c.delete_original);
  state->settings.update([](ConversionSettings& s) { s.video_extensions = {".avi"}; });
  ASSERT_EQ(scan(), 1u);

  const bool clash = std::string(c.held_by) == "clip.mkv" || file_names_ignore_case();
  EXPECT_EQ(convert(0), !clash);
  EXPECT_EQ(read_bytes(holder), held);
  if (!clash) {
    // CLIP.MKV and clip.mkv are two names here.
    EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED);
    EXPECT_EQ(testing::fake_output_text(video("clip.mkv")), testing::fake_encode_of(before));
    return;
  }
  const std::string exists = std::make_error_code(std::errc::file_exists).message();
  EXPECT_EQ(file(0).status, ConversionStatus::FAILED);
  EXPECT_EQ(file(0).error_message, exists);
  EXPECT_TRUE(logged("FAILED: clip.avi - " + exists));
  EXPECT_FALSE(started_an_encoder()) << "refused before hours of encoding";
  std::vector<std::string> expected{"clip.avi", c.held_by};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_names(), expected);
  EXPECT_EQ(read_bytes(source), before);
  EXPECT_EQ(state->history.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Holders, HeldFinalName,
    ::testing::Values(HeldNameCase{"SameNameDeleteOff", "clip.mkv", false},
                      HeldNameCase{"SameNameDeleteOn", "clip.mkv", true},
                      HeldNameCase{"OtherCaseDeleteOn", "CLIP.MKV", true}),
    [](const ::testing::TestParamInfo<HeldNameCase>& info) { return std::string(info.param.name); });

// A folder and a file with accents and an emoji: the scan finds the file, the
// probes and the encoder get its name intact, and the history key is the
// normalised output path, found again from the history file on the next run.
TEST_F(FakeTools, NonAsciiFolderAndFileGoThroughScanEncodeAndHistory) {
  const std::string folder = "Vid\xC3\xA9os \xF0\x9F\x8E\xAC";
  const std::string source_name = folder + "/clip \xC3\xA9.mp4";
  const std::string output_name = folder + "/clip \xC3\xA9.mkv";
  const auto source = put_fake_video(source_name);
  use_encoder("fake-quick", /*delete_original=*/false);

  ASSERT_EQ(scan(), 1u);
  EXPECT_EQ(path_from_utf8(file(0).path), source);
  EXPECT_EQ(file_name_of(file(0).path), "clip \xC3\xA9.mp4");

  EXPECT_TRUE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED) << file(0).error_message;
  EXPECT_TRUE(logged_prefix("ENCODED: clip \xC3\xA9.mp4 | Saved: "));
  // The fake encoder encoded the source: both names reached it whole.
  ASSERT_TRUE(fs::exists(video(output_name)));
  EXPECT_EQ(testing::fake_output_text(video(output_name)), testing::fake_encode_of(read_bytes(source)));
  EXPECT_FALSE(fs::exists(video(folder + "/clip \xC3\xA9.tmp.mkv")));

  const auto entries = state->history.entries();
  ASSERT_EQ(entries.size(), 1u);
  const std::string key = entries.begin().key();
  EXPECT_EQ(key, key_of(output_name));
  const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
  EXPECT_TRUE(key.ends_with(sep + folder + sep + "clip \xC3\xA9.mkv")) << key;
  EXPECT_EQ(_normalize_path(key), key);

  // The next start reads the history from its file. The scan now also lists
  // the output, whose key is the same; re-encoding is on, so that the output,
  // H.265 in .mkv, meets the history rather than the H.265 skip.
  ASSERT_FALSE(state->history.load().has_value());
  state->controls.update([](ControlValues& c) { c.reencode_h265 = true; });
  ASSERT_EQ(scan(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(convert(i));
    EXPECT_EQ(file(i).status, ConversionStatus::SKIPPED) << file(i).path;
  }
  EXPECT_TRUE(logged("SKIPPED (already converted with same settings): clip \xC3\xA9.mp4"));
  EXPECT_TRUE(logged("SKIPPED (already converted with same settings): clip \xC3\xA9.mkv"));
  EXPECT_FALSE(logged_prefix("Starting conversion: clip \xC3\xA9.mkv"));
}

}  // namespace
}  // namespace zephrane
