#include "model/log.h"

#include <cstdio>
#include <ctime>
#include <optional>

#include "model/paths.h"
#include "model/platform.h"

namespace zephrane {

void console_line(std::string_view text) {
  static std::mutex console_mutex;
  std::lock_guard lock(console_mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

Logger::Logger(std::function<std::string()> log_path) : log_path_(std::move(log_path)) {}

std::string Logger::format_line(std::chrono::system_clock::time_point when, std::string_view message) {
  const std::tm tm = local_time(std::chrono::system_clock::to_time_t(when));
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::string line(stamp);
  line += " - ";
  line += message;
  return line;
}

void Logger::set_sink(std::function<void(const std::string& line)> sink) {
  std::lock_guard lock(sink_mutex_);
  sink_ = std::move(sink);
}

void Logger::log(const std::string& message) {
  const std::string line = format_line(std::chrono::system_clock::now(), message);
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard lock(sink_mutex_);
    sink = sink_;
  }
  if (sink) sink(line);

  const std::string path = log_path_ ? log_path_() : std::string();
  std::optional<std::string> error;
  {
    std::lock_guard lock(file_mutex_);
    if (!file_.is_open() || path != file_path_ || file_.deleted()) {
      file_path_.clear();
      error = file_.open(path_from_utf8(path));
      if (!error) file_path_ = path;
    }
    if (!error) {
      std::string bytes = line;
      bytes += line_ending();
      error = file_.append(bytes);
      if (error || !AppendFile::kStaysOpen) file_.close();  // the next line opens it afresh
    }
  }
  if (error) console_line("Failed to write to log file: " + *error);
}

}  // namespace zephrane
