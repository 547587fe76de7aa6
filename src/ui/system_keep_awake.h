// The platform's own way of keeping the computer awake during a batch.
#pragma once

#include <memory>

#include "engine/keep_awake.h"

namespace zephrane {

// UI thread, once the application object exists.
std::unique_ptr<KeepAwake> make_system_keep_awake(KeepAwake::Report on_unavailable);

}  // namespace zephrane
