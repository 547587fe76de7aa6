// Which encoders can run on this computer: one tiny encode per encoder (a
// fraction of a second of a lavfi source to the null muxer), once in 8 bits
// and once in 10, in the background at start-up.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "process/process.h"

namespace zephrane {

enum class EncoderAvailability {
  Available,     // both tiny encodes succeeded
  EightBitOnly,  // 8-bit video encodes, 10-bit video fails
  Unavailable,   // 8-bit video fails (10-bit is then not tried)
};

struct EncoderCheckResult {
  std::string encoder;
  EncoderAvailability availability = EncoderAvailability::Unavailable;
  // Why the failed encode failed: ffmpeg's most telling line
  // (telling_error_line), else a description of the failure. Empty when
  // Available.
  std::string error;
  bool operator==(const EncoderCheckResult&) const = default;
};

// How long one tiny encode may take before it counts as failed and is killed.
inline constexpr std::chrono::seconds kEncoderCheckLimit{20};

// The tiny encode: "ffmpeg -hide_banner -nostdin -nostats -v error -f lavfi
// -i color=... -c:v {encoder} [-pix_fmt {pix_fmt}] -f null -", the pixel
// format given only for the 10-bit run (empty: the encoder's own choice);
// only errors are printed (libx265's own log too), so its output is the
// failure's description. Any thread.
std::vector<std::string> encoder_check_command(const std::string& encoder, const std::string& pix_fmt);

// The most telling line of what ffmpeg printed for a failed run: the first
// line that is not one of ffmpeg's general closing words ("Error
// initializing output stream ...", "Conversion failed!", ...), else the first
// line at all, each without the "[hevc_nvenc @ 0x...] " tags ffmpeg puts in
// front. For "Cannot load libcuda.so.1" that is the line itself. Empty when
// nothing was printed. Any thread.
std::string telling_error_line(std::string_view output);

// "Encoder check: libx265 available",
// "Encoder check: hevc_nvenc not available (Cannot load libcuda.so.1)",
// "Encoder check: hevc_amf available, but not for 10-bit video ({error})".
std::string encoder_check_log_line(const EncoderCheckResult& result);

// Ends a check from another thread: the running ffmpeg is killed at once and
// no further one starts. Each member is safe from any thread.
class CheckCancel {
 public:
  void cancel();
  bool cancelled() const;
  // Keeps `process` so cancel() can end it; false (keeping nothing) when the
  // check was cancelled already.
  bool hold(std::shared_ptr<Process> process);
  void release();

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::shared_ptr<Process> process_;
};

// Runs the tiny encodes for `encoder`: 8-bit, then, when that succeeded,
// 10-bit. A run that cannot start, exits other than 0 or outlasts `limit`
// fails. After cancel() the result is meaningless and returned at once.
// Blocks; any thread but the UI's.
EncoderCheckResult check_encoder(const std::string& encoder, CheckCancel& cancel,
                                 std::chrono::milliseconds limit = kEncoderCheckLimit);

// The check of a list of encoders, one after another, on a thread of its own
// that touches nothing but what it is given.
class EncoderCheckRun {
 public:
  using CheckOne = std::function<EncoderCheckResult(const std::string& encoder, CheckCancel& cancel)>;
  using ResultSink = std::function<void(const EncoderCheckResult&)>;

  // Starts the thread; `on_result` is called on it for each encoder in list
  // order, then `on_done` once. After cancel() no further call begins, but
  // one already under way may still finish: a sink whose receiver can go
  // first cuts itself off on its own side. `check` (tests) defaults to
  // check_encoder. Returns nullptr with `error` set when no thread can be
  // made. UI thread.
  static std::unique_ptr<EncoderCheckRun> start(std::vector<std::string> encoders, ResultSink on_result,
                                                std::function<void()> on_done, std::string& error,
                                                CheckOne check = {});

  // Cancels and waits for the thread, which ends as soon as its running
  // ffmpeg is killed; no ffmpeg of the check outlives this.
  ~EncoderCheckRun();
  EncoderCheckRun(const EncoderCheckRun&) = delete;
  EncoderCheckRun& operator=(const EncoderCheckRun&) = delete;

  void cancel() { cancel_.cancel(); }

 private:
  EncoderCheckRun() = default;
  void run(const std::vector<std::string>& encoders, const ResultSink& on_result, const std::function<void()>& on_done,
           const CheckOne& check);

  CheckCancel cancel_;
  std::thread thread_;
};

}  // namespace zephrane
