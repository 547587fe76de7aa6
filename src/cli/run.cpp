#include "cli/run.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "cli/console.h"
#include "cli/interrupt.h"
#include "cli/options.h"
#include "cli/report.h"
#include "engine/batch.h"
#include "engine/scan.h"
#include "engine/startup.h"
#include "ffmpeg_tools/encoder_check.h"
#include "ffmpeg_tools/probes.h"
#include "model/history.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "model/settings_file.h"
#include "process/end_process.h"

namespace zephrane::cli {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kPoll = std::chrono::milliseconds(50);
// How long a stopped batch is given to end: an encoder that will not end
// when asked is killed after kTerminateLimit, and its file then recorded.
constexpr auto kStopGrace = kTerminateLimit + std::chrono::seconds(2);

void write_out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void write_err(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The engine's log lines that say why a file was skipped, kept for the
// file's outcome line: the table shows no reason for a skip, the log does.
// The log hands them over on the worker's thread; the main thread takes
// them.
class SkipNotes {
 public:
  // Takes one formed log line ("2024-05-01 14:03:07 - SKIPPED (...): x").
  void take(const std::string& line) {
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) return;
    std::string message = line.substr(dash + 3);
    if (!message.starts_with("SKIPPED (") && !message.starts_with("DRY-RUN: ")) return;
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
  }

  // The reason the engine gave for the file `name`, or empty; it and every
  // older line are let go.
  std::string reason_for(const std::string& name) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < messages_.size(); ++i) {
      std::string reason = reason_in(messages_[i], name);
      if (reason.empty()) continue;
      messages_.erase(messages_.begin(), messages_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return reason;
    }
    return {};
  }

 private:
  // "SKIPPED (REASON): NAME" gives REASON; "DRY-RUN: NAME -> OUTPUT" gives
  // "dry run: would become OUTPUT".
  static std::string reason_in(const std::string& message, const std::string& name) {
    const std::string skip_end = "): " + name;
    if (message.starts_with("SKIPPED (") && message.ends_with(skip_end) && message.size() > 9 + skip_end.size()) {
      return message.substr(9, message.size() - 9 - skip_end.size());
    }
    const std::string dry_run = "DRY-RUN: " + name + " -> ";
    if (message.starts_with(dry_run)) return "dry run: would become " + message.substr(dry_run.size());
    return {};
  }

  std::mutex mutex_;
  std::deque<std::string> messages_;
};

// Reads the paths of --files-from: one a line, "\r" of Windows line ends,
// a UTF-8 byte order mark and empty lines left out. Nullopt when the file
// cannot be read.
std::optional<std::vector<std::string>> read_list(const std::string& source, std::string& error) {
  std::string bytes;
  if (source == "-") {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(path_from_utf8(source), std::ios::binary);
    if (!in) {
      error = "cannot read the list " + source;
      return std::nullopt;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) paths.push_back(std::move(line));
    start = end + 1;
  }
  return paths;
}

// One run of the program, from the options on.
class Run {
 public:
  Run(const CliOptions& options, Reporter& reporter) : options_(options), reporter_(reporter) {}
  // The worker, should it outlive the run, no longer reaches it.
  ~Run() {
    if (state_) state_->logger.set_sink({});
  }
  int go();

 private:
  // Ends the program at once after an interrupt that came before the batch:
  // nothing is under way that a stop would have to finish.
  [[noreturn]] void end_interrupted();
  // Runs `work` on a thread of its own while watching for an interrupt;
  // `cancel` is called when one comes. False when interrupted.
  bool interruptible(const std::function<void()>& work, const std::function<void()>& cancel = {});
  std::optional<std::size_t> list_files();
  bool encoder_usable(const std::string& encoder);
  int run_batch(std::size_t count);
  // Shows what the worker's messages say.
  void show_messages();
  void report_started_files();
  void report_outcome();

  const CliOptions& options_;
  Reporter& reporter_;
  fs::path state_dir_;
  std::optional<fs::path> folder_;
  std::shared_ptr<EngineState> state_;
  std::unique_ptr<InterruptWatch> interrupts_;
  std::unique_ptr<FileLock> lock_;
  SkipNotes notes_;
  std::size_t total_ = 0;
  std::size_t started_ = 0;   // files whose start was shown
  std::size_t finished_ = 0;  // files whose outcome was shown
};

void Run::end_interrupted() {
  reporter_.interrupted(interrupts_->what());
  state_->log("Interrupted by " + interrupts_->what() + " before the batch began");
  state_->logger.flush();
  BatchTotals totals;
  state_->files.visit([&totals](const std::vector<FileInfo>& files) { totals = batch_totals(files); });
  reporter_.finished(totals, kExitInterrupted);
  interrupts_->done();
  std::fflush(nullptr);
  // A scan or a check may still be at work on its thread; the system ends
  // it, and any child it started, with the process.
  std::_Exit(kExitInterrupted);
}

bool Run::interruptible(const std::function<void()>& work, const std::function<void()>& cancel) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  try {
    thread = std::thread([work, finished] {
      work();
      finished->store(true);
    });
  } catch (const std::exception&) {
    work();  // no thread to be had: here, then
    return interrupts_->requests() == 0;
  }
  while (!finished->load()) {
    if (interrupts_->requests() > 0) {
      if (cancel) cancel();
      thread.detach();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  thread.join();
  return true;
}

std::optional<std::size_t> Run::list_files() {
  std::size_t count = 0;
  if (!options_.files_from) {
    if (!interruptible([&] { count = scan_into(*state_, *folder_); })) end_interrupted();
    reporter_.listed(count, path_to_utf8(*folder_));
    return count;
  }
  std::string error;
  std::optional<std::vector<std::string>> paths;
  if (!interruptible([&] { paths = read_list(*options_.files_from, error); })) end_interrupted();
  if (!paths) {
    reporter_.error(error);
    return std::nullopt;
  }
  std::error_code ec;
  const fs::path base = folder_ ? *folder_ : fs::current_path(ec);
  std::vector<std::string> left_out;
  count = list_into(*state_, *paths, base, left_out);
  for (const std::string& why : left_out) reporter_.note("Left out " + why);
  reporter_.listed(count, *options_.files_from == "-" ? "the list on standard input" : "the list " + *options_.files_from);
  return count;
}

bool Run::encoder_usable(const std::string& encoder) {
  // An encoder the settings file names but the window does not list (a
  // newer one) is tried as it is, as the window does.
  if (!is_listed_encoder(encoder)) return true;
  CheckCancel cancel;
  EncoderCheckResult result;
  if (!interruptible([&] { result = check_encoder(encoder, cancel); }, [&] { cancel.cancel(); })) end_interrupted();
  state_->log(encoder_check_log_line(result));
  if (result.availability != EncoderAvailability::Unavailable) return true;
  reporter_.error(encoder + " is not available on this computer (" + result.error +
                  "); choose another with --encoder (libx265 runs on any processor)");
  return false;
}

int Run::go() {
  // Checked before anything is started or locked: a mistyped folder ends
  // the run at once.
  if (!options_.folder.empty()) {
    folder_ = resolve_source_dir(options_.folder);
    if (!folder_) {
      reporter_.error("not a folder: " + options_.folder);
      return kExitUsage;
    }
  }
  state_dir_ = options_.state_dir ? path_from_utf8(*options_.state_dir) : _app_dir();
  std::error_code ec;
  if (options_.state_dir) fs::create_directories(state_dir_, ec);
  if (state_dir_.empty() || path_kind(state_dir_, /*follow_link=*/true) != PathKind::Folder) {
    reporter_.error("the state folder " + path_to_utf8(state_dir_) + " is no folder and cannot be made one" +
                    (ec ? ": " + ec.message() : std::string()));
    return kExitUsage;
  }

  state_ = std::make_shared<EngineState>(state_dir_ / _history_path().filename());
  interrupts_ = std::make_unique<InterruptWatch>(*state_);
  state_->logger.set_sink([this](const std::string& line) { notes_.take(line); });

  lock_ = lock_app_dir(*state_, state_dir_);
  if (lock_->state() == FileLock::State::Busy) {
    reporter_.error("another copy of Zephrane is already running from " + path_to_utf8(state_dir_) +
                    "; give each copy a folder of its own with --state-dir");
    return kExitUsage;
  }
  std::vector<std::string> notes;
  const ConversionSettings settings =
      apply_options(options_, load_settings(*state_, state_dir_ / settings_file_path().filename(), notes)
                                  .value_or(ConversionSettings{}));
  for (const std::string& note : notes) reporter_.note(note);
  state_->settings.set(settings);
  state_->controls.set(controls_from(settings));

  const ToolCheck tools = check_tools();
  reporter_.tools(tools);
  if (!tools.usable()) {
    state_->log(tools.found ? "FFmpeg too old: " + tools.refusal : "FFmpeg not found in PATH");
    return kExitUsage;
  }
  state_->log("FFmpeg detected: " + tool_versions_text(tools));
  reporter_.settings(settings);
  if (interrupts_->requests() > 0) end_interrupted();

  notes.clear();
  load_records(*state_, notes);
  for (const std::string& note : notes) reporter_.note(note);
  clean_leftovers_if_locked(*state_, *lock_);

  const std::optional<std::size_t> count = list_files();
  if (!count) return kExitUsage;
  // Every file would fail with an encoder this computer cannot run.
  if (*count > 0 && !encoder_usable(settings.codec)) return kExitUsage;
  if (interrupts_->requests() > 0) end_interrupted();
  return run_batch(*count);
}

int Run::run_batch(std::size_t count) {
  total_ = count;
  const ConversionSettings settings = state_->settings.get();
  state_->log("==== zephrane-cli: converting " + std::to_string(count) + " files ====");
  state_->log(settings_line(state_->controls.get()));
  if (count > 0 && !start_worker(state_)) {
    reporter_.error("could not start the conversion worker thread");
    return kExitFailed;
  }
  bool stopping = false;
  Clock::time_point stop_time;
  while (count > 0) {
    const int requests = interrupts_->requests();
    // Also a request that came while the worker started, and found no flag
    // to clear yet.
    if (requests > 0 && !stopping) {
      stopping = true;
      stop_time = Clock::now();
      reporter_.interrupted(interrupts_->what());
      state_->log("Interrupted by " + interrupts_->what());
      stop_conversion_run(*state_);
    }
    const bool ended = !state_->worker_running.load();
    show_messages();
    if (ended) break;
    // A second request, or an encoder that outlasts its kill: the process
    // ends now, and its children with it.
    if (requests > 1 || (stopping && Clock::now() - stop_time > kStopGrace)) {
      state_->log("Ending without waiting for the batch to end");
      break;
    }
    std::this_thread::sleep_for(kPoll);
  }
  report_started_files();
  BatchTotals totals;
  state_->files.visit([&totals](const std::vector<FileInfo>& files) { totals = batch_totals(files); });
  const int status = interrupts_->requests() > 0 ? kExitInterrupted : totals.failed > 0 ? kExitFailed : kExitOk;
  state_->logger.flush();
  reporter_.finished(totals, status);
  interrupts_->done();
  if (state_->worker_running.load()) {
    // The worker is still at work: the program ends without waiting for it,
    // before anything it uses is torn down, and the system ends the
    // encoder with it. A leftover is removed at the next start.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

void Run::show_messages() {
  BatchTotals totals;
  bool totals_known = false;
  while (std::optional<ProgressMessage> message = state_->progress_queue.pop()) {
    if (is_malformed(*message)) continue;
    if (std::holds_alternative<FileTreeMsg>(*message)) {
      report_started_files();
    } else if (std::holds_alternative<StatsMsg>(*message)) {
      // The worker posts one after each file, once the file's log lines
      // are written, and one at the end.
      report_outcome();
      totals_known = false;
    } else if (const auto* progress = std::get_if<FileProgressMsg>(&*message)) {
      if (!totals_known) {
        state_->files.visit([&totals](const std::vector<FileInfo>& files) { totals = batch_totals(files); });
        totals_known = true;
      }
      reporter_.progress(*progress, totals);
    }
  }
}

void Run::report_started_files() {
  // The worker takes the files in their order and marks each before it
  // posts its start; the next start is shown only after the outcome before
  // it, though the worker may be at it already.
  while (started_ < total_ && started_ == finished_) {
    const std::optional<FileInfo> file = state_->files.get(started_);
    if (!file || file->status == ConversionStatus::PENDING) return;
    ++started_;
    reporter_.file_started(started_, total_, *file);
  }
}

void Run::report_outcome() {
  report_started_files();
  if (finished_ < started_) {
    const std::optional<FileInfo> file = state_->files.get(finished_);
    ++finished_;
    if (file) reporter_.file_done(finished_, total_, *file, notes_.reason_for(file_name_of(file->path)));
  }
  report_started_files();
}

}  // namespace

int run(const std::vector<std::string>& args) {
  const ParsedOptions parsed = parse_options(args);
  if (!parsed.options) {
    write_err("zephrane-cli: " + parsed.error + "\nTry 'zephrane-cli --help' for the options.\n");
    return kExitUsage;
  }
  const CliOptions& options = *parsed.options;
  if (options.help) {
    write_out(usage_text());
    return kExitOk;
  }
  // Standard output carries the results; what the log says of itself goes
  // with the other diagnostics.
  console_lines_to_stderr();
  const ConsoleSetup console;
  ReportOutput output;
  output.out = write_out;
  output.err = write_err;
  output.json = options.json;
  output.terminal = !options.json && stdout_is_terminal();
  output.width = output.terminal ? terminal_width() : 80;
  Reporter reporter(std::move(output));
  Run run(options, reporter);
  return run.go();
}

}  // namespace zephrane::cli
