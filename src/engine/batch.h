// The batch worker and the run control behind Start, Pause and Stop.
#pragma once

#include <memory>

#include "engine/engine_state.h"

namespace zephrane {

// Starts conversion_worker on a detached thread that shares `state`. Returns
// false, starting nothing, while the worker of an earlier batch has not fully
// ended. The caller has set is_converting and cleared is_paused. UI thread.
bool start_worker(const std::shared_ptr<EngineState>& state);

// The worker's body: every file in order through convert_file, with the
// progress messages of each, then the closing messages and on_finished.
void conversion_worker(EngineState& state);

// Ends the running encoder, if any: terminate, wait at most 5 seconds, kill
// when that fails or the time passes; then empties current_process. Returns
// when the encoder has ended. UI thread (any thread is safe).
void stop_current_process(EngineState& state);

}  // namespace zephrane
