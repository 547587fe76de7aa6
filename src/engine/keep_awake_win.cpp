// Windows back end of KeepAwake: SetThreadExecutionState.
//
// The execution state belongs to the thread that sets it and is cleared when
// that thread ends. Neither the UI thread (which calls hold and release) nor
// a batch's worker (one per batch, ending with it) is the right owner, so a
// thread of this object's own sets and clears it; hold() and release() only
// tell that thread what is wanted and never wait for it.
#include <windows.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "engine/keep_awake.h"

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
    {
      std::lock_guard lock(mutex_);
      wanted_ = awake;
      // The thread is made at the first request, so a program that never
      // runs a batch never has it.
      if (awake && !holder_.joinable()) {
        try {
          holder_ = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
          if (on_unavailable_) on_unavailable_(std::string("no thread to hold it: ") + e.what());
          return;
        }
      }
    }
    changed_.notify_one();
  }

  void run() {
    bool held = false;
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return closing_ || wanted_ != held; });
      const bool awake = wanted_ && !closing_;
      if (awake != held) {
        lock.unlock();
        // ES_CONTINUOUS alone clears what was set before.
        const unsigned long state = awake ? (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) : ES_CONTINUOUS;
        const bool ok = set_state_(state) != 0;
        if (awake && !ok && on_unavailable_) on_unavailable_("SetThreadExecutionState failed");
        lock.lock();
        // A failed request is not retried until it is wanted anew.
        held = awake;
      }
      if (closing_) return;
    }
  }

  Report on_unavailable_;
  std::function<unsigned long(unsigned long)> set_state_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool wanted_ = false;
  bool closing_ = false;
  std::thread holder_;
};

}  // namespace

std::unique_ptr<KeepAwake> make_execution_state_keep_awake(KeepAwake::Report on_unavailable,
                                                            std::function<unsigned long(unsigned long)> set_state) {
  return std::make_unique<ExecutionStateKeepAwake>(std::move(on_unavailable), std::move(set_state));
}

}  // namespace zephrane
