// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zephrane::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // `relative` is UTF-8; the file and its folders are created.
  std::filesystem::path write(std::string_view relative, std::string_view bytes = "x");

 private:
  std::filesystem::path path_;
};

// The whole file as bytes.
std::string read_bytes(const std::filesystem::path& path);

}  // namespace zephrane::testing
