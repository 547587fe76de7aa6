// A copy of the whole file list, for tests that compare every record.
#pragma once

#include <vector>

#include "model/records.h"
#include "model/shared_state.h"

namespace zephrane::testing {

// Every record in scan order, copied under the list's lock. Any thread.
std::vector<FileInfo> snapshot(const FileList& files);

}  // namespace zephrane::testing
