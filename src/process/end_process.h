// Ending a child that should stop: asked first, forced when it does not go,
// and never waited for without a limit.
#pragma once

#include <chrono>
#include <memory>

#include "process/process.h"

namespace zephrane {

// How long a terminated child is given before it is killed, and how long it
// is then waited for before it is given up on.
inline constexpr std::chrono::seconds kTerminateLimit{5};
inline constexpr std::chrono::seconds kKillLimit{5};

// Ends `process`: terminate, wait at most kTerminateLimit, kill when that
// fails or the time passes, then wait at most kKillLimit. Blocks for up to
// 10 s: never on the UI thread. Any other thread.
void end_process(Process& process);

// end_process on a detached thread that holds `process`; returns at once.
// When no thread can be made, kills the child at once instead. Any thread.
void end_process_in_background(const std::shared_ptr<Process>& process);

}  // namespace zephrane
