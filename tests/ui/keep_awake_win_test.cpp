// Keeping Windows awake through the execution state: which states are set,
// on which thread, and that the real call takes them.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ui/keep_awake_win.h"

namespace zephrane {
namespace {

constexpr unsigned long kAwake = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;
constexpr unsigned long kClear = ES_CONTINUOUS;

// Stands in for SetThreadExecutionState: records each call with its thread
// and answers with `result` (0 is a failure), or passes the call on to the
// real function and records what it answered.
class StateCalls {
 public:
  struct Call {
    unsigned long state;
    std::thread::id thread;
    unsigned long answer;
  };

  explicit StateCalls(unsigned long result = 1, bool real = false) : result_(result), real_(real) {}

  std::function<unsigned long(unsigned long)> function() {
    return [this](unsigned long state) {
      const unsigned long answer = real_ ? ::SetThreadExecutionState(state) : result_;
      std::lock_guard lock(mutex_);
      calls_.push_back({state, std::this_thread::get_id(), answer});
      changed_.notify_all();
      return answer;
    };
  }

  // The calls once there are `count` of them; fails the test after 10 s.
  std::vector<Call> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_.size() >= count; }))
        << "only " << calls_.size() << " of " << count << " calls";
    return calls_;
  }

  std::size_t count() {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }

 private:
  unsigned long result_;
  bool real_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

// What the keep-awake reports, from its own thread.
class Reports {
 public:
  KeepAwake::Report sink() {
    return [this](const std::string& reason) {
      std::lock_guard lock(mutex_);
      reasons_.push_back(reason);
    };
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex_);
    return reasons_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> reasons_;
};

TEST(KeepAwakeWin, HoldAndReleaseSetAndClearTheStateOnAThreadThatLivesBetween) {
  StateCalls calls;
  Reports reports;
  auto keep = make_execution_state_keep_awake(reports.sink(), calls.function());
  EXPECT_EQ(calls.count(), 0u);  // nothing until a batch asks

  keep->hold();
  keep->hold();  // already held: no second call
  std::vector<StateCalls::Call> seen = calls.wait_for(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].state, kAwake);
  // Not the caller's thread: the UI thread would do, but the state must not
  // end with a thread that ends before the program does.
  EXPECT_NE(seen[0].thread, std::this_thread::get_id());

  keep->release();
  seen = calls.wait_for(2);
  EXPECT_EQ(seen[1].state, kClear);
  EXPECT_EQ(seen[1].thread, seen[0].thread);

  keep->hold();  // a resumed batch
  seen = calls.wait_for(3);
  EXPECT_EQ(seen[2].state, kAwake);
  EXPECT_EQ(seen[2].thread, seen[0].thread);

  // Going away while held clears the state first.
  keep.reset();
  seen = calls.wait_for(4);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].state, kClear);
  EXPECT_TRUE(reports.get().empty());
}

TEST(KeepAwakeWin, AFailedCallIsReportedAndTriedAgainAtTheNextHold) {
  StateCalls calls(/*result=*/0);
  Reports reports;
  auto keep = make_execution_state_keep_awake(reports.sink(), calls.function());
  keep->hold();
  calls.wait_for(1);
  // Pause and Resume, maybe faster than the thread: either way it tries again.
  keep->release();
  keep->hold();
  std::vector<StateCalls::Call> seen = calls.wait_for(2);
  if (seen.back().state != kAwake) seen = calls.wait_for(3);
  EXPECT_EQ(seen.back().state, kAwake);
  keep.reset();
  const std::vector<std::string> reasons = reports.get();
  ASSERT_EQ(reasons.size(), 2u);
  EXPECT_EQ(reasons[0], "SetThreadExecutionState failed");
}

// The real call: the state the release replaces is the one the hold set, on
// the holding thread (per thread on Windows, and likewise under Wine).
TEST(KeepAwakeWin, TheRealCallHoldsTheSystemRequiredState) {
  StateCalls calls(0, /*real=*/true);
  Reports reports;
  auto keep = make_execution_state_keep_awake(reports.sink(), calls.function());
  keep->hold();
  calls.wait_for(1);
  keep->release();
  const auto seen = calls.wait_for(2);
  EXPECT_NE(seen[0].answer, 0u);
  EXPECT_EQ(seen[1].answer & kAwake, kAwake);
  keep.reset();
  EXPECT_TRUE(reports.get().empty());
}

}  // namespace
}  // namespace zephrane
