#include "process/process.h"

#include <thread>

#include "process/process_start.h"

namespace zephrane {

std::unique_ptr<Process> Process::start(const std::vector<std::string>& argv, StderrMode mode, std::string& error) {
  StartOptions options;
  options.stderr_mode = mode;
  return start(argv, options, error);
}

std::unique_ptr<Process> Process::start(const std::vector<std::string>& argv, const StartOptions& options,
                                        std::string& error) {
  bool may_pass = false;
  auto process = start_child(argv, options, error, may_pass);
  if (process != nullptr || !may_pass) return process;
  // A virus scanner still reading a fresh ffmpeg.exe, or a system busy for a
  // moment, should not cost the user a file: wait a little and try again.
  std::this_thread::sleep_for(kStartRetryDelay);
  return start_child(argv, options, error, may_pass);
}

}  // namespace zephrane
