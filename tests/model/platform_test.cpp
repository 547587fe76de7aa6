/*
 * Checks renaming, whole-file writing and path lookup on the real file system. The file operations
 * return an optional error text, where nullopt means success, so a failure test asks for a text
 * that is not empty and then for an untouched folder. Listing the folder with names_in is what
 * exposes a leftover temporary file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/paths.h"
#include "model/platform.h"
#include "permissions.h"
#include "support/temp_dir.h"

namespace zephrane {
namespace {

using testing::read_bytes;
using testing::TempDir;

// Sorted because directory_iterator promises no order; the tests compare the result with a fixed
// list. Subfolders are listed by name but not entered.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(path_to_utf8(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RenameNoReplace, NeverReplacesAnExistingFile) {
  TempDir dir;
  const auto from = dir.write("clip.tmp.mkv", "new");
  const auto to = dir.write("clip.mkv", "old");
  // A plain std::filesystem::rename would replace the target here, so both contents are checked
  // after the refusal.
  const auto error = rename_no_replace(from, to);
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
  EXPECT_EQ(read_bytes(from), "new");
  EXPECT_EQ(read_bytes(to), "old");
}

TEST(RenameNoReplace, RenamesWhenTheNameIsFree) {
  TempDir dir;
  const auto from = dir.write("clip.tmp.mkv", "new");
  // The new name holds a two-byte and a four-byte UTF-8 character; the latter takes two UTF-16
  // units in a Windows path.
  const auto to = dir.path() / path_from_utf8("cl\xC3\xADp \xF0\x9F\x8E\xAC.mkv");
  ASSERT_EQ(rename_no_replace(from, to), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(from));
  EXPECT_EQ(read_bytes(to), "new");
}

TEST(RenameNoReplace, MissingSourceFails) {
  TempDir dir;
  const auto error = rename_no_replace(dir.path() / "gone.mkv", dir.path() / "clip.mkv");
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(WriteFileAtomically, CreatesAndReplacesLeavingNoTemporaryFile) {
  TempDir dir;
  const auto target = dir.path() / "settings.json";
  ASSERT_EQ(write_file_atomically(target, "first"), std::nullopt);
  EXPECT_EQ(read_bytes(target), "first");
  // The length is given because a plain C string would stop at the inner zero. The visible text is
  // 6 + 2 + 1 + 3 = 12 bytes, and the 13th is the literal's own closing zero, so both zeros must
  // reach the file.
  ASSERT_EQ(write_file_atomically(target, std::string("second\r\n\0end", 13)), std::nullopt);
  EXPECT_EQ(read_bytes(target), std::string("second\r\n\0end", 13)) << "bytes are written as they are";
  ASSERT_EQ(write_file_atomically(target, ""), std::nullopt);
  EXPECT_EQ(read_bytes(target), "");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(WriteFileAtomically, FailureLeavesWhatWasThere) {
  TempDir dir;
  const auto regular = dir.write("not_a_folder", "keep");
  dir.write("occupied/inside", "keep");
  const std::filesystem::path targets[] = {
      regular / "settings.json",                    // parent is a file
      dir.path() / "missing" / "settings.json",     // parent does not exist
      dir.path() / "occupied",                      // a folder in the file's place
  };
  for (const auto& target : targets) {
    const auto error = write_file_atomically(target, "new");
    ASSERT_TRUE(error.has_value()) << path_to_utf8(target);
    EXPECT_FALSE(error->empty());
  }
  EXPECT_EQ(read_bytes(regular), "keep");
  EXPECT_EQ(read_bytes(dir.path() / "occupied" / "inside"), "keep");
  // The list also proves that "missing" was not created and that no temporary file stayed behind.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"not_a_folder", "occupied"}));
  EXPECT_EQ(names_in(dir.path() / "occupied"), std::vector<std::string>{"inside"});
}

TEST(WriteFileAtomically, ReadOnlyFolderKeepsTheOldFile) {
  // Root ignores permission bits, so the write below would succeed and the test would prove
  // nothing.
  if (!testing::write_permission_is_enforced()) {
    GTEST_SKIP() << "write permission is not enforced here (root, or Windows); "
                    "FailureLeavesWhatWasThere covers the failure path";
  }
  TempDir dir;
  const auto target = dir.write("app/settings.json", "old");
  // Write permission is taken from the folder, not the file. Overwriting settings.json in place
  // would therefore still work on POSIX and destroy "old", while making a new file beside it
  // fails.
  std::filesystem::permissions(target.parent_path(), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  const auto error = write_file_atomically(target, "new");
  // Restored before the first ASSERT, which would leave the test at once and keep the folder
  // read-only.
  std::filesystem::permissions(target.parent_path(), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(read_bytes(target), "old");
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"settings.json"});
}

TEST(CanonicalPath, AnchorsRelativePathsAtTheWorkingFolder) {
  const auto cwd = std::filesystem::current_path();
  // The file does not exist, so the path must be resolved without it. The same goes for the ".."
  // below, which steps back out of a folder that is not there.
  EXPECT_EQ(canonical_path("zephrane-missing.mkv"), cwd / "zephrane-missing.mkv");
  EXPECT_EQ(canonical_path(path_from_utf8("zephrane-missing/../zephrane-missing.mkv")), cwd / "zephrane-missing.mkv");
  EXPECT_EQ(canonical_path(cwd / "zephrane-missing.mkv"), cwd / "zephrane-missing.mkv");
  // An empty path stays empty instead of turning into the working folder.
  EXPECT_TRUE(canonical_path("").empty());
}

TEST(Platform, AppDirHoldsThisExecutable) {
  const auto dir = _app_dir();
  // The real folder differs by machine, so the checks cover its form: not empty, absolute and
  // existing.
  ASSERT_FALSE(dir.empty());
  EXPECT_TRUE(dir.is_absolute());
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_FALSE(home_dir().empty());
}

}  // namespace
}  // namespace zephrane
