#include "engine/batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "model/history.h"
#include "model/probe_cache.h"
#include "platform/file_identity.h"
#include "platform/paths.h"
#include "support/file_list_snapshot.h"

namespace zephrane {
namespace {

namespace fs = std::filesystem;
using testing::Clip;
using testing::wait_until;

// A progress message as text, so sequences compare and print readably.
std::string describe(const ProgressMessage& m) {
  if (const auto* p = std::get_if<FileProgressMsg>(&m)) {
    return "file " + std::to_string(p->progress) + " " + p->file_name + " " + std::to_string(p->eta);
  }
  if (const auto* p = std::get_if<OverallProgressMsg>(&m)) return "overall " + std::to_string(p->progress) + " " + p->text;
  if (std::holds_alternative<FileTreeMsg>(m)) return "tree";
  if (std::holds_alternative<StatsMsg>(m)) return "stats";
  return "unknown";
}

class BatchTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    state->on_finished.set([this] { ++finished_calls_; });
  }

  // Presses Start and waits for the whole batch, on_finished included.
  void run_batch() {
    ASSERT_EQ(begin_conversion(state), StartResult::Started);
    ASSERT_TRUE(wait_until([this] { return !state->worker_running.load(); }));
  }

  std::string name(std::size_t index) const { return file_name_of(file(index).path); }
  // The go-file that lets the fake "fake-slow" encoder of file `index` end.
  void let_encoder_finish(std::size_t index) {
    dir_.write("videos/" + path_to_utf8(path_from_utf8(file(index).path).stem()) + ".tmp.mkv.go");
  }
  std::vector<ConversionStatus> statuses() const {
    std::vector<ConversionStatus> out;
    for (const auto& f : testing::snapshot(state->files)) out.push_back(f.status);
    return out;
  }

  std::atomic<int> finished_calls_{0};
  // For a finished call held until the test lets it go.
  std::atomic<bool> in_callback_{false};
  std::atomic<bool> release_{false};
};

// With the real ffmpeg and ffprobe on tiny clips.
class Batch : public BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    require_ffmpeg();
  }
};

TEST_F(Batch, ConvertsAFolderThenSkipsItWithTheSameSettingsAndItsDeletedSourcesWithNew) {
  put_clip(Clip::H264_MP4, "a.mp4");
  put_clip(Clip::HEVC_MP4, "b.mp4");
  put_clip(Clip::HEVC_MKV, "c.mkv");
  put_clip(Clip::H264_MP4, "my clip \xC3\xA9.mp4");
  dir_.write("videos/notes.txt", "not a video");
  use_encoder("libx265", /*delete_original=*/true);
  ASSERT_EQ(scan(), 4u);
  ASSERT_EQ(name(3), "c.mkv");  // grouped by extension: the three .mp4 first

  run_batch();

  using S = ConversionStatus;
  EXPECT_EQ(statuses(), (std::vector<S>{S::COMPLETED, S::COMPLETED, S::COMPLETED, S::SKIPPED}));
  EXPECT_EQ(folder_names(),
            (std::vector<std::string>{"a.mkv", "b.mkv", "c.mkv", "my clip \xC3\xA9.mkv", "notes.txt"}));
  const auto entries = state->history.entries();
  EXPECT_EQ(entries.size(), 3u);
  for (const char* output : {"a.mkv", "b.mkv", "my clip \xC3\xA9.mkv"}) {
    const std::string key = _normalize_path(path_to_utf8(video(output)));
    ASSERT_TRUE(entries.contains(key)) << key;
    EXPECT_EQ(entries[key]["cq"], 28);
  }
  EXPECT_EQ(finished_calls_.load(), 1);
  const OutcomeCounts counts = count_outcomes(state->files);
  EXPECT_EQ(counts.completed, 3u);
  EXPECT_EQ(counts.skipped, 1u);
  EXPECT_EQ(counts.failed, 0u);
  EXPECT_FALSE(state->is_converting.load());

  // The log, in order where the order is fixed.
  const auto all = messages();
  std::vector<std::string> expected{"==== Start Conversion Button Clicked ====",
                                    "Files to convert: 4",
                                    "Settings: CQ=28, Preset=fast, Codec=libx265, DryRun=False",
                                    "Starting conversion worker thread...",
                                    "==== FFmpeg H.265 batch encode started ====",
                                    "Total files to process: 4"};
  for (std::size_t i = 0; i < 4; ++i) {
    expected.push_back("Starting file " + std::to_string(i + 1) + "/4: " + name(i));
    // Each original that goes is named, after its copy is in place.
    if (i < 3) expected.push_back("Deleted the original: " + name(i));
    expected.push_back("File " + name(i) + " conversion result: SUCCESS");
  }
  expected.push_back("==== FFmpeg H.265 batch encode finished ====");
  auto at = all.begin();
  for (const auto& line : expected) {
    at = std::find(at, all.end(), line);
    ASSERT_NE(at, all.end()) << "missing or out of order: " << line;
  }
  EXPECT_TRUE(logged("Conversion worker thread started"));
  EXPECT_TRUE(logged("SKIPPED (already H.265 MKV): c.mkv"));
  EXPECT_TRUE(logged_prefix("ENCODED: my clip \xC3\xA9.mp4 | Saved: "));

  // The overall bar counts the file being started; the skipped file's
  // messages and the closing ones are exact.
  std::vector<std::string> progress;
  for (const auto& m : drain_progress()) progress.push_back(describe(m));
  std::vector<std::string> overall;
  std::copy_if(progress.begin(), progress.end(), std::back_inserter(overall),
               [](const std::string& m) { return m.rfind("overall", 0) == 0; });
  EXPECT_EQ(overall, (std::vector<std::string>{"overall 25 Processing file 1 of 4", "overall 50 Processing file 2 of 4",
                                               "overall 75 Processing file 3 of 4", "overall 100 Processing file 4 of 4",
                                               "overall 100 Conversion complete"}));
  const std::vector<std::string> tail{"tree",
                                      "file 0 c.mkv 0.000000",
                                      "overall 100 Processing file 4 of 4",
                                      "file 100 c.mkv 0.000000",
                                      "tree",
                                      "stats",
                                      "overall 100 Conversion complete",
                                      "file 100  0.000000",
                                      "tree",
                                      "stats"};
  ASSERT_GE(progress.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(progress.end() - static_cast<std::ptrdiff_t>(tail.size()), progress.end()), tail);

  // Again with the same settings and without a rescan: the history knows the
  // outputs, also of the sources that are gone.
  run_batch();
  EXPECT_EQ(statuses(), (std::vector<S>{S::SKIPPED, S::SKIPPED, S::SKIPPED, S::SKIPPED}));
  EXPECT_TRUE(logged("SKIPPED (already converted with same settings): a.mp4"));
  for (const auto& f : testing::snapshot(state->files)) {
    EXPECT_EQ(f.new_size, 0) << f.path;  // what the first batch left is reset
    EXPECT_EQ(f.encode_time, 0.0) << f.path;
  }

  // With a changed CQ the deleted sources are still converted: their .mkv
  // files are there.
  state->controls.update([](ControlValues& c) { c.cq = 30; });
  run_batch();
  EXPECT_EQ(statuses(), (std::vector<S>{S::SKIPPED, S::SKIPPED, S::SKIPPED, S::SKIPPED}));
  EXPECT_TRUE(logged("SKIPPED (already converted, the original is gone): a.mp4"));
  EXPECT_FALSE(logged("File a.mp4 conversion result: FAILED"));

  // And back.
  state->controls.update([](ControlValues& c) { c.cq = 28; });
  run_batch();
  EXPECT_EQ(statuses(), (std::vector<S>{S::SKIPPED, S::SKIPPED, S::SKIPPED, S::SKIPPED}));
  for (const auto& f : testing::snapshot(state->files)) EXPECT_TRUE(f.error_message.empty()) << f.path;
  EXPECT_EQ(finished_calls_.load(), 4);
}

using StartControl = testing::EngineTest;

TEST_F(StartControl, WithNoFilesStartsNothing) {
  EXPECT_EQ(begin_conversion(state), StartResult::NoFiles);
  EXPECT_TRUE(logged("ERROR: No files to convert!"));
  EXPECT_FALSE(state->worker_running.load());
  EXPECT_FALSE(state->is_converting.load());
}

// With the fake tools on stand-in files, for an encoder that runs until the
// test lets it end.
class FakeBatch : public BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    use_fake_tools();
  }
};

TEST_F(FakeBatch, AHistoryThatCouldNotBeReadSurvivesTheBatch) {
  const fs::path history = dir_.path() / "meta" / "conversion_history.json";
  struct Unreadable {
    const char* name;
    std::function<bool()> make;  // false: cannot be made here
    std::function<bool()> intact;
  };
  const std::vector<Unreadable> cases{
      // A link to itself cannot be read, yet the atomic save's rename would
      // replace it like any file.
      {"a link to itself",
       [&] {
         std::error_code ec;
         fs::create_symlink(history.filename(), history, ec);
         return !ec;
       },
       [&] { return fs::is_symlink(fs::symlink_status(history)) && fs::read_symlink(history) == history.filename(); }},
      {"a folder in its place",
       [&] {
         dir_.write("meta/conversion_history.json/inside", "keep");
         return true;
       },
       [&] { return testing::read_bytes(history / "inside") == "keep"; }},
  };
  put_fake_video("a.mp4");
  put_fake_video("b.mp4");
  use_encoder("fake-quick", /*delete_original=*/false);
  // The refusal names the read error, which differs from case to case.
  const auto refused = [](const std::string& line) {
    return line.rfind("Failed to save conversion history: the history file could not be read when it was loaded (",
                      0) == 0 &&
           line.ends_with(") and is left as it is");
  };
  for (const auto& c : cases) {
    fs::remove_all(history);
    for (const char* output : {"a.mkv", "b.mkv"}) fs::remove(video(output));
    if (!c.make()) continue;
    ASSERT_TRUE(state->history.load().has_value()) << c.name;
    ASSERT_EQ(scan(), 2u);
    const auto earlier = messages();
    const auto refusals_before = std::count_if(earlier.begin(), earlier.end(), refused);

    run_batch();
    using S = ConversionStatus;
    EXPECT_EQ(statuses(), (std::vector<S>{S::COMPLETED, S::COMPLETED})) << c.name;
    const auto all = messages();
    EXPECT_EQ(std::count_if(all.begin(), all.end(), refused) - refusals_before, 2) << c.name;
    EXPECT_TRUE(c.intact()) << c.name;
    std::vector<std::string> meta;
    for (const auto& entry : fs::directory_iterator(history.parent_path())) {
      meta.push_back(path_to_utf8(entry.path().filename()));
    }
    std::sort(meta.begin(), meta.end());
    // Beside the history only the log, the record of temporary outputs and
    // the probe cache; no temporary file of a refused save.
    EXPECT_EQ(meta, (std::vector<std::string>{"conversion_history.json", "encode.log", "leftover_outputs.json",
                                              "probe_cache.json"}))
        << c.name;
  }
}

// A library that was converted is skipped on its second batch without a
// single ffprobe: each file is probed once, and again only once it changed.
TEST_F(FakeBatch, ARerunProbesOnlyTheFilesThatChanged) {
  const fs::path calls = dir_.path() / "calls.txt";
  const testing::ScopedEnv record("FAKE_FFPROBE_CALLS", path_to_utf8(calls));
  const auto probes = [&] {
    const std::string text = fs::exists(calls) ? testing::read_bytes(calls) : std::string();
    fs::remove(calls);
    return std::count(text.begin(), text.end(), '\n');
  };
  for (const char* name : {"a.mkv", "b.mkv", "c/d.mkv"}) put_fake_video(name, "hevc");
  use_encoder("fake-quick", /*delete_original=*/true);
  const auto batch = [&] {
    EXPECT_EQ(scan(), 3u);
    run_batch();
    using S = ConversionStatus;
    EXPECT_EQ(statuses(), (std::vector<S>{S::SKIPPED, S::SKIPPED, S::SKIPPED}));
    return probes();
  };

  EXPECT_EQ(batch(), 3);
  // As after a restart: what the last batch saved is all there is.
  ASSERT_EQ(state->probe_cache.load(), std::nullopt);
  EXPECT_EQ(state->probe_cache.size(), 3u);
  EXPECT_EQ(batch(), 0);
  EXPECT_TRUE(logged("SKIPPED (already H.265 MKV): b.mkv"));

  // Written to since: probed afresh, once.
  {
    std::ofstream out(video("b.mkv"), std::ios::binary | std::ios::app);
    out << "more\n";
  }
  EXPECT_EQ(batch(), 1);
  EXPECT_EQ(batch(), 0);

  // The dry run asks the same cache.
  state->controls.update([](ControlValues& c) { c.dry_run = true; });
  EXPECT_EQ(batch(), 0);
  state->controls.update([](ControlValues& c) { c.dry_run = false; });

  // A file that is gone leaves the saved cache with the batch.
  fs::remove(video("a.mkv"));
  put_fake_video("e.mkv", "hevc");
  EXPECT_EQ(batch(), 1);
  ProbeCache saved(state->probe_cache.file());
  ASSERT_EQ(saved.load(), std::nullopt);
  EXPECT_EQ(saved.size(), 3u);
  std::string error;
  EXPECT_EQ(saved.codec(_normalize_path(path_to_utf8(video("e.mkv"))), *file_identity(video("e.mkv"), error)),
            std::optional<std::string>("hevc"));
}

TEST_F(FakeBatch, PauseLetsTheFileFinishAndHoldsTheNextUntilResume) {
  put_fake_video("a.mp4");
  put_fake_video("b.mp4");
  use_encoder("fake-slow", /*delete_original=*/false);
  ASSERT_EQ(scan(), 2u);
  ASSERT_EQ(begin_conversion(state), StartResult::Started);

  ASSERT_TRUE(wait_until([this] { return logged_prefix("FFmpeg output line 1: "); }));
  EXPECT_TRUE(toggle_pause(*state));
  // From here the encoder writes megabytes that nobody turns into progress;
  // it must still be able to finish.
  let_encoder_finish(0);
  ASSERT_TRUE(wait_until([this] { return file(0).status == ConversionStatus::COMPLETED; }));
  EXPECT_TRUE(logged("Conversion interrupted for " + name(0)));

  // Held before the next file for a few rounds of the pause check.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(file(1).status, ConversionStatus::PENDING);
  EXPECT_FALSE(logged("Starting file 2/2: " + name(1)));
  EXPECT_TRUE(state->worker_running.load());

  let_encoder_finish(1);
  EXPECT_FALSE(toggle_pause(*state));
  ASSERT_TRUE(wait_until([this] { return !state->worker_running.load(); }));
  EXPECT_EQ(file(1).status, ConversionStatus::COMPLETED);
  EXPECT_EQ(finished_calls_.load(), 1);
}

TEST_F(FakeBatch, StopEndsTheFileFailedLeavesTheRestAndRefusesAStartUntilTheWorkerEnded) {
  put_fake_video("a.mp4");
  put_fake_video("b.mp4");
  put_fake_video("c.mp4");
  use_encoder("fake-slow", /*delete_original=*/true);
  ASSERT_EQ(scan(), 3u);
  state->on_finished.set([this] {
    in_callback_ = true;
    wait_until([this] { return release_.load(); }, std::chrono::seconds(60));
    ++finished_calls_;
  });
  ASSERT_EQ(begin_conversion(state), StartResult::Started);
  ASSERT_TRUE(wait_until([this] { return logged_prefix("FFmpeg output line 1: "); }));

  stop_conversion_run(*state);
  EXPECT_TRUE(logged("Conversion stopped by user"));
  EXPECT_FALSE(state->current_process.get());

  // The stopped worker is still ending (held in its finished call): a new
  // Start must not let a second worker take files.
  ASSERT_TRUE(wait_until([this] { return in_callback_.load(); }));
  EXPECT_EQ(begin_conversion(state), StartResult::StillEnding);
  EXPECT_FALSE(start_worker(state));
  EXPECT_FALSE(state->is_converting.load());
  release_ = true;
  ASSERT_TRUE(wait_until([this] { return !state->worker_running.load(); }));

  using S = ConversionStatus;
  EXPECT_EQ(statuses(), (std::vector<S>{S::FAILED, S::PENDING, S::PENDING}));
  EXPECT_EQ(file(0).error_message, "Stopped by user");
  EXPECT_TRUE(logged("STOPPED: " + name(0) + " - Stopped by user"));
  EXPECT_TRUE(logged("Conversion interrupted for " + name(0)));
  const OutcomeCounts counts = count_outcomes(state->files);
  EXPECT_EQ(counts.stopped, 1u);
  EXPECT_EQ(counts.failed, 0u);
  EXPECT_EQ(counts.not_started, 2u);
  EXPECT_FALSE(logged("Starting file 2/3: " + name(1)));
  EXPECT_TRUE(logged("==== FFmpeg H.265 batch encode finished ===="));
  EXPECT_EQ(finished_calls_.load(), 1);
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"a.mp4", "b.mp4", "c.mp4"}));

  // Once it has ended, Start takes every file again.
  use_encoder("fake-quick", /*delete_original=*/false);
  run_batch();
  EXPECT_EQ(statuses(), (std::vector<S>{S::COMPLETED, S::COMPLETED, S::COMPLETED}));
  EXPECT_TRUE(file(0).error_message.empty());
  EXPECT_EQ(finished_calls_.load(), 2);
}

}  // namespace
}  // namespace zephrane
