/*
 * Passes the report callback on to the execution-state keep-awake and returns it.
 */
#include "ui/system_keep_awake.h"

namespace zephrane {

std::unique_ptr<KeepAwake> make_system_keep_awake(KeepAwake::Report on_unavailable) {
  return make_execution_state_keep_awake(std::move(on_unavailable));
}

}  // namespace zephrane
