// The encoder check against the fake ffmpeg (failures, a hang, a missing
// ffmpeg on demand) and its background run with stand-in checks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg_tools/encoder_check.h"
#include "platform/paths.h"
#include "process/test_env.h"
#include "support/temp_dir.h"

namespace zephrane {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;

class EncoderCheckFake : public ::testing::Test {
 protected:
  // Only the fake's folder is on PATH, so the real ffmpeg is out of reach.
  ScopedEnv path_{"PATH", testing::search_path({path_from_utf8(ZEPHRANE_FAKE_FFMPEG_DIR)})};
  CheckCancel cancel_;
};

TEST_F(EncoderCheckFake, OutcomesFromTheTwoTinyEncodes) {
  const struct {
    const char* encoder;
    EncoderCheckResult result;
  } cases[] = {
      {"fake-ok", {"fake-ok", EncoderAvailability::Available, ""}},
      {"fake-nodevice", {"fake-nodevice", EncoderAvailability::Unavailable, "Cannot load libfake.so.1"}},
      {"fake-10-fails", {"fake-10-fails", EncoderAvailability::EightBitOnly, "10-bit input is not supported"}},
      // Its help lists no 10-bit format, so no 10-bit encode is even tried.
      {"fake-8bit", {"fake-8bit", EncoderAvailability::EightBitOnly, "fake-8bit takes no 10-bit pixel format"}},
      // It says why on standard output only, which is not ffmpeg's log.
      {"fake-reject", {"fake-reject", EncoderAvailability::Unavailable, "ffmpeg exited with code 1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(check_encoder(c.encoder, cancel_), c.result) << c.encoder;
}

TEST_F(EncoderCheckFake, AnFfmpegThatCannotStartMakesEveryEncoderUnavailable) {
  const testing::TempDir empty;
  ScopedEnv nothing("PATH", testing::search_path({empty.path()}));
  const EncoderCheckResult result = check_encoder("fake-ok", cancel_);
  EXPECT_EQ(result.availability, EncoderAvailability::Unavailable);
  EXPECT_EQ(result.error.rfind("ffmpeg could not be started: ", 0), 0u) << result.error;
  EXPECT_GT(result.error.size(), std::string("ffmpeg could not be started: ").size());
}

TEST_F(EncoderCheckFake, AnEncodeThatHangsIsKilledAtTheLimit) {
  const auto started = std::chrono::steady_clock::now();
  const EncoderCheckResult result = check_encoder("fake-sleep", cancel_, 1s);
  EXPECT_EQ(result, (EncoderCheckResult{"fake-sleep", EncoderAvailability::Unavailable,
                                        "no answer from ffmpeg within 1 seconds"}));
  // Far below the fake's own 60 s: it was killed, not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST_F(EncoderCheckFake, CancelEndsARunningEncodeAtOnce) {
  const testing::TempDir dir;
  const auto running = dir.path() / "running";
  ScopedEnv marker("FAKE_FFMPEG_RUNNING", path_to_utf8(running));
  auto checked = std::async(std::launch::async, [this] { return check_encoder("fake-sleep", cancel_, 120s); });
  // The fake is under way before it is ended: under Wine a child killed while
  // it is still starting can leave its stderr pipe open after it has gone.
  for (int i = 0; i < 3000 && !std::filesystem::exists(running); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(running));
  cancel_.cancel();
  ASSERT_EQ(checked.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(checked.get().availability, EncoderAvailability::Unavailable);
  EXPECT_TRUE(cancel_.cancelled());
  // Once cancelled, nothing more starts.
  EXPECT_EQ(check_encoder("fake-ok", cancel_).availability, EncoderAvailability::Unavailable);
}

// A stand-in check that answers "available" at once, except for the one
// encoder it holds until the test's word or its cancellation.
struct ScriptedCheck {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  std::vector<std::string> asked;

  EncoderCheckRun::CheckOne blocking_on(const std::string& held) {
    return [this, held](const std::string& encoder, CheckCancel& cancel) {
      {
        std::unique_lock lock(mutex);
        asked.push_back(encoder);
        // Cancel says nothing to a stand-in; it looks, as a killed ffmpeg
        // would be noticed, within moments.
        while (encoder == held && !released && !cancel.cancelled()) changed.wait_for(lock, 10ms);
      }
      return EncoderCheckResult{encoder, EncoderAvailability::Available, ""};
    };
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

TEST(EncoderCheckRunTest, ReportsEachEncoderInOrderThenEnds) {
  std::mutex mutex;
  std::vector<std::string> reported;
  std::promise<void> done;
  std::string error;
  ScriptedCheck check;
  auto run = EncoderCheckRun::start(
      {"hevc_nvenc", "hevc_qsv", "hevc_amf", "libx265"},
      [&](const EncoderCheckResult& result) {
        std::lock_guard lock(mutex);
        reported.push_back(result.encoder);
      },
      [&] { done.set_value(); }, error, check.blocking_on(""));
  ASSERT_TRUE(run) << error;
  ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
  run.reset();
  EXPECT_EQ(reported, (std::vector<std::string>{"hevc_nvenc", "hevc_qsv", "hevc_amf", "libx265"}));
}

TEST(EncoderCheckRunTest, DestroyingItCancelsTheRunningCheckAndReportsNothingMore) {
  std::atomic<int> results{0};
  std::atomic<bool> ended{false};
  std::string error;
  ScriptedCheck check;
  auto run = EncoderCheckRun::start(
      {"hevc_nvenc", "hevc_qsv", "libx265"}, [&](const EncoderCheckResult&) { ++results; }, [&] { ended = true; },
      error, check.blocking_on("hevc_qsv"));
  ASSERT_TRUE(run) << error;
  for (int i = 0; i < 3000 && results < 1; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(results, 1);

  run.reset();  // returns once the held check has seen the cancel
  EXPECT_EQ(results, 1);
  EXPECT_FALSE(ended);
  std::lock_guard lock(check.mutex);
  EXPECT_EQ(check.asked, (std::vector<std::string>{"hevc_nvenc", "hevc_qsv"}));
}

TEST(EncoderCheckRunTest, AnEmptyListEndsAtOnce) {
  std::promise<void> done;
  std::string error;
  auto run = EncoderCheckRun::start({}, [](const EncoderCheckResult&) { ADD_FAILURE(); }, [&] { done.set_value(); },
                                    error);
  ASSERT_TRUE(run) << error;
  EXPECT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace zephrane
