#include "process/end_process.h"

#include <exception>
#include <optional>
#include <thread>

namespace zephrane {

void end_process(Process& process) {
  const bool terminated = process.terminate();
  std::optional<int> exit_code;
  if (terminated) exit_code = process.wait_for(kTerminateLimit);
  if (!exit_code) {
    process.kill();
    // A child stuck in the kernel (a dead network share) may not even die of
    // SIGKILL; nobody waits for it for ever.
    (void)process.wait_for(kKillLimit);
  }
}

void end_process_in_background(const std::shared_ptr<Process>& process) {
  if (!process) return;
  try {
    std::thread([process] { end_process(*process); }).detach();
  } catch (const std::exception&) {
    // No thread to wait with: end it at once instead.
    process->kill();
  }
}

}  // namespace zephrane
