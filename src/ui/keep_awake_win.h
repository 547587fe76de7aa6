// The Windows back end of KeepAwake, open to its tests.
#pragma once

#include <functional>
#include <memory>

#include "ui/keep_awake.h"

namespace zephrane {

// The system-required execution state, which belongs to the thread that set
// it and ends with that thread: a thread of its own holds it, so hold() and
// release() may come from any thread, and the request lasts as long as this
// object. `set_state` stands in for SetThreadExecutionState in tests (its
// argument and result are EXECUTION_STATE values; 0 is a failure); empty
// means the real call.
std::unique_ptr<KeepAwake> make_execution_state_keep_awake(
    KeepAwake::Report on_unavailable, std::function<unsigned long(unsigned long)> set_state = {});

}  // namespace zephrane
