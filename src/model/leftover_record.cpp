/*
 * Keeps a list of output files in memory and mirrors it to a JSON file. Loading checks each item
 * by itself and drops the ones it cannot accept, while the changing methods alter the list and
 * then rewrite the whole file before they release the lock. The list is changed first, so a failed
 * save leaves memory ahead of the file until a later save succeeds. still_matches stands apart
 * from the list and compares an entry with a file identity the caller has read.
 */
#include "model/leftover_record.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "model/json_file.h"
#include "platform/platform.h"
#include "platform/read_file.h"

namespace zephrane {

namespace {

// These texts must stay the ones entry_of accepts, or saved entries would be dropped at the next
// load. Writing leaves the switch and shares the final return.
const char* state_name(LeftoverEntry::State state) {
  switch (state) {
    case LeftoverEntry::State::Kept: return "kept";
    case LeftoverEntry::State::Larger: return "larger";
    case LeftoverEntry::State::Writing: break;
  }
  return "writing";
}

// Takes JSON integers only: 24 is read, while 24.0, "24" and a missing member give false and leave
// `out` as it was.
template <typename T>
bool read_number(const ordered_json& object, const char* key, T& out) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return false;
  out = it->get<T>();
  return true;
}

// An entry as the file holds it; nullopt for anything this program would not
// have written, which is then left out (and its file never touched).
std::optional<LeftoverEntry> entry_of(const ordered_json& item) {
  if (!item.is_object()) return std::nullopt;
  LeftoverEntry entry;
  const auto path = item.find("path");
  const auto state = item.find("state");
  if (path == item.end() || !path->is_string() || state == item.end() || !state->is_string()) return std::nullopt;
  entry.path = path->get<std::string>();
  if (entry.path.empty()) return std::nullopt;
  // A reference into `item`, so the text is compared without a copy.
  const std::string& state_text = state->get_ref<const std::string&>();
  if (state_text == "kept") {
    entry.state = LeftoverEntry::State::Kept;
  } else if (state_text == "writing") {
    entry.state = LeftoverEntry::State::Writing;
  } else if (state_text == "larger") {
    entry.state = LeftoverEntry::State::Larger;
  } else {
    return std::nullopt;
  }
  FileIdentity& id = entry.identity;
  if (!read_number(item, "device", id.device) || !read_number(item, "file_id", id.file_id) ||
      !read_number(item, "size", id.size) || !read_number(item, "modified", id.modified)) {
    return std::nullopt;
  }
  // A missing source is accepted and stays empty, since save_locked leaves the member out for an
  // empty one; a source of another type rejects the whole entry.
  const auto source = item.find("source");
  if (source != item.end()) {
    if (!source->is_string()) return std::nullopt;
    entry.source = source->get<std::string>();
  }
  return entry;
}

}  // namespace

bool still_matches(const LeftoverEntry& entry, const FileIdentity& now) {
  const FileIdentity& then = entry.identity;
  // The path plays no part here: another file put under the same name has a different identity and
  // fails at once.
  if (then.device != now.device || then.file_id != now.file_id) return false;
  if (entry.state != LeftoverEntry::State::Writing) return then.size == now.size && then.modified == now.modified;
  // The encoder wrote into it after it was recorded, or it was given its
  // source's date and recorded again; it cannot have been written before
  // that.
  return now.modified >= then.modified;
}

std::optional<std::string> LeftoverRecord::load() {
  std::lock_guard lock(mutex_);
  // Cleared before anything can fail, so every early return below leaves an empty record and not
  // the entries of an earlier load.
  entries_.clear();
  if (path_kind(file_, /*follow_link=*/true) == PathKind::Missing) return std::nullopt;
  std::string error;
  const std::optional<std::string> bytes = read_file_bytes(file_, error);
  if (!bytes) return error;
  // The program writes three levels; deeper nesting is refused before it is
  // parsed, before anything could copy or free it by recursion.
  ordered_json doc;
  try {
    // The three levels are the outer object, the "outputs" array and each item, so a limit of 8
    // leaves room to spare.
    refuse_deep_json(*bytes, 8, "the record of temporary outputs is nested too deeply");
    doc = ordered_json::parse(*bytes);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  if (!doc.is_object()) return std::string("the record of temporary outputs is not a JSON object");
  const auto outputs = doc.find("outputs");
  // An object without an "outputs" array counts as an empty record, not as an error.
  if (outputs == doc.end() || !outputs->is_array()) return std::nullopt;
  for (const ordered_json& item : *outputs) {
    if (auto entry = entry_of(item)) entries_.push_back(std::move(*entry));
  }
  return std::nullopt;
}

std::optional<std::string> LeftoverRecord::put(const LeftoverEntry& entry) {
  std::lock_guard lock(mutex_);
  const auto it =
      std::find_if(entries_.begin(), entries_.end(), [&](const LeftoverEntry& e) { return e.path == entry.path; });
  // An entry with a known path is overwritten in place and keeps its position; a new one goes to
  // the end.
  if (it != entries_.end()) {
    *it = entry;
  } else {
    entries_.push_back(entry);
  }
  return save_locked();
}

std::optional<std::string> LeftoverRecord::remove(const std::string& path) {
  std::lock_guard lock(mutex_);
  // Takes out every entry with this path, as load does not check the file for duplicates.
  const auto it = std::remove_if(entries_.begin(), entries_.end(), [&](const LeftoverEntry& e) { return e.path == path; });
  if (it == entries_.end()) return std::nullopt;  // nothing changed, nothing to write
  entries_.erase(it, entries_.end());
  return save_locked();
}

std::optional<std::string> LeftoverRecord::replace(std::vector<LeftoverEntry> entries) {
  std::lock_guard lock(mutex_);
  entries_ = std::move(entries);
  return save_locked();
}

std::optional<LeftoverEntry> LeftoverRecord::find(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const LeftoverEntry& e) { return e.path == path; });
  if (it == entries_.end()) return std::nullopt;
  // Returned as a copy, which stays valid after the lock is released and the list changes.
  return *it;
}

std::vector<LeftoverEntry> LeftoverRecord::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

// The caller must hold mutex_, which is not recursive, so it is not locked again here. The text is
// built completely before the file is touched; an exception on the way becomes the returned error
// and the old file stays as it was.
std::optional<std::string> LeftoverRecord::save_locked() {
  std::string bytes;
  try {
    ordered_json outputs = ordered_json::array();
    for (const LeftoverEntry& entry : entries_) {
      ordered_json item = ordered_json::object();
      item["path"] = entry.path;
      item["state"] = state_name(entry.state);
      item["device"] = entry.identity.device;
      item["file_id"] = entry.identity.file_id;
      item["size"] = entry.identity.size;
      item["modified"] = entry.identity.modified;
      if (!entry.source.empty()) item["source"] = entry.source;
      outputs.push_back(std::move(item));
    }
    ordered_json file = ordered_json::object();
    file["version"] = 1;
    file["outputs"] = std::move(outputs);
    // A path that is not UTF-8 is written with U+FFFD; it then never matches
    // a file again, which leaves that file alone.
    bytes = dump_json_file(file, ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return write_file_atomically(file_, bytes);
}

}  // namespace zephrane
