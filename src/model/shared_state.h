// The pieces that the UI thread and the worker share. Each has a lock of its
// own; no method calls out while holding it, so no code ever holds two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/records.h"

namespace zephrane {

// The settings record. The worker reads dry_run and log_path while the UI
// thread may replace fields (Start Conversion, Load Settings, Dark mode).
class SettingsStore {
 public:
  SettingsStore() = default;
  explicit SettingsStore(ConversionSettings initial) : settings_(std::move(initial)) {}
  ConversionSettings get() const {
    std::lock_guard lock(mutex_);
    return settings_;
  }
  void set(ConversionSettings settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
  }
  // Changes fields in place; `change` must not call back into this store.
  void update(const std::function<void(ConversionSettings&)>& change) {
    std::lock_guard lock(mutex_);
    change(settings_);
  }
  bool dry_run() const {
    std::lock_guard lock(mutex_);
    return settings_.dry_run;
  }
  std::string log_path() const {
    std::lock_guard lock(mutex_);
    return settings_.log_path;
  }

 private:
  mutable std::mutex mutex_;
  ConversionSettings settings_;
};

// The current contents of the window's controls. The UI thread writes it on
// every change of a control; the worker reads it without touching a widget.
struct ControlValues {
  std::string source_path;
  std::string codec = "hevc_nvenc";
  int cq = 24;
  std::string preset = "slow";
  std::string audio_codec = "copy";
  bool dry_run = false;
  bool delete_original = true;
  bool reencode_h265 = false;
  bool dark_mode = false;
  bool skip_already_converted = true;

  bool operator==(const ControlValues&) const = default;
};

// The controls as the window shows `settings` after Load Settings: a front
// end without controls hands the engine these. Pure.
ControlValues controls_from(const ConversionSettings& settings);

class ControlSnapshot {
 public:
  ControlValues get() const {
    std::lock_guard lock(mutex_);
    return values_;
  }
  // What `read` takes from the values, without copying them all.
  template <class Read>
  auto read(Read read) const {
    std::lock_guard lock(mutex_);
    return read(values_);
  }
  void set(ControlValues values) {
    std::lock_guard lock(mutex_);
    values_ = std::move(values);
  }
  void update(const std::function<void(ControlValues&)>& change) {
    std::lock_guard lock(mutex_);
    change(values_);
  }

 private:
  mutable std::mutex mutex_;
  ControlValues values_;
};

// The file list in scan order. The worker writes a record's fields while the
// display reads them; each access copies under the lock so a reader sees a
// record whole.
class FileList {
 public:
  void replace(std::vector<FileInfo> files) {
    std::lock_guard lock(mutex_);
    files_ = std::move(files);
    stamps_.assign(files_.size(), ++clock_);
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return files_.size();
  }
  // A copy of record `index`; nullopt past the end (a rescan shrank the list).
  std::optional<FileInfo> get(std::size_t index) const {
    std::lock_guard lock(mutex_);
    if (index >= files_.size()) return std::nullopt;
    return files_[index];
  }
  // Changes record `index` in place; false past the end.
  bool update(std::size_t index, const std::function<void(FileInfo&)>& change) {
    std::lock_guard lock(mutex_);
    if (index >= files_.size()) return false;
    change(files_[index]);
    stamps_[index] = ++clock_;
    return true;
  }
  // Reads the list under the lock without copying it; `visit` must not call
  // back into this list.
  void visit(const std::function<void(const std::vector<FileInfo>&)>& visit) const {
    std::lock_guard lock(mutex_);
    visit(files_);
  }
  // As visit, with each record's stamp beside it: a number that grows with
  // every change of that record (by update or replace), so a reader that
  // keeps a copy can refresh just the records stamped after its last look.
  void visit_stamped(
      const std::function<void(const std::vector<FileInfo>&, const std::vector<std::uint64_t>&)>& visit) const {
    std::lock_guard lock(mutex_);
    visit(files_, stamps_);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<FileInfo> files_;
  std::vector<std::uint64_t> stamps_;  // one per record
  std::uint64_t clock_ = 0;
};

}  // namespace zephrane
