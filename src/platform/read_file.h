// Reading a whole small file (the settings, the history, the caches) into
// memory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zephrane {

// Reads a whole file as bytes (binary, so no Ctrl-Z or CRLF translation).
// Returns nullopt and sets `error` when it cannot be read (a folder included);
// never throws. Any thread.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path, std::string& error);

}  // namespace zephrane
