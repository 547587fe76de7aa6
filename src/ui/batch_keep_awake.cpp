// Keeping the computer awake while a batch runs and is not paused.
#include "ui/keep_awake.h"
#include "ui/zephrane_gui.h"

namespace zephrane {

void ZephraneGUI::set_keep_awake(bool awake, bool new_batch) {
  if (!keep_awake_) {
    if (!awake) return;
    // May come from another thread; logging is safe from any.
    auto report = [this](const std::string& reason) {
      if (keep_awake_reported_.exchange(true)) return;
      log("Cannot keep the computer awake (" + reason +
          "); the batch runs anyway, but the computer may go to sleep during it");
    };
    keep_awake_ = make_keep_awake_ ? make_keep_awake_(report) : make_system_keep_awake(report);
  }
  if (new_batch) keep_awake_reported_ = false;
  if (awake) {
    keep_awake_->hold();
  } else {
    keep_awake_->release();
  }
}

}  // namespace zephrane
