// The conversion history: which output files were made with which encoder
// settings, kept in conversion_history.json beside the program.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "model/json_file.h"

namespace zephrane {

// The key of an output path: absolute, links, "." and ".." resolved as far as
// the path exists; the file need not exist. UTF-8 in and out. Never throws:
// when the path cannot be resolved at all, the text comes back as it was.
// Any thread.
std::string _normalize_path(const std::string& path);

std::filesystem::path _history_path();  // _app_dir() / "conversion_history.json"

// "2024-05-01T14:03:07.123456" in local time; no fraction when the
// microseconds are 0. Any thread.
std::string format_converted_at(std::chrono::system_clock::time_point when);

struct HistoryValues {
  std::string codec;
  int cq = 0;
  std::string preset;
  std::string audio_codec;
};

// Why the last load could not use the file.
enum class HistoryLoadFailure {
  None,        // loaded, or there was no file
  Unreadable,  // the file could not be read: it is never written over
  Unparsable,  // not JSON or not an object: kept beside before it is replaced
};

// The map and the writing of its file are under one lock, so a save always
// writes a whole, consistent map and two saves never write at once. Every
// method may be called from any thread.
class ConversionHistory {
 public:
  explicit ConversionHistory(std::filesystem::path file) : file_(std::move(file)) {}

  // Replaces the map with the file's "entries" (empty when the file is
  // missing or has none, or when "entries" is not an object). When the file
  // cannot be read, is not JSON or is not a JSON object, the map is empty and
  // the returned text is the error description; load_failure() then tells
  // which. A file that could not be read is never written over by this
  // object (every save fails, naming the read error) until a later load
  // succeeds; one that could not be parsed is moved to unparsable_copy() by
  // the next save, before the new file takes its place.
  std::optional<std::string> load();
  HistoryLoadFailure load_failure() const;
  // "{file}.corrupt", or "{file}.corrupt.2", ".3", ... when that is taken.
  // Chosen by a load that found the file unparsable; empty otherwise.
  std::filesystem::path unparsable_copy() const;

  // Writes the whole map atomically. Returns the error description on failure;
  // the map stays as it is and the old file stays whole.
  std::optional<std::string> save();

  // True when the record of `key` is an object with the four values, compared
  // with their JSON types: texts exactly, cq only as a JSON integer (neither
  // "24" as text nor 24.0 matches 24), and it was made from `source`: its
  // "source" member is that text, or it has no such member (records written
  // before sources were kept), or `source` is the output `key` itself (the
  // file to convert is the one the record describes). converted_at plays no
  // part.
  bool matches(const std::string& key, const HistoryValues& values, const std::string& source) const;

  // Sets the record of `key`, made from `source` (a replaced key keeps its
  // place), and saves. Returns the save's error; the new record stays in the
  // map either way.
  std::optional<std::string> record_and_save(const std::string& key, const HistoryValues& values,
                                             const std::string& source,
                                             std::chrono::system_clock::time_point when);

  // Empties the map and saves. Returns the save's error; the map is empty
  // either way, and the file then still holds what it held.
  std::optional<std::string> clear_and_save();

  const std::filesystem::path& file() const { return file_; }

  ordered_json entries() const;  // a copy, for tests and display
  std::size_t size() const;

 private:
  std::optional<std::string> save_locked();

  const std::filesystem::path file_;
  mutable std::mutex mutex_;
  ordered_json entries_ = ordered_json::object();
  HistoryLoadFailure load_failure_ = HistoryLoadFailure::None;
  std::string read_error_;  // why the file could not be read, when it could not
  std::filesystem::path unparsable_copy_;
};

}  // namespace zephrane
