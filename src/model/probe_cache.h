// What the probes found of each source, remembered by the file's identity in
// probe_cache.json beside the conversion history, so that a batch over a
// library it has seen before asks ffprobe nothing about files that have not
// changed: a converted library is skipped in the time its folders take to
// walk, where one ffprobe per file took as long as the encode of a short clip.
//
// An entry holds for one file as it was: its canonical path, size, date and
// file identity (device and inode; volume serial number and file index on
// Windows). Any change to any of them and the file is probed afresh.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/file_identity.h"

namespace zephrane {

// Every method may be called from any thread; the map and the writing of its
// file are under one lock, as the history's are.
class ProbeCache {
 public:
  explicit ProbeCache(std::filesystem::path file) : file_(std::move(file)) {}

  // Replaces the map with the file's entries; a missing file leaves it empty.
  // The cache only ever saves time, so a file that cannot be read or is not
  // the cache's JSON is never an error: it is moved aside to "{file}.bad"
  // (replacing an older one), the map starts empty and the next save writes
  // a new file. Returns the log line that says so; nullopt otherwise.
  // Entries that are not whole are left out one by one.
  std::optional<std::string> load();

  // The codec name remembered for the source `key` (its canonical path),
  // when the entry was made for a file of exactly this `identity`.
  std::optional<std::string> codec(const std::string& key, const FileIdentity& identity) const;

  // Remembers what the codec probe answered for `key` as it was at
  // `identity` (read before the probe ran, so a file changed meanwhile no
  // longer matches).
  void remember_codec(const std::string& key, const FileIdentity& identity, const std::string& codec);

  // Writes the map atomically, first dropping the entries of files that are
  // gone, when it changed since it was loaded or last saved (else neither).
  // Returns the error description; the old file then stays whole.
  std::optional<std::string> save();

  // save(), where the map changed and the last save is at least
  // kSaveInterval ago: a batch that skips thousands of files in a minute
  // writes the file once, not once per file.
  std::optional<std::string> save_if_due();
  static constexpr std::chrono::seconds kSaveInterval{60};

  const std::filesystem::path& file() const { return file_; }
  std::size_t size() const;

 private:
  struct Entry {
    FileIdentity identity;
    std::string codec;
  };
  std::optional<std::string> save_locked();

  const std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  bool changed_ = false;
  std::chrono::steady_clock::time_point last_save_ = std::chrono::steady_clock::now();
};

}  // namespace zephrane
