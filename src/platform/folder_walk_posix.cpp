#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/folder_walk.h"

namespace zephrane {

namespace {

// A folder opened for listing, or null. `follow`: a link in the folder's
// place is opened as the folder it names (the walked folder itself);
// below it a folder replaced by a link since it was listed is not entered.
DIR* open_folder(int parent, const char* name, bool follow) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return nullptr;
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) ::close(fd);
  return stream;
}

bool dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// One folder being listed, and how much of the walk's path buffer is its
// own path with the separator after it.
struct Listing {
  DIR* stream;
  std::size_t path_length;
};

}  // namespace

bool walk_files(const std::filesystem::path& folder, const FileNameChoice& choose, const FileTaken& take) {
  DIR* top = open_folder(AT_FDCWD, folder.c_str(), /*follow=*/true);
  if (top == nullptr) return false;
  // Each path is built in this one buffer, and copied only for a file that
  // is taken: most entries of a large tree are no video.
  std::string path = folder.native();
  if (path.empty() || path.back() != '/') path += '/';
  std::vector<Listing> stack{{top, path.size()}};

  while (!stack.empty()) {
    const Listing current = stack.back();
    // A read error ends this folder's listing as its end does; the walk
    // goes on with the rest of the tree.
    const dirent* entry = ::readdir(current.stream);
    if (entry == nullptr) {
      ::closedir(current.stream);
      stack.pop_back();
      continue;
    }
    const char* name = entry->d_name;
    if (dot_or_dot_dot(name)) continue;
    const int fd = ::dirfd(current.stream);

    // The type comes from the listing where the file system gives one, so a
    // plain file or folder costs no stat; a stat per entry made the walk
    // three times slower than `find`.
    unsigned char type = entry->d_type;
    struct stat st {};
    bool stated = false;
    if (type == DT_UNKNOWN) {
      // The entry itself, not what a link names: links to folders are
      // never followed.
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished since listed
      stated = true;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      if (DIR* sub = open_folder(fd, name, /*follow=*/false)) {  // else no permission: passed over
        path.resize(current.path_length);
        path += name;
        path += '/';
        stack.push_back({sub, path.size()});
      }
      continue;
    }
    // A link may name a regular file; a fifo, socket or device never is one.
    if (type != DT_REG && type != DT_LNK) continue;
    const int choice = choose(name);
    if (choice < 0) continue;
    // A link counts as the file it names, so its size is that file's; a
    // plain file is stat'ed here once, relative to its folder.
    if (!(stated && type == DT_REG) && ::fstatat(fd, name, &st, 0) != 0) continue;  // vanished, or a dangling link
    if (!S_ISREG(st.st_mode)) continue;
    path.resize(current.path_length);
    path += name;
    take(choice, path, static_cast<std::uint64_t>(st.st_size));
  }
  return true;
}

}  // namespace zephrane
