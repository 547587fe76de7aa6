// Everything the UI thread and the worker share, in one object held by
// shared_ptr: a worker still running when the window closes keeps it alive
// and never touches freed memory. Each member guards itself with its own lock.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "model/history.h"
#include "model/leftover_record.h"
#include "model/log.h"
#include "model/probe_cache.h"
#include "model/progress.h"
#include "model/shared_state.h"
#include "model/source_keys.h"
#include "process/process.h"

namespace zephrane {

// The handle of the running encoder, empty when none runs. The worker sets
// and empties it; Stop takes it from the UI thread.
class ProcessSlot {
 public:
  void set(std::shared_ptr<Process> process) {
    std::lock_guard lock(mutex_);
    process_ = std::move(process);
  }
  std::shared_ptr<Process> get() const {
    std::lock_guard lock(mutex_);
    return process_;
  }
  // Empties the slot only if it still holds `process`.
  void clear_if(const std::shared_ptr<Process>& process) {
    std::lock_guard lock(mutex_);
    if (process_ == process) process_.reset();
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Process> process_;
};

// A callback that can be replaced or removed from another thread.
class CallbackSlot {
 public:
  void set(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
  }
  void call() {
    std::function<void()> callback;
    {
      std::lock_guard lock(mutex_);
      callback = callback_;
    }
    if (callback) callback();
  }

 private:
  std::mutex mutex_;
  std::function<void()> callback_;
};

struct EngineState {
  explicit EngineState(std::filesystem::path history_file, ConversionSettings initial = {})
      : settings(std::move(initial)), history(std::move(history_file)),
        leftovers(history.file().parent_path() / "leftover_outputs.json"),
        probe_cache(history.file().parent_path() / "probe_cache.json"),
        logger([this] { return settings.log_path(); }) {}

  SettingsStore settings;
  ControlSnapshot controls;
  FileList files;
  ConversionHistory history;
  // The temporary outputs the program made and has not renamed or removed,
  // beside the history.
  LeftoverRecord leftovers;
  ProbeCache probe_cache;  // beside the history; loaded by the window, saved by the worker
  SourceKeys source_keys;  // the probe cache's keys of the sources
  ProgressQueue progress_queue;
  ProcessSlot current_process;
  Logger logger;
  std::atomic<bool> is_converting{false};
  std::atomic<bool> is_paused{false};
  // Set by the user's stop (Stop, closing the window, an interrupt) before
  // is_converting is cleared, and cleared only when the next batch starts:
  // a file ended by it, and the batch, are said to be stopped by that, not
  // by how the encoder happened to exit.
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> worker_running{false};  // true from start until the worker has fully ended
  CallbackSlot on_finished;  // posted by the window to its own thread

  void log(const std::string& message) { logger.log(message); }
};

}  // namespace zephrane
