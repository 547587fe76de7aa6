// A text file opened for appending, each write going to the system at once
// (no buffer in the program, so a crash loses no written line). The activity
// log writes several lines for every file of a batch; where the file can
// stay open between them (kStaysOpen), opening and closing it for each line
// cost a rerun over a converted library more than everything else it did
// per file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zephrane {

class AppendFile {
 public:
  // Whether the file may stay open from one append to the next. On Windows a
  // file deleted while a handle is open lingers under its name until the
  // handle goes (on FAT, on older systems and under Wine), so a log held
  // open would never be made again; there each append opens it afresh.
#ifdef _WIN32
  static constexpr bool kStaysOpen = false;
#else
  static constexpr bool kStaysOpen = true;
#endif

  AppendFile() = default;
  ~AppendFile() { close(); }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens `path` for appending, creating it where missing; closes what was
  // open before. Others may read, write, rename and delete the file while it
  // is open (on Windows too). The error description on failure.
  std::optional<std::string> open(const std::filesystem::path& path);
  // Appends `bytes` whole, at the file's end; the error description on failure.
  std::optional<std::string> append(std::string_view bytes);
  // Whether the file was deleted (or is to be, on Windows) since it was
  // opened: lines written now would be lost with it.
  bool deleted() const;
  bool is_open() const;
  void close();

 private:
#ifdef _WIN32
  void* handle_ = nullptr;  // a HANDLE; windows.h stays out of this header
#else
  int fd_ = -1;
#endif
};

}  // namespace zephrane
