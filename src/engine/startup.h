// What every front end does with the application folder before its first
// batch: the lock that keeps a second copy out, the settings file, the probe
// cache and the history, and what a crash left behind. The window and the
// command-line program both start through these, so the two never differ.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "platform/platform.h"

namespace zephrane {

// The lock file in the application folder: app_dir / "zephrane.lock".
std::filesystem::path app_lock_path(const std::filesystem::path& app_dir);

// Takes the application folder's lock, so two copies never save their whole
// histories over each other's nor encode into the same temporary files.
// Busy: another copy holds it; the caller tells the user and ends, having
// touched nothing. Failed (a folder the user may not write, the program
// installed for all users): logged, "Could not lock {path}: {error}; a
// second copy started from this folder would not be kept out", and the
// program goes on. Never null. UI thread at start-up.
std::unique_ptr<FileLock> lock_app_dir(EngineState& state, const std::filesystem::path& app_dir);

// Reads the settings file into state.settings when it holds settings, and
// returns them. Nullopt when the file is missing, or cannot be read; then
// `note` is "Failed to load settings: {error}", also logged. At start-up.
std::optional<ConversionSettings> load_settings(EngineState& state, const std::filesystem::path& settings_path,
                                                std::vector<std::string>& notes);

// Reads the probe cache and the history into the state. A cache that
// cannot be used is set aside and built anew; a history that cannot be read
// or parsed is kept as the history file's own rules say. Each such event is
// logged and appended to `notes`, for the front end to show. At start-up.
void load_records(EngineState& state, std::vector<std::string>& notes);

// Removes what a crash left in the middle of an encode (clean_leftovers),
// but only under the lock held: without it another copy may be writing into
// a temporary output of the record right now. At start-up.
void clean_leftovers_if_locked(EngineState& state, const FileLock& lock);

}  // namespace zephrane
