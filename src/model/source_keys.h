// The probe cache's key of a source, its canonical path, formed for the
// files of a batch, which lie together in few folders: the folder's
// canonical form is asked of the system once and each file's name added to
// it. Resolving each file whole (realpath reads every part of the path)
// cost a rerun over a converted library more than anything else it did per
// file.
#pragma once

#include <mutex>
#include <string>

namespace zephrane {

// Any thread; the memo is under its own lock.
class SourceKeys {
 public:
  // The canonical path of the file `path` (UTF-8), as _normalize_path gives
  // it. `is_link` says whether the file itself is a link (file_identity
  // tells), which is then resolved whole, as is a path that ends in no plain
  // name. The last folder's canonical form is kept: a folder moved or linked
  // elsewhere during a batch may leave a later file of it an older key,
  // which costs that file a probe, never a wrong answer, since an entry
  // holds only for the identity it was made for.
  std::string key_of(const std::string& path, bool is_link);

 private:
  std::mutex mutex_;
  std::string folder_;            // the last folder, as its files' paths spell it
  std::string canonical_folder_;  // its canonical form; empty when it had none
};

}  // namespace zephrane
