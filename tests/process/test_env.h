// Environment and process look-ups for the tests that start children.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zephrane::testing {

// Sets (or, with nullopt, removes) an environment variable for the life of
// the object and restores the old value afterwards. Children inherit it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The current value, nullopt when unset.
std::optional<std::string> get_env(const std::string& name);
void set_env(const std::string& name, const std::optional<std::string>& value);

// A search path made of `folders` in order, followed by `rest` when given.
std::string search_path(const std::vector<std::filesystem::path>& folders,
                        const std::optional<std::string>& rest = std::nullopt);

// True while a process with this id exists (a zombie included on POSIX).
bool process_exists(std::int64_t pid);

// Holds a file the way that keeps it from being started as a program: on
// Windows open with no sharing, as a virus scanner holds a fresh executable;
// on POSIX open for writing, as while it is being copied (ETXTBSY). Let go
// by release() or when the object goes. Any thread.
class BusyFile {
 public:
  explicit BusyFile(const std::filesystem::path& path);
  ~BusyFile();
  BusyFile(const BusyFile&) = delete;
  BusyFile& operator=(const BusyFile&) = delete;

  bool held() const;
  void release();

 private:
#ifdef _WIN32
  void* handle_;
#else
  int fd_;
#endif
};

}  // namespace zephrane::testing
