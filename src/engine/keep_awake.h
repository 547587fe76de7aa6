// Keeping the computer awake while a batch runs: one encoder run can take
// hours, and a machine that sleeps meanwhile stalls the batch. Each platform
// has its own way to ask for this; the window holds the request while a batch
// runs and lets it go when the batch is paused, stopped or over.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace zephrane {

class KeepAwake {
 public:
  // Told, with the reason, when the system offers no way to stay awake or
  // refuses it. It may come later than hold(), and from another thread.
  using Report = std::function<void(const std::string& reason)>;

  // Lets go of a request still held.
  virtual ~KeepAwake() = default;

  // Asks the system not to sleep until release(). Never waits for the system;
  // holding what is held already changes nothing. UI thread.
  virtual void hold() = 0;
  // Withdraws the request; nothing to do when none is held. Never waits for
  // the system. UI thread.
  virtual void release() = 0;
};

#ifdef _WIN32
// The system-required execution state, which belongs to the thread that set
// it and ends with that thread: a thread of its own holds it, so hold() and
// release() may come from any thread, and the request lasts as long as this
// object. `set_state` stands in for SetThreadExecutionState in tests (its
// argument and result are EXECUTION_STATE values; 0 is a failure); empty
// means the real call.
std::unique_ptr<KeepAwake> make_execution_state_keep_awake(
    KeepAwake::Report on_unavailable, std::function<unsigned long(unsigned long)> set_state = {});
#endif

}  // namespace zephrane
