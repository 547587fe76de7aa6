// One file of the batch from its start to its final status.
#pragma once

#include <cstddef>

#include "engine/engine_state.h"

namespace zephrane {

// Takes record `index` of state.files through the skip rules, the dry run,
// the encode with progress, the rename of the temporary output, the deletion
// of the source and the history record. True when converted or skipped,
// false when failed; never throws. Worker thread.
bool convert_file(EngineState& state, std::size_t index);

}  // namespace zephrane
