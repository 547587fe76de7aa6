/*
 * Stamps each message, hands the line to the sink and then either appends it to the log file
 * directly or queues it for a background thread. The thread is started by the first queued line,
 * gathers a burst and writes it; flush and the destructor empty the same queue. The time stamp,
 * the sink and the file state each have their own mutex, and these are taken one after another,
 * never nested. Write errors are collected under the file lock and printed after it is released.
 */
#include "model/log.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <optional>
#include <system_error>

#include "platform/paths.h"
#include "platform/platform.h"

namespace zephrane {

namespace {
std::atomic<bool> console_to_stderr{false};
}  // namespace

void console_lines_to_stderr() { console_to_stderr.store(true); }

void console_line(std::string_view text) {
  // Shared by all callers, so a line and its break are not split by another thread's line.
  static std::mutex console_mutex;
  std::lock_guard lock(console_mutex);
  std::FILE* const stream = console_to_stderr.load() ? stderr : stdout;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

Logger::Logger(std::function<std::string()> log_path) : log_path_(std::move(log_path)) {}

namespace {

std::string stamp_of(std::time_t second) {
  const std::tm tm = local_time(second);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::string text(stamp);
  text += " - ";
  return text;
}

}  // namespace

std::string Logger::format_line(std::chrono::system_clock::time_point when, std::string_view message) {
  std::string line = stamp_of(std::chrono::system_clock::to_time_t(when));
  line += message;
  return line;
}

std::string Logger::stamped(std::chrono::system_clock::time_point when, std::string_view message) {
  const std::time_t second = std::chrono::system_clock::to_time_t(when);
  std::string line;
  {
    std::lock_guard lock(stamp_mutex_);
    // Lines within the same second reuse the text, which saves the conversion to local time.
    if (second != stamp_second_) {
      stamp_ = stamp_of(second);
      stamp_second_ = second;
    }
    line = stamp_;
  }
  line += message;
  return line;
}

void Logger::set_sink(std::function<void(const std::string& line)> sink) {
  std::lock_guard lock(sink_mutex_);
  sink_ = std::move(sink);
}

Logger::~Logger() {
  {
    std::lock_guard lock(file_mutex_);
    stopping_ = true;
  }
  held_changed_.notify_all();
  // Joined without file_mutex_, which the thread needs to write its last burst and see stopping_.
  if (writer_.joinable()) writer_.join();
  flush();  // what came while the thread could not be started
}

void Logger::print_errors(const std::vector<std::string>& errors) {
  for (const std::string& error : errors) console_line("Failed to write to log file: " + error);
}

std::optional<std::string> Logger::write_locked(const std::string& path, const std::string& bytes) {
  std::optional<std::string> error;
  if (!file_.is_open() || path != file_path_ || file_.deleted()) {
    // Cleared first, so after a failed open no path is remembered as open.
    file_path_.clear();
    error = file_.open(path_from_utf8(path));
    if (!error) file_path_ = path;
  }
  if (!error) {
    error = file_.append(bytes);
    if (error || !AppendFile::kStaysOpen) file_.close();  // the next write opens it afresh
  }
  return error;
}

std::vector<std::string> Logger::write_held_locked(Clock::time_point now) {
  std::vector<std::string> errors;
  for (const Held& held : held_) {
    // A failed group of three lines adds the error three times, once for each lost line.
    if (const auto error = write_locked(held.path, held.bytes)) errors.insert(errors.end(), held.lines, *error);
  }
  if (!held_.empty()) last_write_ = now;
  held_.clear();
  return errors;
}

void Logger::write_bursts() {
  std::unique_lock lock(file_mutex_);
  for (;;) {
    held_changed_.wait(lock, [this] { return stopping_ || !held_.empty(); });
    // The rest of the burst joins its first line meanwhile.
    held_changed_.wait_until(lock, first_held_ + kGather, [this] { return stopping_ || held_.empty(); });
    const std::vector<std::string> errors = write_held_locked(Clock::now());
    if (!errors.empty()) {
      lock.unlock();
      print_errors(errors);
      lock.lock();
    }
    // Checked again because lines may have been queued while the lock was released for printing.
    if (stopping_ && held_.empty()) return;
  }
}

void Logger::flush() {
  std::vector<std::string> errors;
  {
    std::lock_guard lock(file_mutex_);
    errors = write_held_locked(Clock::now());
  }
  print_errors(errors);
}

void Logger::log(const std::string& message) {
  const std::string line = stamped(std::chrono::system_clock::now(), message);
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard lock(sink_mutex_);
    sink = sink_;
  }
  // Called on a copy with no lock held, so a sink may itself call set_sink.
  if (sink) sink(line);

  std::string path = log_path_ ? log_path_() : std::string();
  std::vector<std::string> errors;
  {
    std::lock_guard lock(file_mutex_);
    const Clock::time_point now = Clock::now();
    // With a write at 0 ms, a line at 5 ms is held until about 25 ms, while one arriving at 50 ms
    // is written directly. A non-empty queue forces holding, or this line would overtake the
    // earlier ones.
    if (held_.empty() && (stopping_ || now - last_write_ >= kGather)) {
      if (auto error = write_locked(path, line + std::string(line_ending()))) errors.push_back(std::move(*error));
      last_write_ = now;
    } else {
      if (held_.empty()) first_held_ = now;
      // Only the last group is compared: lines for A, B, A form three groups and keep their order.
      if (held_.empty() || held_.back().path != path) {
        held_.push_back(Held{std::move(path), {}, 0});
        held_changed_.notify_one();
      }
      Held& held = held_.back();
      held.bytes += line;
      held.bytes += line_ending();
      ++held.lines;
      if (!writer_.joinable()) {
        try {
          writer_ = std::thread([this] { write_bursts(); });
        } catch (const std::system_error&) {
          errors = write_held_locked(now);  // no thread to hand the burst to: written at once
        }
      }
    }
  }
  print_errors(errors);
}

}  // namespace zephrane
