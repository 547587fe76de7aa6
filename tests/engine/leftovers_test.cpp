// The temporary outputs the program leaves: what a crash in the middle of an
// encode leaves is removed at the next start and the file converts again; a
// copy kept after a refused check is named, never listed as a video, and
// replaced by the next attempt; a file under a temporary name that the
// program did not make is never touched.
#include <chrono>
#include <fstream>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/conversion.h"
#include "engine/scan.h"
#include "engine/temp_outputs.h"
#include "engine_fixture.h"
#include "platform/file_identity.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "process/process.h"
#include "process/test_env.h"

namespace zephrane {
namespace {

namespace fs = std::filesystem;
using testing::Clip;
using testing::read_bytes;
using testing::wait_until;

// The lines of a text file; none when it cannot be read (yet).
std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Leftovers : public testing::EngineTest {
 protected:
  std::optional<LeftoverEntry> recorded(const std::string& name) const {
    return state->leftovers.find(path_to_utf8(video(name)));
  }
  // The record as the next start of the program reads it from its file.
  std::vector<LeftoverEntry> record_on_disk() const {
    LeftoverRecord record(state->leftovers.file());
    EXPECT_EQ(record.load(), std::nullopt);
    return record.entries();
  }
};

// While ffmpeg writes, the temporary output is on record as the program's;
// once it has its final name, the record is empty again.
TEST_F(Leftovers, RecordedWhileWrittenAndClearedOnceInPlace) {
  put_fake_video("a.mp4");
  use_fake_tools();
  ASSERT_EQ(scan(), 1u);
  use_encoder("fake-slow", /*delete_original=*/false);
  bool result = false;
  std::thread worker([&] { result = convert(0); });
  EXPECT_TRUE(wait_until([this] { return logged_prefix("FFmpeg output line 1: "); }));
  const std::vector<LeftoverEntry> during = record_on_disk();
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during[0].path, path_to_utf8(video("a.tmp.mkv")));
  EXPECT_EQ(during[0].state, LeftoverEntry::State::Writing);
  std::string error;
  const std::optional<FileIdentity> written = file_identity(video("a.tmp.mkv"), error);
  ASSERT_TRUE(written.has_value()) << error;
  EXPECT_EQ(during[0].identity.file_id, written->file_id);
  EXPECT_TRUE(still_matches(during[0], *written));

  dir_.write("videos/a.tmp.mkv.go");
  worker.join();
  fs::remove(video("a.tmp.mkv.go"));
  EXPECT_TRUE(result);
  EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED) << file(0).error_message;
  EXPECT_TRUE(record_on_disk().empty());
  EXPECT_TRUE(state->leftovers.entries().empty());
}

// A failed encode removes its partial output and its record.
TEST_F(Leftovers, AFailedEncodeLeavesNeitherFileNorRecord) {
  put_fake_video("a.mp4");
  use_fake_tools();
  ASSERT_EQ(scan(), 1u);
  use_encoder("fake-exit2", /*delete_original=*/true);
  EXPECT_FALSE(convert(0));
  EXPECT_EQ(folder_names(), std::vector<std::string>{"a.mp4"});
  EXPECT_TRUE(record_on_disk().empty());
}

// A copy refused by the check stays for the user, is named in the log, is
// no video to the scan (also after a restart), and the next attempt at its
// source replaces it.
TEST_F(Leftovers, AKeptCopyIsNamedNotListedAndReplacedByTheNextAttempt) {
  const fs::path source = put_fake_video("a.mp4");
  const std::string before = read_bytes(source);
  use_fake_tools();
  ASSERT_EQ(scan(), 1u);
  const auto short_output = testing::write_fake_video(dir_.path() / "meta" / "short.mkv", "hevc", "0.500000");
  use_encoder("fake-copy=" + path_to_utf8(short_output), /*delete_original=*/true);
  EXPECT_FALSE(convert(0));
  EXPECT_EQ(file(0).error_message, "Output video stream 0 holds 00:00:00 of 00:00:02");
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"a.mp4", "a.tmp.mkv"}));
  EXPECT_TRUE(logged("The copy is kept as a.tmp.mkv for you to look at; the next attempt at a.mp4 replaces it"));
  const std::optional<LeftoverEntry> kept = recorded("a.tmp.mkv");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->state, LeftoverEntry::State::Kept);

  // A new start keeps it, says where it is, and its scan lists the source alone.
  EXPECT_EQ(clean_leftovers(*state), 0u);
  EXPECT_TRUE(logged("A copy kept after a refused check is waiting for you to look at: " +
                     path_to_utf8(video("a.tmp.mkv"))));
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"a.mp4", "a.tmp.mkv"}));
  ASSERT_EQ(scan(), 1u);
  EXPECT_EQ(file_name_of(file(0).path), "a.mp4");

  // A dry run says what the real run does: the copy is no obstacle.
  state->settings.update([](ConversionSettings& s) { s.dry_run = true; });
  EXPECT_TRUE(convert(0));
  EXPECT_TRUE(logged("DRY-RUN: a.mp4 -> a.mkv"));
  state->settings.update([](ConversionSettings& s) { s.dry_run = false; });

  use_encoder("fake-quick", /*delete_original=*/false);
  EXPECT_TRUE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED) << file(0).error_message;
  EXPECT_TRUE(logged("Replacing a.tmp.mkv, the copy kept after an earlier refused check"));
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"a.mkv", "a.mp4"}));
  EXPECT_EQ(testing::fake_output_text(video("a.mkv")), testing::fake_encode_of(before));
  EXPECT_TRUE(record_on_disk().empty());
}

// A recorded name whose file is no longer the one recorded (the user
// replaced it, or touched a kept copy) is anyone's file: the start leaves it
// and drops the entry, and the conversion fails as for any such file.
TEST_F(Leftovers, ARecordedNameWithAnotherFileIsLeftAlone) {
  const struct {
    const char* name;
    LeftoverEntry::State state;
    bool other_inode;  // else: same file, another size (a kept copy written to)
  } cases[] = {
      {"WritingOtherFile", LeftoverEntry::State::Writing, true},
      {"KeptOtherFile", LeftoverEntry::State::Kept, true},
      {"KeptWrittenTo", LeftoverEntry::State::Kept, false},
  };
  put_fake_video("a.mp4");
  use_fake_tools();
  ASSERT_EQ(scan(), 1u);
  use_encoder("fake-quick", /*delete_original=*/false);
  for (const auto& c : cases) {
    const fs::path temp = dir_.write("videos/a.tmp.mkv", "someone's file");
    std::string error;
    std::optional<FileIdentity> identity = file_identity(temp, error);
    ASSERT_TRUE(identity.has_value()) << error;
    if (c.other_inode) {
      identity->file_id += 1;
    } else {
      identity->size -= 1;
    }
    ASSERT_EQ(state->leftovers.put({path_to_utf8(temp), c.state, *identity}), std::nullopt);

    EXPECT_EQ(clean_leftovers(*state), 0u) << c.name;
    EXPECT_EQ(read_bytes(temp), "someone's file") << c.name;
    EXPECT_TRUE(state->leftovers.entries().empty()) << c.name;
    // Also when the record still names it as the program's, the claim does
    // not take it.
    ASSERT_EQ(state->leftovers.put({path_to_utf8(temp), c.state, *identity}), std::nullopt);
    EXPECT_FALSE(convert(0)) << c.name;
    EXPECT_EQ(file(0).error_message, "Temporary output already exists: a.tmp.mkv") << c.name;
    EXPECT_EQ(read_bytes(temp), "someone's file") << c.name;
    ASSERT_EQ(state->leftovers.replace({}), std::nullopt);
    fs::remove(temp);
  }
}

// On a file system without the rename flag, or without hard links as well
// (VirtualBox's shared folders), the copy still takes its final name and the
// original goes only after it.
#ifndef _WIN32
TEST_F(Leftovers, EachWayOfTheRenameGivesTheSameConversion) {
  put_fake_video("a.mp4");
  use_fake_tools();
  ASSERT_EQ(scan(), 1u);
  use_encoder("fake-quick", /*delete_original=*/true);
  for (const NoReplaceWay way : {NoReplaceWay::HardLink, NoReplaceWay::Claim}) {
    skip_no_replace_ways_for_tests(way);
    const fs::path source = put_fake_video("a.mp4");
    const bool converted = convert(0);
    skip_no_replace_ways_for_tests(NoReplaceWay::RenameFlag);
    EXPECT_TRUE(converted);
    EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED) << file(0).error_message;
    EXPECT_EQ(folder_names(), std::vector<std::string>{"a.mkv"});
    fs::remove(video("a.mkv"));
    ASSERT_EQ(state->history.clear_and_save(), std::nullopt);
  }
}
#endif

// The program killed in the middle of an encode, as a crash ends it: nothing
// of it cleans up. The next start removes what it left, and the file then
// converts.
TEST_F(Leftovers, WhatACrashLeftIsRemovedAtTheNextStartAndTheFileConverts) {
  require_ffmpeg();
  if (IsSkipped()) return;
  put_clip(Clip::LONG_MP4, "long.mp4");
  const fs::path app_dir = dir_.path() / "meta";
  const fs::path temp = video("long.tmp.mkv");
  // The slowest preset keeps ffmpeg at work long after the kill below.
  std::string start_error;
  const std::unique_ptr<Process> host = Process::start(
      {ZEPHRANE_ENGINE_HOST, path_to_utf8(app_dir), path_to_utf8(video("long.mp4")), "libx265", "veryslow"},
      StderrMode::Merged, start_error);
  ASSERT_TRUE(host) << start_error;
  const fs::path host_log = app_dir / "encode.log";
  std::int64_t ffmpeg_pid = 0;
  ASSERT_TRUE(wait_until([&] {
    for (const std::string& line : lines_of(host_log)) {
      const std::size_t at = line.find("FFmpeg process started (PID: ");
      if (at != std::string::npos) ffmpeg_pid = std::stoll(line.substr(at + 29));
    }
    return ffmpeg_pid != 0;
  }));
  ASSERT_TRUE(host->kill());
  host->wait();
  EXPECT_TRUE(fs::exists(temp));
  EXPECT_FALSE(lines_of(host_log).empty());
  // What ffmpeg does once its parent is gone is its own affair; the test
  // waits for it, so the file is no longer written when it is looked at.
  EXPECT_TRUE(wait_until([&] { return !testing::process_exists(ffmpeg_pid); }));
  ASSERT_TRUE(fs::exists(temp));
  EXPECT_EQ(record_on_disk().size(), 1u);

  EXPECT_EQ(clean_leftovers(*state), 1u);
  EXPECT_TRUE(logged("Removed " + path_to_utf8(temp) + ", left by a conversion that did not finish"));
  EXPECT_EQ(folder_names(), std::vector<std::string>{"long.mp4"});
  EXPECT_TRUE(record_on_disk().empty());

  use_encoder("libx265", /*delete_original=*/false);
  ASSERT_EQ(scan(), 1u);
  EXPECT_TRUE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED) << file(0).error_message;
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"long.mkv", "long.mp4"}));
}

}  // namespace
}  // namespace zephrane
