/*
 * Turns ConversionSettings into JSON text and back. Writing builds the whole text in memory before
 * the target is touched. Reading starts from a record of defaults and lets each helper overwrite
 * its field only when the member is usable, so one bad member costs that setting and not the
 * others. Failures come back as text: in SettingsLoad when reading, as the returned optional when
 * writing.
 */
#include "model/settings_file.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "model/json_file.h"
#include "platform/platform.h"
#include "platform/read_file.h"

namespace zephrane {

namespace {

// Leaves `field` as it was when the member is absent or of another type: "preset": 5 keeps "slow".
void read_string(const ordered_json& object, const char* name, std::string& field) {
  const auto it = object.find(name);
  if (it != object.end() && it->is_string()) field = it->get<std::string>();
}

void read_bool(const ordered_json& object, const char* name, bool& field) {
  const auto it = object.find(name);
  if (it != object.end() && it->is_boolean()) field = it->get<bool>();
}

// Any JSON number is taken: a fraction is cut like the slider cuts it, and the
// result is held to the slider's range (kMinCq..kMaxCq), so the value shown is
// the value used.
void read_cq(const ordered_json& object, int& field) {
  const auto it = object.find("cq");
  if (it == object.end()) return;
  // Must come before is_number_integer, which is true for unsigned numbers too. Read as signed,
  // 18446744073709551615 would turn into -1 and end at 18 instead of 32.
  if (it->is_number_unsigned()) {
    // The upper limit is applied in 64 bits, before the cast to int could lose high bits; 5 passes
    // here and is raised to 18 by the next line.
    field = static_cast<int>(std::min<std::uint64_t>(it->get<std::uint64_t>(), kMaxCq));
    field = std::max(field, kMinCq);
  } else if (it->is_number_integer()) {
    field = static_cast<int>(std::clamp<std::int64_t>(it->get<std::int64_t>(), kMinCq, kMaxCq));
  } else if (it->is_number_float()) {
    const double value = it->get<double>();
    // Clamped before the cast, since converting a double beyond int's range is undefined: 27.9
    // gives 27, 1e300 gives 32.
    if (std::isfinite(value)) field = static_cast<int>(std::trunc(std::clamp<double>(value, kMinCq, kMaxCq)));
  }
}

// The list is taken whole or not at all: one item that is not text makes the
// member count as absent, so a half-read list never narrows the scan.
void read_extensions(const ordered_json& object, std::vector<std::string>& field) {
  const auto it = object.find("video_extensions");
  if (it == object.end() || !it->is_array()) return;
  std::vector<std::string> extensions;
  extensions.reserve(it->size());
  for (const auto& item : *it) {
    // Returning here leaves `field` untouched, because the items so far went only into the local
    // list. An empty array has no such item and does replace the defaults with an empty list.
    if (!item.is_string()) return;
    extensions.push_back(item.get<std::string>());
  }
  field = std::move(extensions);
}

}  // namespace

std::filesystem::path settings_file_path() { return _app_dir() / "converter_settings.json"; }

std::string settings_file_bytes(const ConversionSettings& settings) {
  ordered_json file = ordered_json::object();
  // ordered_json keeps members in the order they are inserted, so the order of these lines is the
  // order in the file.
  file["source_path"] = settings.source_path;
  file["log_path"] = settings.log_path;
  file["cq"] = settings.cq;
  file["preset"] = settings.preset;
  file["codec"] = settings.codec;
  file["audio_codec"] = settings.audio_codec;
  file["dry_run"] = settings.dry_run;
  file["delete_original"] = settings.delete_original;
  file["reencode_existing_h265"] = settings.reencode_existing_h265;
  file["dark_mode"] = settings.dark_mode;
  file["skip_already_converted"] = settings.skip_already_converted;
  file["video_extensions"] = settings.video_extensions;
  return dump_json_file(file);
}

std::optional<std::string> write_settings_file(const std::filesystem::path& path,
                                               const ConversionSettings& settings) {
  std::string bytes;
  try {
    bytes = settings_file_bytes(settings);
  } catch (const std::exception& e) {
    return std::string(e.what());  // text that is not UTF-8
  }
  return write_file_atomically(path, bytes);
}

SettingsLoad read_settings_file(const std::filesystem::path& path) {
  SettingsLoad result;
  if (path_kind(path, /*follow_link=*/true) == PathKind::Missing) {
    result.outcome = SettingsLoad::Outcome::Missing;
    return result;
  }
  // Set ahead of the steps that can fail, so each early return below reports Failed; only the end
  // of the function turns it into Loaded.
  result.outcome = SettingsLoad::Outcome::Failed;
  const std::optional<std::string> bytes = read_file_bytes(path, result.error);
  if (!bytes) return result;

  ordered_json file;
  try {
    file = ordered_json::parse(*bytes);
  } catch (const std::exception& e) {
    result.error = e.what();
    return result;
  }
  // Valid JSON can still be a list or a bare number, which has no members to look up.
  if (!file.is_object()) {
    result.error = "the settings file does not hold a JSON object";
    return result;
  }

  ConversionSettings& s = result.settings;
  s = ConversionSettings{};
  read_string(file, "source_path", s.source_path);
  read_string(file, "log_path", s.log_path);
  read_cq(file, s.cq);
  read_string(file, "preset", s.preset);
  read_string(file, "codec", s.codec);
  read_string(file, "audio_codec", s.audio_codec);
  read_bool(file, "dry_run", s.dry_run);
  read_bool(file, "delete_original", s.delete_original);
  read_bool(file, "reencode_existing_h265", s.reencode_existing_h265);
  read_bool(file, "dark_mode", s.dark_mode);
  read_bool(file, "skip_already_converted", s.skip_already_converted);
  read_extensions(file, s.video_extensions);
  result.outcome = SettingsLoad::Outcome::Loaded;
  result.error.clear();
  return result;
}

}  // namespace zephrane
