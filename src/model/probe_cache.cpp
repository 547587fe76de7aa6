#include "model/probe_cache.h"

#include <exception>
#include <stdexcept>
#include <vector>

#include "model/json_file.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/read_file.h"

namespace zephrane {

namespace {

using nlohmann::json;

// An entry lies two levels down; anything deeper is no cache of ours.
constexpr int kMaxDepth = 8;

json parse_cache(const std::string& bytes) {
  refuse_deep_json(bytes, kMaxDepth, "nested more than " + std::to_string(kMaxDepth) + " levels deep");
  return json::parse(bytes);
}

template <typename T>
bool read_number(const json& record, const char* name, T& out) {
  const auto it = record.find(name);
  if (it == record.end() || !it->is_number_integer()) return false;
  out = it->get<T>();
  return true;
}

}  // namespace

std::optional<std::string> ProbeCache::load() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  changed_ = false;
  if (path_kind(file_, /*follow_link=*/true) == PathKind::Missing) return std::nullopt;

  std::string reason;
  const std::optional<std::string> bytes = read_file_bytes(file_, reason);
  json doc;
  if (bytes) {
    try {
      doc = parse_cache(*bytes);
      if (!doc.is_object() || !doc.contains("entries") || !doc["entries"].is_object()) {
        reason = "it holds no entries";
      }
    } catch (const std::exception& e) {
      reason = e.what();
    }
  }
  if (!reason.empty()) {
    std::filesystem::path aside = file_;
    aside += ".bad";
    std::string line = "The probe cache " + path_to_utf8(file_.filename()) + " could not be used (" + reason + ")";
    if (const auto error = replace_file(file_, aside)) {
      line += "; it is written anew when the batch ends";
    } else {
      line += "; it was set aside as " + path_to_utf8(aside.filename()) + " and is built anew";
    }
    // Written again at the next save, even where no file is probed.
    changed_ = true;
    return line;
  }
  for (const auto& [key, record] : doc["entries"].items()) {
    if (!record.is_object()) continue;
    Entry entry;
    FileIdentity& id = entry.identity;
    if (!read_number(record, "size", id.size) || !read_number(record, "modified", id.modified) ||
        !read_number(record, "device", id.device) || !read_number(record, "file_id", id.file_id)) {
      continue;
    }
    const auto codec = record.find("codec");
    if (codec == record.end() || !codec->is_string()) continue;
    entry.codec = codec->get<std::string>();
    entries_[key] = std::move(entry);
  }
  return std::nullopt;
}

std::optional<std::string> ProbeCache::codec(const std::string& key, const FileIdentity& identity) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end() || !(it->second.identity == identity)) return std::nullopt;
  return it->second.codec;
}

void ProbeCache::remember_codec(const std::string& key, const FileIdentity& identity, const std::string& codec) {
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[key];
  if (entry.identity == identity && entry.codec == codec) return;
  entry.identity = identity;
  entry.codec = codec;
  changed_ = true;
}

std::optional<std::string> ProbeCache::save() {
  std::lock_guard lock(mutex_);
  return save_locked();
}

std::optional<std::string> ProbeCache::save_if_due() {
  std::lock_guard lock(mutex_);
  if (!changed_ || std::chrono::steady_clock::now() - last_save_ < kSaveInterval) return std::nullopt;
  return save_locked();
}

std::optional<std::string> ProbeCache::save_locked() {
  // Nothing new, nothing written: a rerun over a converted library would
  // otherwise look at every file of it once more at its end.
  if (!changed_) return std::nullopt;
  // A file that is gone takes its entry with it whenever the file is
  // written; one that merely cannot be looked at now (a drive not plugged in
  // keeps its files) is dropped only when the system says it does not exist.
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (path_kind(path_from_utf8(it->first), /*follow_link=*/true) == PathKind::Missing) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  std::string bytes;
  try {
    json entries = json::object();
    for (const auto& [key, entry] : entries_) {
      json record = json::object();
      record["size"] = entry.identity.size;
      record["modified"] = entry.identity.modified;
      record["device"] = entry.identity.device;
      record["file_id"] = entry.identity.file_id;
      record["codec"] = entry.codec;
      entries[key] = std::move(record);
    }
    json doc = json::object();
    doc["version"] = 1;
    doc["entries"] = std::move(entries);
    // A name that is not UTF-8 is written with U+FFFD and simply never
    // matches again: its file is probed each time, as without a cache.
    bytes = dump_json_file(doc, json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  if (auto error = write_file_atomically(file_, bytes)) return error;
  changed_ = false;
  last_save_ = std::chrono::steady_clock::now();
  return std::nullopt;
}

std::size_t ProbeCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace zephrane
