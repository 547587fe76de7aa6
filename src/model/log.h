// The activity log: every message becomes one line with the local date and
// time, appended to the log file and handed to a sink (the window's panel).
#pragma once

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/append_file.h"

namespace zephrane {

// What the lower layers are given to report with: one message, no line break
// added. Callable from any thread.
using LogFn = std::function<void(const std::string& message)>;

// Prints one line to standard output, for failures that concern the log file
// itself or happen before the window exists. Any thread.
void console_line(std::string_view text);

// From now on console_line prints to standard error instead: for the
// command-line program, whose standard output carries its results. Any
// thread.
void console_lines_to_stderr();

class Logger {
 public:
  // `log_path` is asked for the current log file (UTF-8) at every line, so a
  // changed setting applies from the next line.
  explicit Logger(std::function<std::string()> log_path);
  // Writes what is still held back.
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // How long a line may be held back: the most a crash can lose.
  static constexpr std::chrono::milliseconds kGather{20};

  // Forms the line now and hands it to the sink without waiting. A line that
  // comes after a quiet moment (nothing written for kGather) is appended to
  // the log file at once, with one write; one that comes in a burst, as a
  // rerun over a converted library logs three lines a file, is held back
  // and written with the rest of the burst by the log's own thread within
  // kGather. Either way the lines reach the file in their order. The file
  // stays open between writes where the platform allows
  // (AppendFile::kStaysOpen); it is opened again when the path changes or the
  // file was deleted meanwhile. A file failure prints "Failed to write to log
  // file: {error}", the sink still gets the line, and the next write opens
  // the file afresh. Any thread.
  void log(const std::string& message);

  // Writes every line held back, now: the log file then holds every line
  // logged before the call. Any thread.
  void flush();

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
  using Clock = std::chrono::steady_clock;
  // Lines held back for one file, in their order.
  struct Held {
    std::string path;
    std::string bytes;
    std::size_t lines = 0;  // a failed write prints its error once for each
  };

  // Appends `bytes` to the file at `path`; the error description on failure.
  std::optional<std::string> write_locked(const std::string& path, const std::string& bytes);
  // Writes every held line; the errors met, for printing once the lock is gone.
  std::vector<std::string> write_held_locked(Clock::time_point now);
  // The log's own thread: writes each burst kGather after its first line.
  void write_bursts();
  static void print_errors(const std::vector<std::string>& errors);
  // format_line, with the date and time formed once a second.
  std::string stamped(std::chrono::system_clock::time_point when, std::string_view message);

  std::function<std::string()> log_path_;
  std::mutex stamp_mutex_;  // guards the two below
  std::time_t stamp_second_ = -1;
  std::string stamp_;  // "2024-05-01 14:03:07 - " for stamp_second_
  std::mutex sink_mutex_;
  std::function<void(const std::string&)> sink_;
  std::mutex file_mutex_;  // guards everything below; the file is written only under it
  AppendFile file_;
  std::string file_path_;  // what file_ was opened for
  std::vector<Held> held_;
  Clock::time_point first_held_;
  Clock::time_point last_write_;
  bool stopping_ = false;
  std::condition_variable held_changed_;
  std::thread writer_;  // started with the first burst
};

}  // namespace zephrane
