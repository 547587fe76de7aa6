#include "ffmpeg_tools/process.h"

namespace zephrane {

RunResult run_capture(const std::vector<std::string>& argv) {
  RunResult result;
  auto process = Process::start(argv, StderrMode::Separate, result.error);
  if (!process) return result;
  result.started = true;
  // Standard output is read to its end before waiting, so a child with much
  // to say never blocks on a full pipe; stderr drains in the background.
  result.out = process->read_all();
  result.exit_code = process->wait();
  result.err = process->captured_stderr();
  return result;
}

}  // namespace zephrane
