// Ctrl+C and its kin as a request to stop: SIGINT, SIGTERM and SIGHUP on
// POSIX; Ctrl+C, Ctrl+Break, the console's close, log-off and shut-down on
// Windows. The handler does only what is safe there: it clears the batch's
// run flags (lock-free atomics), so the worker sees the stop at once, and
// counts the request; the program's main thread does the rest (ends the
// encoder as Stop does, reports, waits for the worker). Implemented in
// interrupt_posix.cpp and interrupt_win.cpp.
#pragma once

#include <atomic>
#include <string>

#include "engine/engine_state.h"

namespace zephrane::cli {

class InterruptWatch {
 public:
  // Installs the handlers for `state`, which must outlive this object. One
  // at a time.
  explicit InterruptWatch(EngineState& state);
  // Puts the handlers before back.
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // How many requests have come so far. Any thread.
  int requests() const;
  // The first request's name ("SIGINT", "Ctrl+C"); empty before one came.
  std::string what() const;
  // The run has ended and everything is written: a Windows console that is
  // closing, and waits in the handler for this, may now end the process.
  void done();
};

}  // namespace zephrane::cli
