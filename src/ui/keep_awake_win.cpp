// Windows back end of KeepAwake: SetThreadExecutionState.
//
// The execution state belongs to the thread that sets it and is cleared when
// that thread ends. Neither the UI thread (which calls hold and release) nor
// a batch's worker (one per batch, ending with it) is the right owner, so a
// thread of this object's own sets and clears it; hold() and release() only
// tell that thread what is wanted and never wait for it.
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "ui/keep_awake_win.h"

namespace zephrane {

namespace {

class ExecutionStateKeepAwake final : public KeepAwake {
 public:
  ExecutionStateKeepAwake(Report on_unavailable, std::function<unsigned long(unsigned long)> set_state)
      : on_unavailable_(std::move(on_unavailable)), set_state_(std::move(set_state)) {
    if (!set_state_) set_state_ = [](unsigned long state) { return ::SetThreadExecutionState(state); };
  }

  ~ExecutionStateKeepAwake() override {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_one();
    if (holder_.joinable()) holder_.join();
  }

  void hold() override { want(true); }
  void release() override { want(false); }

 private:
  void want(bool awake) {
    std::string failure;
    {
      std::lock_guard lock(mutex_);
      if (wanted_ == awake) return;
      wanted_ = awake;
      ++changes_;
      // The thread is made at the first request, so a program that never
      // runs a batch never has it.
      if (!holder_.joinable()) {
        try {
          holder_ = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
          failure = std::string("no thread to hold it: ") + e.what();
        }
      }
    }
    if (!failure.empty()) {
      if (on_unavailable_) on_unavailable_(failure);
      return;
    }
    changed_.notify_one();
  }

  // Applies what is wanted whenever it has changed since it was last applied;
  // a release and a hold that come in between count as a change, so a hold
  // that failed is tried again at the next one.
  void run() {
    std::uint64_t applied = 0;
    bool awake_set = false;
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return closing_ || changes_ != applied; });
      if (closing_) break;
      applied = changes_;
      const bool awake = wanted_;
      lock.unlock();
      // ES_CONTINUOUS alone clears what was set before.
      const bool ok = set_state_(awake ? (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) : ES_CONTINUOUS) != 0;
      if (awake && !ok && on_unavailable_) on_unavailable_("SetThreadExecutionState failed");
      awake_set = awake;
      lock.lock();
    }
    lock.unlock();
    if (awake_set) set_state_(ES_CONTINUOUS);
  }

  Report on_unavailable_;
  std::function<unsigned long(unsigned long)> set_state_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool wanted_ = false;
  std::uint64_t changes_ = 0;
  bool closing_ = false;
  std::thread holder_;
};

}  // namespace

std::unique_ptr<KeepAwake> make_execution_state_keep_awake(KeepAwake::Report on_unavailable,
                                                            std::function<unsigned long(unsigned long)> set_state) {
  return std::make_unique<ExecutionStateKeepAwake>(std::move(on_unavailable), std::move(set_state));
}

std::unique_ptr<KeepAwake> make_system_keep_awake(KeepAwake::Report on_unavailable) {
  return make_execution_state_keep_awake(std::move(on_unavailable));
}

}  // namespace zephrane
