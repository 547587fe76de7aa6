// The files beneath a folder, listed with the platform's own calls rather
// than std::filesystem: MinGW's folder listing cannot open a folder whose
// path passes MAX_PATH (260), and on POSIX its entries cost a path each and
// a stat by the full path for every size. Implemented in
// folder_walk_posix.cpp and folder_walk_win.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zephrane {

// Chooses a file by its own name (UTF-8, without its folder): a number from
// 0 up that goes with the file when it is wanted, -1 when it is not.
using FileNameChoice = std::function<int(std::string_view name)>;

// Takes one chosen file: the number its name was given, its path (UTF-8,
// the walked folder's path, a separator and the names below it, as the user
// knows them) and its size in bytes.
using FileTaken = std::function<void(int choice, std::string path, std::uint64_t size)>;

// Walks the tree beneath `folder` depth-first, each folder in the order the
// system lists it and a subfolder's files before the rest of its parent's,
// and hands every regular file whose name `choose` wants to `take`, with its
// size. Hidden entries are walked too. A link to a regular file counts as
// that file under its own path; links to folders are not followed, nor are
// dangling links or devices taken. A folder that cannot be listed (no
// permission) is passed over, one that stops being readable midway from
// there on; a file that vanishes before its size is read is left out.
// Returns false, having taken nothing, when `folder` itself cannot be
// listed. On Windows a folder of any path length is walked. Any thread.
bool walk_files(const std::filesystem::path& folder, const FileNameChoice& choose, const FileTaken& take);

}  // namespace zephrane
