// The settings file converter_settings.json in the application directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "model/records.h"

namespace zephrane {

std::filesystem::path settings_file_path();  // _app_dir() / "converter_settings.json"

// The file's bytes for `settings`: the twelve members in order. Throws
// nlohmann::json::type_error when a text field is not valid UTF-8. Any thread.
std::string settings_file_bytes(const ConversionSettings& settings);

// Writes the whole file atomically; the old file stays whole when this fails.
// Returns the error description on failure. Any thread.
std::optional<std::string> write_settings_file(const std::filesystem::path& path,
                                               const ConversionSettings& settings);

struct SettingsLoad {
  enum class Outcome { Missing, Loaded, Failed } outcome = Outcome::Missing;
  ConversionSettings settings;  // when Loaded: every field from its member or its default
  std::string error;            // when Failed
};

// Reads the file as UTF-8 JSON. Missing when the file does not exist; Failed
// with the error description when it cannot be read, is not JSON, is not
// valid UTF-8 or is not a JSON object. Otherwise Loaded: each field comes from
// its member, or its default when the member is absent or of the wrong JSON
// type. "cq" takes any number, cut to an integer and held to 18..32 (what the
// slider can show); "video_extensions" with an item that is not text counts as
// absent as a whole. Unknown members are ignored. Never throws. Any thread.
SettingsLoad read_settings_file(const std::filesystem::path& path);

}  // namespace zephrane
