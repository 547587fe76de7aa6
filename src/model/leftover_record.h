// The temporary outputs this program has made and not yet renamed or
// removed, kept in a small file beside the program (leftover_outputs.json),
// so that after a crash it knows which files under a temporary name are its
// own to clean, and which copies it kept after a refused check.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_identity.h"

namespace zephrane {

struct LeftoverEntry {
  enum class State {
    // Made for an encoder, which may still have been writing into it when
    // the program ended: its size and date say nothing.
    Writing,
    // A finished copy kept for the user to look at after a refused check;
    // its size and date are those it had when it was kept.
    Kept,
    // A proven copy under its final name beside its original, which stays
    // because the copy is no smaller; its size and date as it was made. The
    // next attempt at that original, with other settings, replaces it.
    Larger,
  };
  std::string path;  // UTF-8, absolute
  State state = State::Writing;
  FileIdentity identity;
  // The original the copy was made from (UTF-8, absolute); empty where the
  // entry does not say.
  std::string source;
};

// Whether the file now at `entry.path`, read as `now`, is still the one the
// entry describes: the same file (device and inode, volume serial number and
// file index) and, for a finished copy (kept or larger), the same size and
// date as well, so that a copy the user changed or replaced is no longer the
// program's.
bool still_matches(const LeftoverEntry& entry, const FileIdentity& now);

// The entries and the writing of their file are under one lock; every method
// may be called from any thread. Each change is saved at once, as the history
// is: a temporary file flushed to disk, then renamed over the old one.
class LeftoverRecord {
 public:
  explicit LeftoverRecord(std::filesystem::path file) : file_(std::move(file)) {}

  // Replaces the entries with the file's. A missing file is an empty record.
  // A file that cannot be read or parsed gives an empty record and the error
  // description: the files it named are then no longer known as the
  // program's, so they are never removed; they only fail their source, as
  // any file under a temporary name does.
  std::optional<std::string> load();

  // Sets the entry of `entry.path` (a new one is added) and saves. Returns the
  // save's error; the entry is kept in memory either way.
  std::optional<std::string> put(const LeftoverEntry& entry);
  // Removes the entry of `path`, if any, and saves. Returns the save's error.
  std::optional<std::string> remove(const std::string& path);
  // Replaces every entry and saves.
  std::optional<std::string> replace(std::vector<LeftoverEntry> entries);

  std::optional<LeftoverEntry> find(const std::string& path) const;
  std::vector<LeftoverEntry> entries() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  std::optional<std::string> save_locked();

  const std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::vector<LeftoverEntry> entries_;
};

}  // namespace zephrane
