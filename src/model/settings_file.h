// The settings file converter_settings.json in the application directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "model/records.h"

namespace zephrane {

std::filesystem::path settings_file_path();  // _app_dir() / "converter_settings.json"

// The file's bytes for `settings`: the twelve members in order.
std::string settings_file_bytes(const ConversionSettings& settings);

// Writes the whole file atomically. Returns the error description on failure.
std::optional<std::string> write_settings_file(const std::filesystem::path& path,
                                               const ConversionSettings& settings);

struct SettingsLoad {
  enum class Outcome { Missing, Loaded, Failed } outcome = Outcome::Missing;
  ConversionSettings settings;  // when Loaded: every field from its member or its default
  std::string error;            // when Failed
};

// Reads the file as UTF-8 JSON. A member of the wrong JSON type counts as
// absent; unknown members are ignored; a file that is not a JSON object fails.
SettingsLoad read_settings_file(const std::filesystem::path& path);

}  // namespace zephrane
