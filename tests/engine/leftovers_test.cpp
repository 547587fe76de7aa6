// The temporary outputs the program leaves: what a crash in the middle of an
// encode leaves is removed at the next start and the file converts again; a
// copy kept after a refused check is named, never listed as a video, and
// replaced by the next attempt; a file under a temporary name that the
// program did not make is never touched.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/conversion.h"
#include "engine/scan.h"
#include "engine/temp_outputs.h"
#include "engine_fixture.h"
#include "platform/file_identity.h"
#include "platform/name_limit.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/work_lock.h"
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

// What the conversion says of a final name held by another file.
std::string rename_refusal_text() { return std::make_error_code(std::errc::file_exists).message(); }

class Leftovers : public testing::EngineTest {
 protected:
  std::optional<LeftoverEntry> recorded(const std::string& name) const {
    return state->leftovers.find(path_to_utf8(video(name)));
  }
  // The index of the listed file called `name`; fails the test if none is.
  std::size_t index_of(const std::string& name) const {
    for (std::size_t i = 0; i < state->files.size(); ++i) {
      if (file_name_of(file(i).path) == name) return i;
    }
    ADD_FAILURE() << name << " is not listed";
    return 0;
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
  EXPECT_EQ(file(0).error_message, "Output video stream 0 holds 13 of 50 packets (0.5 of 2.0 s)");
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

// Starts the engine host (tools/engine_host.cpp) with `args` after its name;
// fails the test when it cannot start.
std::unique_ptr<Process> start_host(const std::vector<std::string>& args) {
  std::vector<std::string> command{ZEPHRANE_ENGINE_HOST};
  command.insert(command.end(), args.begin(), args.end());
  std::string start_error;
  std::unique_ptr<Process> host = Process::start(command, StderrMode::Merged, start_error);
  EXPECT_TRUE(host) << start_error;
  return host;
}

// Whether the file can be renamed and given its name back: on Windows, only
// once no other program holds it open (a decode still reading it).
bool let_go(const fs::path& file) {
  fs::path moved = file;
  moved += ".moved";
  std::error_code ec;
  fs::rename(file, moved, ec);
  if (ec) return false;
  fs::rename(moved, file, ec);
  return !ec;
}

// The program killed while it checks a finished copy, after the copy took
// its source's date: the record followed the file, so the scan does not list
// it and the next start removes it, and the file then converts.
TEST_F(Leftovers, WhatACrashDuringTheCheckLeftIsRemovedAtTheNextStart) {
  // The decode of the finished copy waits for "a.tmp.mkv.go" (fake_ffmpeg.cpp).
  const fs::path source = testing::write_fake_video(video("a.mp4"), "h264", "2.000000", "slow_decode");
  use_fake_tools();
  const fs::path app_dir = dir_.path() / "meta";
  const fs::path temp = video("a.tmp.mkv");
  const std::unique_ptr<Process> host =
      start_host({path_to_utf8(app_dir), path_to_utf8(source), "fake-quick", "medium", "delete"});
  ASSERT_TRUE(host);
  ASSERT_TRUE(wait_until([&] { return fs::exists(video("a.tmp.mkv.decoding")); }));
  ASSERT_TRUE(host->kill());
  host->wait();
  dir_.write("videos/a.tmp.mkv.go");  // the orphaned decode ends
  ASSERT_TRUE(wait_until([&] { return let_go(temp); }));
  fs::remove(video("a.tmp.mkv.decoding"));
  // The lock went with the killed program.
  std::string probe_error;
  EXPECT_EQ(probe_work_lock(temp, probe_error), WorkLockProbe::Free) << probe_error;

  const std::vector<LeftoverEntry> on_disk = record_on_disk();
  ASSERT_EQ(on_disk.size(), 1u);
  std::string error;
  const std::optional<FileIdentity> left = file_identity(temp, error);
  const std::optional<FileIdentity> original = file_identity(source, error);
  ASSERT_TRUE(left && original) << error;
  EXPECT_EQ(left->modified, original->modified);  // the source's date, copied before the check
  EXPECT_TRUE(still_matches(on_disk[0], *left));

  ASSERT_EQ(state->leftovers.load(), std::nullopt);
  ASSERT_EQ(scan(), 1u);
  EXPECT_EQ(file_name_of(file(0).path), "a.mp4");
  EXPECT_EQ(clean_leftovers(*state), 1u);
  EXPECT_TRUE(logged("Removed " + path_to_utf8(temp) + ", left by a conversion that did not finish"));
  EXPECT_TRUE(record_on_disk().empty());

  use_encoder("fake-quick", /*delete_original=*/true);
  EXPECT_TRUE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED) << file(0).error_message;
  fs::remove(video("a.tmp.mkv.go"));
  fs::remove(video("a.tmp.mkv.decoding"));
  EXPECT_EQ(folder_names(), std::vector<std::string>{"a.mkv"});
}

// Cut off between the two renames of the rename check: the file has the name
// beside its own, and the next start still knows it and removes it.
TEST_F(Leftovers, WhatACrashDuringTheRenameCheckLeftIsRemoved) {
  const fs::path temp = video("a.tmp.mkv");
  fs::create_directories(videos());
  TemporaryClaim claim = claim_temporary_output(*state, temp);
  ASSERT_EQ(claim.outcome, TemporaryClaim::Outcome::Claimed) << claim.error;
  claim.lock.reset();
  fs::rename(temp, rename_check_path(temp));

  ASSERT_EQ(state->leftovers.load(), std::nullopt);
  EXPECT_EQ(clean_leftovers(*state), 1u);
  EXPECT_TRUE(logged("Removed " + path_to_utf8(rename_check_path(temp)) +
                     ", left by a conversion that did not finish"));
  EXPECT_TRUE(folder_names().empty());
  EXPECT_TRUE(record_on_disk().empty());
}

// A copy kept beside its original because it was no smaller is the
// program's own: never listed, kept at each start, and replaced by the next
// attempt at that original with other settings. The same name made from
// another source, or the copy changed since, is not the program's to replace.
TEST_F(Leftovers, ALargerCopyIsReplacedByTheNextAttemptAtItsSource) {
  use_fake_tools();
  const struct {
    const char* name;
    const char* other_source;  // converted after a.mp4, or null for a.mp4 again
    bool touched;              // the copy written to since
    bool replaced;
  } cases[] = {
      {"SameSource", nullptr, false, true},
      {"OtherSource", "a.avi", false, false},
      {"CopyChanged", nullptr, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = put_fake_video("a.mp4");
    const std::string before = read_bytes(source);
    const auto larger = dir_.write("meta/larger.mkv", testing::fake_encode_of(before) + std::string(400, 'x') + "\n");
    use_encoder("fake-copy=" + path_to_utf8(larger), /*delete_original=*/true);
    ASSERT_EQ(scan(), 1u);
    EXPECT_TRUE(convert(0));
    ASSERT_EQ(folder_names(), (std::vector<std::string>{"a.mkv", "a.mp4"}));
    const std::optional<LeftoverEntry> entry = recorded("a.mkv");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->state, LeftoverEntry::State::Larger);
    EXPECT_EQ(entry->source, path_to_utf8(source));

    // A new start keeps it without a word; its scan lists the original alone.
    ASSERT_EQ(state->leftovers.load(), std::nullopt);
    EXPECT_EQ(clean_leftovers(*state), 0u);
    EXPECT_FALSE(logged_prefix("A copy kept after a refused check"));
    ASSERT_TRUE(recorded("a.mkv").has_value());
    if (c.touched) {
      std::ofstream(video("a.mkv"), std::ios::binary | std::ios::app) << "edited\n";
    }
    if (c.other_source) {
      fs::rename(source, video(c.other_source));
    }
    // A copy changed since is anyone's file, and listed.
    ASSERT_EQ(scan(), c.touched ? 2u : 1u);
    const std::string name = c.other_source ? c.other_source : "a.mp4";
    const std::size_t index = index_of(name);

    use_encoder("fake-quick", /*delete_original=*/true, /*cq=*/30);
    state->settings.update([](ConversionSettings& s) { s.dry_run = true; });
    EXPECT_EQ(convert(index), c.replaced);
    EXPECT_TRUE(logged(c.replaced ? "DRY-RUN: " + name + " -> a.mkv" : "DRY-RUN: " + name + " would fail: " +
                                                                         rename_refusal_text()));
    state->settings.update([](ConversionSettings& s) { s.dry_run = false; });

    EXPECT_EQ(convert(index), c.replaced);
    if (c.replaced) {
      EXPECT_EQ(file(index).status, ConversionStatus::COMPLETED) << file(index).error_message;
      EXPECT_EQ(folder_names(), std::vector<std::string>{"a.mkv"});
      EXPECT_EQ(testing::fake_output_text(video("a.mkv")), testing::fake_encode_of(before));
      EXPECT_TRUE(record_on_disk().empty());
    } else {
      EXPECT_EQ(file(index).error_message, rename_refusal_text());
      std::vector<std::string> both{"a.mkv", name};
      std::sort(both.begin(), both.end());
      EXPECT_EQ(folder_names(), both);
    }
    for (const auto& item : fs::directory_iterator(videos())) fs::remove(item.path());
    ASSERT_EQ(state->leftovers.replace({}), std::nullopt);
    ASSERT_EQ(state->history.clear_and_save(), std::nullopt);
  }
}

// Another copy of the program at work on a file holds its temporary output
// locked: this one passes the file over, dry run or not, and touches
// nothing. Once the lock is let go, the same file is anyone's and fails.
TEST_F(Leftovers, AFileAnotherCopyIsWorkingOnIsSkipped) {
  put_fake_video("a.mp4");
  use_fake_tools();
  ASSERT_EQ(scan(), 1u);
  use_encoder("fake-quick", /*delete_original=*/true);
  const fs::path temp = dir_.write("videos/a.tmp.mkv", "another copy's encode");
  auto lock = std::make_unique<WorkLock>(temp);
  ASSERT_EQ(lock->state(), WorkLock::State::Held) << lock->error();
  for (const bool dry_run : {true, false}) {
    state->settings.update([dry_run](ConversionSettings& s) { s.dry_run = dry_run; });
    EXPECT_TRUE(convert(0)) << dry_run;
    EXPECT_EQ(file(0).status, ConversionStatus::SKIPPED) << dry_run;
  }
  const std::vector<std::string> said = messages();
  EXPECT_EQ(std::count(said.begin(), said.end(), "SKIPPED (in progress elsewhere): a.mp4"), 2);
  EXPECT_FALSE(logged_prefix("Starting conversion: "));
  EXPECT_EQ(read_bytes(temp), "another copy's encode");
  EXPECT_TRUE(state->leftovers.entries().empty());

  lock.reset();
  EXPECT_FALSE(convert(0));
  EXPECT_EQ(file(0).error_message, "Temporary output already exists: a.tmp.mkv");
  EXPECT_EQ(read_bytes(temp), "another copy's encode");
}

// A file on the list that another copy converted meanwhile (its original
// gone, its .mkv there) is skipped, not failed.
TEST_F(Leftovers, AFileConvertedElsewhereMeanwhileIsSkipped) {
  put_fake_video("a.mp4");
  use_fake_tools();
  ASSERT_EQ(scan(), 1u);
  use_encoder("fake-quick", /*delete_original=*/true);
  fs::remove(video("a.mp4"));
  const fs::path other = testing::write_fake_video(video("a.mkv"), "hevc");
  const std::string copy = read_bytes(other);
  EXPECT_TRUE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::SKIPPED);
  EXPECT_TRUE(logged("SKIPPED (already converted, the original is gone): a.mp4"));
  EXPECT_EQ(read_bytes(other), copy);
}

// Two copies of the program over one folder, each with its own records, at
// once: every file is converted exactly once and none fails; where one meets
// the other's work, it passes it over.
TEST_F(Leftovers, TwoCopiesOverOneFolderConvertEachFileOnce) {
  const std::vector<std::string> names{"a.mp4", "b.mp4", "c.mp4", "d.mp4", "e.mp4", "f.mp4"};
  for (const std::string& name : names) put_fake_video(name);
  use_fake_tools();
  const fs::path first = dir_.path() / "first";
  const fs::path second = dir_.path() / "second";
  fs::create_directories(first);
  fs::create_directories(second);
  std::vector<std::unique_ptr<Process>> hosts;
  for (const fs::path& app_dir : {first, second}) {
    hosts.push_back(start_host(
        {"--batch", path_to_utf8(app_dir), path_to_utf8(videos()), "fake-steady", "medium", "delete"}));
    ASSERT_TRUE(hosts.back());
  }
  for (const auto& host : hosts) EXPECT_EQ(host->wait(), 0) << host->read_all();

  std::vector<std::string> expected;
  for (const std::string& name : names) expected.push_back(path_to_utf8(path_from_utf8(name).stem()) + ".mkv");
  EXPECT_EQ(folder_names(), expected);
  std::vector<std::string> lines = lines_of(first / "encode.log");
  const std::vector<std::string> more = lines_of(second / "encode.log");
  lines.insert(lines.end(), more.begin(), more.end());
  const auto count = [&lines](const std::string& text) {
    return std::count_if(lines.begin(), lines.end(),
                         [&text](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  // Every line either copy logged of a file, to tell a failure's cause.
  const auto said_of = [&lines](const std::string& name) {
    std::string said;
    for (const std::string& line : lines) {
      if (line.find(name) != std::string::npos) said += line + "\n";
    }
    return said;
  };
  for (const std::string& name : names) {
    EXPECT_EQ(count("ENCODED: " + name + " |"), 1) << name;
    EXPECT_EQ(count("FAILED: " + name), 0) << name << "\n" << said_of(name);
    // The other copy met it at work or done, or, started later, never listed it.
    EXPECT_LE(count("SKIPPED (in progress elsewhere): " + name) +
                  count("SKIPPED (already converted, the original is gone): " + name),
              1)
        << name;
  }
}

// A name whose temporary form is too long for the file system, though its
// final name fits: the copy is made under a shorter temporary name of the
// same family, and the dry run says what the real run does.
TEST_F(Leftovers, ANameTooLongForItsTemporaryFormConverts) {
  fs::create_directories(videos());
  const std::size_t limit = name_length_limit(videos());
  const std::string stem(limit - 4, 'x');  // "{stem}.mkv" is as long as a name may be
  const std::string name = stem + ".mp4";
  const fs::path source = put_fake_video(name);
  const std::string before = read_bytes(source);
  use_fake_tools();
  ASSERT_EQ(scan(), 1u);
  use_encoder("fake-quick", /*delete_original=*/true);

  state->settings.update([](ConversionSettings& s) { s.dry_run = true; });
  EXPECT_TRUE(convert(0));
  EXPECT_TRUE(logged("DRY-RUN: " + name + " -> " + stem + ".mkv"));
  state->settings.update([](ConversionSettings& s) { s.dry_run = false; });

  EXPECT_TRUE(convert(0));
  EXPECT_EQ(file(0).status, ConversionStatus::COMPLETED) << file(0).error_message;
  EXPECT_EQ(folder_names(), std::vector<std::string>{stem + ".mkv"});
  EXPECT_EQ(testing::fake_output_text(video(stem + ".mkv")), testing::fake_encode_of(before));
  const std::vector<std::string> said = messages();
  const auto command = std::find_if(said.begin(), said.end(),
                                    [](const std::string& line) { return line.rfind("Command: ", 0) == 0; });
  ASSERT_NE(command, said.end());
  // Cut by as much as the name was too long.
  EXPECT_NE(command->find(stem.substr(4) + ".tmp.mkv"), std::string::npos) << *command;
  EXPECT_EQ(command->find(stem.substr(3) + ".tmp.mkv"), std::string::npos) << *command;
  EXPECT_TRUE(record_on_disk().empty());
}

}  // namespace
}  // namespace zephrane
