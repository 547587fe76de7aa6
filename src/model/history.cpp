#include "model/history.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <system_error>

#include "model/paths.h"
#include "model/platform.h"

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

std::optional<std::string> ConversionHistory::load() {
  std::lock_guard lock(mutex_);
  entries_ = ordered_json::object();
  std::error_code ec;
  if (std::filesystem::status(file_, ec).type() == std::filesystem::file_type::not_found) return std::nullopt;

  std::string error;
  const std::optional<std::string> bytes = read_file_bytes(file_, error);
  if (!bytes) return error;
  ordered_json file;
  try {
    file = ordered_json::parse(*bytes);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  if (!file.is_object()) return std::string("the history file does not hold a JSON object");
  const auto it = file.find("entries");
  if (it != file.end() && it->is_object()) entries_ = std::move(*it);
  return std::nullopt;
}

std::optional<std::string> ConversionHistory::save() {
  std::lock_guard lock(mutex_);
  return save_locked();
}

std::optional<std::string> ConversionHistory::save_locked() {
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
  return write_file_atomically(file_, bytes);
}

bool ConversionHistory::matches(const std::string& key, const HistoryValues& values) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end() || !it->is_object()) return false;
  const ordered_json& record = *it;
  return string_member_equals(record, "codec", values.codec) && cq_member_equals(record, values.cq) &&
         string_member_equals(record, "preset", values.preset) &&
         string_member_equals(record, "audio_codec", values.audio_codec);
}

std::optional<std::string> ConversionHistory::record_and_save(const std::string& key, const HistoryValues& values,
                                                              std::chrono::system_clock::time_point when) {
  ordered_json record = ordered_json::object();
  record["codec"] = values.codec;
  record["cq"] = values.cq;
  record["preset"] = values.preset;
  record["audio_codec"] = values.audio_codec;
  record["converted_at"] = format_converted_at(when);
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
