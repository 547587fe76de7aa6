// The layout shared by the settings and the history file: two-blank indent,
// one member or item per line, pure ASCII (\u escapes, surrogate pairs beyond
// U+FFFF), the platform's line ending and no line break after the last brace.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zephrane {

using ordered_json = nlohmann::ordered_json;

// Throws nlohmann::json::type_error for text that is not valid UTF-8 unless
// `invalid_utf8` says to replace such bytes with U+FFFD.
std::string dump_json_file(const ordered_json& value,
                           ordered_json::error_handler_t invalid_utf8 = ordered_json::error_handler_t::strict);

// The same for a map with its members in key order, which finds a member in
// logarithmic time where ordered_json searches them one by one: for files of
// thousands of members.
std::string dump_json_file(const nlohmann::json& value,
                           nlohmann::json::error_handler_t invalid_utf8 = nlohmann::json::error_handler_t::strict);

// Reads a whole file as bytes (binary, so no Ctrl-Z or CRLF translation).
// Returns nullopt and sets `error` when it cannot be read (a folder included);
// never throws. Any thread.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path, std::string& error);

}  // namespace zephrane
