// zephrane-cli from its arguments to its exit status: the same start-up as
// the window (the application folder's lock, settings file, history, probe
// cache, what a crash left), the tool check, the scan of FOLDER or the list
// of --files-from, then the batch worker, with what it does shown as it
// happens.
#pragma once

#include <string>
#include <vector>

namespace zephrane::cli {

// The exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;       // one file or more failed
inline constexpr int kExitUsage = 2;        // a usage error, or ffmpeg missing or too old
inline constexpr int kExitInterrupted = 130;

// Runs the program with `args` (after the program's name, UTF-8) on the real
// standard input, output and error. Main thread.
int run(const std::vector<std::string>& args);

}  // namespace zephrane::cli
