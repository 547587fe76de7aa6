// Whether taking away a folder's write permission stops this process from
// creating files in it. Not so for root, which ignores permissions (how CI
// runs), nor on Windows, where folders have no such bit.
#pragma once

#ifndef _WIN32
#include <unistd.h>
#endif

namespace zephrane::testing {

inline bool write_permission_is_enforced() {
#ifdef _WIN32
  return false;
#else
  return ::geteuid() != 0;
#endif
}

}  // namespace zephrane::testing
