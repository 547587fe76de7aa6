#include "support/file_list_snapshot.h"

namespace zephrane::testing {

std::vector<FileInfo> snapshot(const FileList& files) {
  std::vector<FileInfo> copy;
  files.visit([&copy](const std::vector<FileInfo>& list) { copy = list; });
  return copy;
}

}  // namespace zephrane::testing
