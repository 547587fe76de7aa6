// Progress messages from the worker to the window, and the queue they travel
// in. Any thread appends; only the window's pump takes messages out.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace zephrane {

struct FileProgressMsg {
  int progress = 0;  // percent, 0 to 100
  std::string file_name;  // empty clears the current-file label
  double eta = 0.0;  // seconds
  // Seconds of the file encoded per second of wall time since its encode
  // began ("1.5" where ffmpeg would print "1.5x"); 0 when not known.
  double speed = 0.0;
};
struct OverallProgressMsg {
  int progress = 0;  // percent, 0 to 100
  std::string text;
};
struct FileTreeMsg {};
struct StatsMsg {};
// A kind the pump does not know: taken, counted, and otherwise ignored.
struct UnknownMsg {
  std::string kind;
};

using ProgressMessage = std::variant<FileProgressMsg, OverallProgressMsg, FileTreeMsg, StatsMsg, UnknownMsg>;

// A message whose fields do not fit its kind (a percentage outside 0..100,
// an eta that is negative or not finite). The pump drops it and ends its run.
bool is_malformed(const ProgressMessage& message);

class ProgressQueue {
 public:
  void push(ProgressMessage message) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(message));
  }
  // Several messages in their order, under one lock.
  template <class... Messages>
    requires(sizeof...(Messages) > 1)
  void push(Messages&&... messages) {
    std::lock_guard lock(mutex_);
    (queue_.emplace_back(std::forward<Messages>(messages)), ...);
  }
  std::optional<ProgressMessage> pop() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    ProgressMessage front = std::move(queue_.front());
    queue_.pop_front();
    return front;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<ProgressMessage> queue_;
};

}  // namespace zephrane
