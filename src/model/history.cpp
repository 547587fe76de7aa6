#include "model/history.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <stdexcept>

#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/read_file.h"

namespace zephrane {

namespace {

bool string_member_equals(const ordered_json& record, const char* name, const std::string& value) {
  const auto it = record.find(name);
  return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

// Only a JSON integer is a CQ: the program always writes one, and a value
// someone wrote as 24.0 or "24" is not taken as proof of an earlier conversion.
bool cq_member_equals(const ordered_json& record, int cq) {
  const auto it = record.find("cq");
  if (it == record.end()) return false;
  if (it->is_number_unsigned()) return cq >= 0 && it->get<std::uint64_t>() == static_cast<std::uint64_t>(cq);
  if (it->is_number_integer()) return it->get<std::int64_t>() == cq;
  return false;
}

}  // namespace

std::string _normalize_path(const std::string& path) {
  try {
    const std::filesystem::path canonical = canonical_path(path_from_utf8(path));
    if (canonical.empty()) return path;
    return path_to_utf8(canonical);
  } catch (const std::exception&) {
    return path;  // text that is no path on this platform keys as it is
  }
}

std::filesystem::path _history_path() { return _app_dir() / "conversion_history.json"; }

std::string format_converted_at(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto whole = floor<seconds>(when);
  const auto micros = duration_cast<microseconds>(when - whole).count();
  const std::tm tm = local_time(system_clock::to_time_t(time_point_cast<system_clock::duration>(whole)));
  char text[64];
  std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  if (micros != 0) {
    std::snprintf(text + n, sizeof text - n, ".%06lld", static_cast<long long>(micros));
  }
  return text;
}

namespace {

// Deeper than any history the program writes (a record lies three levels
// down), and shallow enough that copying and writing the map, which recurse
// once per level, never run out of stack.
constexpr int kMaxHistoryDepth = 64;

// Parses the history file's text, refusing nesting deeper than
// kMaxHistoryDepth. The parser itself never recurses; a copy of what it built
// would, and the first save after a conversion copies the map.
ordered_json parse_history(const std::string& bytes) {
  refuse_deep_json(bytes, kMaxHistoryDepth,
                   "the history file is nested more than " + std::to_string(kMaxHistoryDepth) + " levels deep");
  return ordered_json::parse(bytes);
}

// The first of "{file}.corrupt", "{file}.corrupt.2", ... that names nothing,
// so an older copy is never replaced; empty when all are taken.
std::filesystem::path free_corrupt_name(const std::filesystem::path& file) {
  for (int n = 1; n <= 100; ++n) {
    std::filesystem::path candidate = file;
    candidate += n == 1 ? ".corrupt" : ".corrupt." + std::to_string(n);
    if (path_kind(candidate, /*follow_link=*/false) == PathKind::Missing) {
      return candidate;
    }
  }
  return {};
}

}  // namespace

std::optional<std::string> ConversionHistory::load() {
  std::lock_guard lock(mutex_);
  entries_ = ordered_json::object();
  load_failure_ = HistoryLoadFailure::None;
  read_error_.clear();
  unparsable_copy_.clear();
  if (path_kind(file_, /*follow_link=*/true) == PathKind::Missing) return std::nullopt;

  std::string error;
  const std::optional<std::string> bytes = read_file_bytes(file_, error);
  if (!bytes) {
    load_failure_ = HistoryLoadFailure::Unreadable;
    read_error_ = error;
    return error;
  }
  ordered_json file;
  std::optional<std::string> parse_error;
  try {
    file = parse_history(*bytes);
    if (!file.is_object()) parse_error = "the history file does not hold a JSON object";
  } catch (const std::exception& e) {
    parse_error = e.what();
  }
  if (parse_error) {
    load_failure_ = HistoryLoadFailure::Unparsable;
    unparsable_copy_ = free_corrupt_name(file_);
    return parse_error;
  }
  const auto it = file.find("entries");
  if (it != file.end() && it->is_object()) entries_ = std::move(*it);
  return std::nullopt;
}

HistoryLoadFailure ConversionHistory::load_failure() const {
  std::lock_guard lock(mutex_);
  return load_failure_;
}

std::filesystem::path ConversionHistory::unparsable_copy() const {
  std::lock_guard lock(mutex_);
  return unparsable_copy_;
}

std::optional<std::string> ConversionHistory::save() {
  std::lock_guard lock(mutex_);
  return save_locked();
}

std::optional<std::string> ConversionHistory::save_locked() {
  // A file that could not be read may hold every record of years; a read
  // error says nothing about what is in it.
  if (load_failure_ == HistoryLoadFailure::Unreadable) {
    return "the history file could not be read when it was loaded (" + read_error_ + ") and is left as it is";
  }
  std::string bytes;
  try {
    ordered_json file = ordered_json::object();
    file["version"] = 1;
    file["entries"] = entries_;
    // A key from a file name that is not UTF-8 is written with U+FFFD rather
    // than making every later save fail; such a key never matches again.
    bytes = dump_json_file(file, ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  if (load_failure_ == HistoryLoadFailure::Unparsable) {
    // Kept beside for whoever wants to mend it; the new file never replaces it.
    if (unparsable_copy_.empty()) return std::string("no free name to keep the unparsable history file beside");
    if (path_kind(file_, /*follow_link=*/false) != PathKind::Missing) {
      if (auto error = rename_no_replace(file_, unparsable_copy_)) {
        return "could not keep the unparsable history file as " + path_to_utf8(unparsable_copy_.filename()) + ": " +
               *error;
      }
    }
    load_failure_ = HistoryLoadFailure::None;
  }
  return write_file_atomically(file_, bytes);
}

bool ConversionHistory::matches(const std::string& key, const HistoryValues& values,
                                const std::string& source) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end() || !it->is_object()) return false;
  const ordered_json& record = *it;
  const bool from_source = !record.contains("source") || string_member_equals(record, "source", source) ||
                           source == key;
  return from_source && string_member_equals(record, "codec", values.codec) && cq_member_equals(record, values.cq) &&
         string_member_equals(record, "preset", values.preset) &&
         string_member_equals(record, "audio_codec", values.audio_codec);
}

std::optional<std::string> ConversionHistory::record_and_save(const std::string& key, const HistoryValues& values,
                                                              const std::string& source,
                                                              std::chrono::system_clock::time_point when) {
  ordered_json record = ordered_json::object();
  record["codec"] = values.codec;
  record["cq"] = values.cq;
  record["preset"] = values.preset;
  record["audio_codec"] = values.audio_codec;
  record["converted_at"] = format_converted_at(when);
  record["source"] = source;
  std::lock_guard lock(mutex_);
  entries_[key] = std::move(record);
  return save_locked();
}

std::optional<std::string> ConversionHistory::clear_and_save() {
  std::lock_guard lock(mutex_);
  entries_ = ordered_json::object();
  return save_locked();
}

ordered_json ConversionHistory::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::size_t ConversionHistory::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace zephrane
