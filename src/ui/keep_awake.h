// Keeping the computer awake while a batch runs: one encoder run can take
// hours, and a machine that sleeps meanwhile stalls the batch. Each platform
// has its own way to ask for this (keep_awake_win.cpp, keep_awake_dbus.cpp);
// the window holds the request while a batch runs and lets it go when the
// batch is paused, stopped or over.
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

// The platform's own way of keeping the computer awake during a batch.
// UI thread, once the application object exists.
std::unique_ptr<KeepAwake> make_system_keep_awake(KeepAwake::Report on_unavailable);

}  // namespace zephrane
