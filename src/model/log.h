// The activity log: every message becomes one line with the local date and
// time, appended to the log file and handed to a sink (the window's panel).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "model/append_file.h"

namespace zephrane {

// What the lower layers are given to report with: one message, no line break
// added. Callable from any thread.
using LogFn = std::function<void(const std::string& message)>;

// Prints one line to standard output, for failures that concern the log file
// itself or happen before the window exists. Any thread.
void console_line(std::string_view text);

class Logger {
 public:
  // `log_path` is asked for the current log file (UTF-8) at every line, so a
  // changed setting applies from the next line.
  explicit Logger(std::function<std::string()> log_path);

  // Forms the line now, hands it to the sink without waiting, then appends it
  // to the log file with one write. The file stays open between lines where
  // the platform allows (AppendFile::kStaysOpen); it is opened again when the
  // path changes or the file was deleted meanwhile. A file failure prints
  // "Failed to write to log file: {error}", the sink still gets the line, and
  // the next line opens the file afresh. Any thread.
  void log(const std::string& message);

  // The sink receives each formed line without its line break. It is called
  // on the logging thread and must not block; the window posts it to the UI
  // thread. Any thread; an empty function removes the sink.
  void set_sink(std::function<void(const std::string& line)> sink);

  // A LogFn bound to this logger; the logger must outlive it.
  LogFn fn() {
    return [this](const std::string& message) { log(message); };
  }

  // "2024-05-01 14:03:07 - message", local time.
  static std::string format_line(std::chrono::system_clock::time_point when, std::string_view message);

 private:
  std::function<std::string()> log_path_;
  std::mutex sink_mutex_;
  std::function<void(const std::string&)> sink_;
  std::mutex file_mutex_;  // guards the two below; appends from two threads never interleave
  AppendFile file_;
  std::string file_path_;  // what file_ was opened for
};

}  // namespace zephrane
