// Whether taking away a file's or folder's permissions stops this process.
// Not so for root, which ignores permissions, nor on Windows, where folders
// have no such bits. scripts/test.sh runs the tests that need it (ctest label
// "unprivileged") without root's capabilities when it runs as root, with
// ZEPHRANE_REQUIRE_PERMISSIONS set: there such a test fails rather than skips.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace zephrane::testing {

// Why permissions are not enforced here; nullopt where they are.
inline std::optional<std::string> permissions_not_enforced() {
#ifdef _WIN32
  return std::string("folders have no permission bits that stop their owner on Windows");
#else
  if (::geteuid() != 0) return std::nullopt;
  // Root is held to the permission bits only without the capabilities that
  // override them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH: bits 1 and 2), as
  // when scripts/test.sh drops them.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("CapEff:", 0) != 0) continue;
    const unsigned long long effective = std::strtoull(line.c_str() + 7, nullptr, 16);
    if ((effective & 0x6u) == 0) return std::nullopt;
  }
  return std::string("root reads and writes whatever the permissions say");
#endif
}

inline bool write_permission_is_enforced() { return !permissions_not_enforced(); }

// True where the test run asks every test of permissions to run.
inline bool permissions_required() { return std::getenv("ZEPHRANE_REQUIRE_PERMISSIONS") != nullptr; }

}  // namespace zephrane::testing

// Skips the test where permissions are not enforced, or fails it where the
// run asks for them (ZEPHRANE_REQUIRE_PERMISSIONS).
#define ZEPHRANE_NEEDS_PERMISSIONS()                                                           \
  do {                                                                                         \
    if (const auto why = ::zephrane::testing::permissions_not_enforced()) {                    \
      if (::zephrane::testing::permissions_required()) FAIL() << *why << ", yet they are required"; \
      GTEST_SKIP() << *why;                                                                    \
    }                                                                                          \
  } while (false)
