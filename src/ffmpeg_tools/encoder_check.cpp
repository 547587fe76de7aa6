/*
 * Tests each encoder with one or two tiny ffmpeg runs and turns the outcome into an availability
 * and a log line. A background thread walks the list: each encoder is tried in its default pixel
 * format, then in a 10-bit one if that worked, and the result goes to the caller's sink. The
 * thread and whoever cancels share one CheckCancel, which holds the cancelled flag and the ffmpeg
 * process now running. A run must be handed to it before the wait begins, so that a cancel can cut
 * that wait short.
 */
#include "ffmpeg_tools/encoder_check.h"

#include <system_error>
#include <utility>

#include "ffmpeg_tools/pixel_formats.h"
#include "ffmpeg_tools/text_utils.h"

namespace zephrane {

namespace {

// A fifth of a second of a black picture: enough for every encoder to open
// and take frames, and large enough for the hardware encoders' least sizes.
constexpr const char* kCheckSource = "color=c=black:s=320x240:r=25:d=0.2";

// The cases are tested in order of certainty: a process that never started has no output or exit
// code, and one that was killed has an exit code that says nothing of the encoder.
std::string describe_run(const RunResult& run, bool timed_out, std::chrono::milliseconds limit) {
  if (!run.started) return "ffmpeg could not be started: " + run.error;
  if (timed_out) {
    // The cast drops any part of a second, so a limit of 1500 ms reads as "1 seconds".
    return "no answer from ffmpeg within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " seconds";
  }
  std::string line = telling_error_line(run.err);
  if (line.empty()) line = "ffmpeg exited with code " + std::to_string(run.exit_code);
  return line;
}

// One tiny encode. `error` is left empty on success.
bool run_check(const std::vector<std::string>& args, CheckCancel& cancel, std::chrono::milliseconds limit,
               std::string& error) {
  RunResult run;
  std::shared_ptr<Process> process = Process::start(args, StderrMode::Separate, run.error);
  if (!process) {
    error = describe_run(run, false, limit);
    return false;
  }
  run.started = true;
  if (!cancel.hold(process)) return false;
  // The null muxer writes nothing to standard output and the log drains in
  // the background, so the child can never block on a pipe while waited for.
  std::optional<int> status = process->wait_for(limit);
  const bool timed_out = !status;
  if (timed_out) {
    // The second wait collects the killed child, so `status` holds a value by the time it is
    // dereferenced below.
    process->kill();
    status = process->wait();
  }
  cancel.release();
  run.exit_code = *status;
  run.err = process->captured_stderr();
  if (!timed_out && run.exit_code == 0) return true;
  error = describe_run(run, timed_out, limit);
  return false;
}

}  // namespace

std::vector<std::string> encoder_check_command(const std::string& encoder, const std::string& pix_fmt) {
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-v", "error",
                                   "-f",     "lavfi",        "-i",       kCheckSource, "-c:v", encoder};
  // x265 writes its own log past ffmpeg's level; errors only here too.
  if (encoder == "libx265") args.insert(args.end(), {"-x265-params", "log-level=error"});
  if (!pix_fmt.empty()) args.insert(args.end(), {"-pix_fmt", pix_fmt});
  args.insert(args.end(), {"-f", "null", "-"});
  return args;
}

// Lines end at a carriage return or a newline, and the empty piece between the two of a "\r\n" is
// skipped. Given "Conversion failed!" and then "Cannot load libcuda.so.1", the first is only
// remembered and the second returned.
std::string telling_error_line(std::string_view output) {
  std::string_view first;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view line = without_log_tags(output.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    if (!is_generic_failure_line(line)) return std::string(line);
    if (first.empty()) first = line;
  }
  return std::string(first);
}

std::string encoder_check_log_line(const EncoderCheckResult& result) {
  const std::string head = "Encoder check: " + result.encoder;
  switch (result.availability) {
    case EncoderAvailability::Available:
      return head + " available";
    case EncoderAvailability::EightBitOnly:
      return head + " available, but not for 10-bit video (" + result.error + ")";
    case EncoderAvailability::Unavailable:
      break;
  }
  return head + " not available (" + result.error + ")";
}

void CheckCancel::cancel() {
  std::shared_ptr<Process> process;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    // Taken out under the lock but killed after it, so hold(), release() and cancelled() don't
    // wait for the kill.
    process = std::move(process_);
  }
  if (process) process->kill();
}

bool CheckCancel::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

// The flag is tested and the process stored under one lock, so a concurrent cancel() either finds
// the process to kill or makes this return false.
bool CheckCancel::hold(std::shared_ptr<Process> process) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  process_ = std::move(process);
  return true;
}

void CheckCancel::release() {
  std::lock_guard lock(mutex_);
  process_.reset();
}

EncoderCheckResult check_encoder(const std::string& encoder, CheckCancel& cancel, std::chrono::milliseconds limit) {
  EncoderCheckResult result{encoder, EncoderAvailability::Unavailable, {}};
  if (cancel.cancelled()) return result;
  // On failure `result` still says Unavailable, as it was initialised, and run_check has put the
  // reason in its error.
  if (!run_check(encoder_check_command(encoder, ""), cancel, limit, result.error)) return result;
  if (cancel.cancelled()) return result;
  // The same 10-bit format a conversion of a 10-bit source would ask for.
  const std::optional<std::string> ten_bit = ten_bit_pixel_format(encoder);
  if (!ten_bit) {
    result.availability = EncoderAvailability::EightBitOnly;
    result.error = encoder + " takes no 10-bit pixel format";
    return result;
  }
  result.availability = run_check(encoder_check_command(encoder, *ten_bit), cancel, limit, result.error)
                            ? EncoderAvailability::Available
                            : EncoderAvailability::EightBitOnly;
  return result;
}

std::unique_ptr<EncoderCheckRun> EncoderCheckRun::start(std::vector<std::string> encoders, ResultSink on_result,
                                                        std::function<void()> on_done, std::string& error,
                                                        CheckOne check) {
  error.clear();
  if (!check) check = [](const std::string& encoder, CheckCancel& cancel) { return check_encoder(encoder, cancel); };
  std::unique_ptr<EncoderCheckRun> run(new EncoderCheckRun());
  try {
    // The thread keeps a bare pointer to the heap object, which stays valid when the unique_ptr
    // moves because the destructor joins before any member goes.
    run->thread_ = std::thread([self = run.get(), encoders = std::move(encoders), on_result = std::move(on_result),
                                on_done = std::move(on_done), check = std::move(check)] {
      self->run(encoders, on_result, on_done, check);
    });
  } catch (const std::system_error& e) {
    error = e.code().message();
    return nullptr;
  }
  return run;
}

EncoderCheckRun::~EncoderCheckRun() {
  // Cancelling must come before the join, which would otherwise last until every remaining encoder
  // had been checked.
  cancel_.cancel();
  if (thread_.joinable()) thread_.join();
}

void EncoderCheckRun::run(const std::vector<std::string>& encoders, const ResultSink& on_result,
                          const std::function<void()>& on_done, const CheckOne& check) {
  for (const std::string& encoder : encoders) {
    if (cancel_.cancelled()) return;
    const EncoderCheckResult result = check(encoder, cancel_);
    // A cancelled check's result says only that it was cut short.
    if (cancel_.cancelled()) return;
    if (on_result) on_result(result);
  }
  // An empty list comes straight here, so `on_done` is still called.
  if (!cancel_.cancelled() && on_done) on_done();
}

}  // namespace zephrane
