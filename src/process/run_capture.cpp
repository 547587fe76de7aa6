#include "process/process.h"

#include "process/trim.h"

namespace zephrane {

RunResult run_capture(const std::vector<std::string>& argv, const ChildStarted& on_start) {
  RunResult result;
  const std::shared_ptr<Process> process = Process::start(argv, StderrMode::Separate, result.error);
  if (!process) return result;
  result.started = true;
  if (on_start) on_start(process);
  // Standard output is read to its end before waiting, so a child with much
  // to say never blocks on a full pipe; stderr drains in the background.
  result.out = process->read_all();
  result.exit_code = process->wait();
  result.err = process->captured_stderr();
  return result;
}

std::string describe_run_failure(const RunResult& run, const std::string& program) {
  if (!run.started) return run.error;
  std::string text = program + " exited with code " + std::to_string(run.exit_code);
  std::string_view err = trim_ascii(run.err);
  const std::size_t last_break = err.find_last_of("\r\n");
  if (last_break != std::string_view::npos) err = trim_ascii(err.substr(last_break + 1));
  if (!err.empty()) {
    text += ": ";
    text += err;
  }
  return text;
}

}  // namespace zephrane
