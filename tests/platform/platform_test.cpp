/*
 * Runs the file operations against real files in temporary folders: creating, identifying,
 * renaming, replacing, flushing, reading, locking and removing them, and working out their paths.
 * Most operations return an error text or nullopt, or fill an error string given to them, and the
 * failure cases check both that a reason is given and that the files involved are as before.
 * Several tests list the folder at the end, which shows up any temporary file left behind. Where
 * platforms differ, the test is chosen by _WIN32, or skipped when the file system cannot do what
 * it needs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/file_identity.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/read_file.h"
#include "support/permissions.h"
#include "support/temp_dir.h"

namespace zephrane {
namespace {

using testing::read_bytes;
using testing::TempDir;

// Lists the direct children alone, not what lies in subfolders. The names are sorted because
// directory_iterator gives them in no specified order, and the callers compare whole vectors.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(path_to_utf8(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Of two calls on one name only the first gets it, and what was there is
// left as it was.
TEST(CreateNewFile, CreatesAnEmptyFileOnlyWhereTheNameIsFree) {
  TempDir dir;
  const auto path = dir.path() / path_from_utf8("cl\xC3\xADp.tmp.mkv");
  std::string error;
  ASSERT_EQ(create_new_file(path, error), CreateNewResult::Created) << error;
  EXPECT_EQ(read_bytes(path), "");
  // Grows the file to 3 bytes, so that a second call which opened and truncated it would show as
  // size 0.
  std::filesystem::resize_file(path, 3);
  EXPECT_EQ(create_new_file(path, error), CreateNewResult::Exists);
  EXPECT_EQ(std::filesystem::file_size(path), 3u);
  std::filesystem::create_directory(dir.path() / "folder.tmp.mkv");
  // A folder takes the name as much as a file does, so this is Exists and not Failed.
  EXPECT_EQ(create_new_file(dir.path() / "folder.tmp.mkv", error), CreateNewResult::Exists);
  // Cleared so that the text checked below can only come from the failing call.
  error.clear();
  EXPECT_EQ(create_new_file(dir.path() / "missing" / "clip.tmp.mkv", error), CreateNewResult::Failed);
  EXPECT_FALSE(error.empty());
}

// The same file reads the same; a write, a new date or another file under the
// same name each show.
TEST(FileIdentity, TellsAWriteADateAndAnotherFileUnderTheSameName) {
  TempDir dir;
  const auto path = dir.write("clip.mp4", "recorded");
  // A date as the file system keeps it, set on both files below: MinGW's
  // library reads dates in whole seconds only.
  const auto date = std::filesystem::last_write_time(path) - std::chrono::hours(1);
  std::filesystem::last_write_time(path, date);
  std::string error;
  const auto first = file_identity(path, error);
  ASSERT_TRUE(first.has_value()) << error;
  EXPECT_EQ(first->size, 8u);
  // With nothing changed in between, two readings must compare equal in all that the identity
  // holds.
  EXPECT_EQ(file_identity(path, error), first);

  dir.write("clip.mp4", "recorded on");
  // The date is put back after the write, so the change must show through the size: 11 bytes
  // against 8.
  std::filesystem::last_write_time(path, date);
  const auto grown = file_identity(path, error);
  ASSERT_TRUE(grown.has_value());
  EXPECT_FALSE(grown->same_contents_as(*first));

  dir.write("clip.mp4", "recorded");
  // Now the size is 8 again and the date alone differs, by one hour.
  std::filesystem::last_write_time(path, date - std::chrono::hours(1));
  const auto redated = file_identity(path, error);
  ASSERT_TRUE(redated.has_value());
  EXPECT_FALSE(redated->same_contents_as(*first));

  // Another file, of the same size and date, put in its place.
  const auto other = dir.write("other.mp4", "recorded");
  // The second file is made while the first still exists, so the two cannot share a file id; after
  // a removal the file system might hand out the same id again.
  std::filesystem::last_write_time(other, date);
  std::filesystem::remove(path);
  std::filesystem::rename(other, path);
  const auto replaced = file_identity(path, error);
  ASSERT_TRUE(replaced.has_value());
  // Equal size and date pass for the same contents, but the full comparison still tells the files
  // apart. Code that must notice a swapped file needs the full one.
  EXPECT_TRUE(replaced->same_contents_as(*first));
  EXPECT_NE(*replaced, *first);

  error.clear();
  EXPECT_FALSE(file_identity(dir.path() / "gone.mp4", error).has_value());
  EXPECT_FALSE(error.empty());
}

#ifndef _WIN32
// Each way rename_no_replace takes a name, as on a file system that has none
// of the ways before it (the rename flag and hard links fail with EINVAL and
// EPERM, as VirtualBox's shared folders fail them).
class RenameNoReplace : public ::testing::TestWithParam<NoReplaceWay> {
 protected:
  // The setting outlives the test that made it, so TearDown puts back RenameFlag, the first way,
  // with which nothing is skipped.
  void SetUp() override { skip_no_replace_ways_for_tests(GetParam()); }
  void TearDown() override { skip_no_replace_ways_for_tests(NoReplaceWay::RenameFlag); }
};
// The last argument turns the parameter into the end of the test name, where GoogleTest takes
// letters, digits and underscores but no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(EachWay, RenameNoReplace,
                         ::testing::Values(NoReplaceWay::RenameFlag, NoReplaceWay::HardLink, NoReplaceWay::Claim),
                         [](const ::testing::TestParamInfo<NoReplaceWay>& info) {
                           switch (info.param) {
                             case NoReplaceWay::RenameFlag: return std::string("RenameFlag");
                             case NoReplaceWay::HardLink: return std::string("HardLink");
                             case NoReplaceWay::Claim: return std::string("Claim");
                           }
                           return std::string("Unknown");
                         });
#else
// Windows has one way, a move that never replaces.
class RenameNoReplace : public ::testing::TestWithParam<int> {};
// The parameter is not used; a single value makes the shared TEST_P bodies run once here.
INSTANTIATE_TEST_SUITE_P(Windows, RenameNoReplace, ::testing::Values(0));
#endif

TEST_P(RenameNoReplace, NeverReplacesAnExistingFile) {
  TempDir dir;
  const auto from = dir.write("clip.tmp.mkv", "new");
  const auto to = dir.write("clip.mkv", "old");
  const auto error = rename_no_replace(from, to);
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
  // Both files are read again, since a refused rename must leave the source in place as well as
  // the target.
  EXPECT_EQ(read_bytes(from), "new");
  EXPECT_EQ(read_bytes(to), "old");
}

TEST_P(RenameNoReplace, RenamesWhenTheNameIsFree) {
  TempDir dir;
  const auto from = dir.write("clip.tmp.mkv", "new");
  // A name with a two-byte and a four-byte character, passed through path_from_utf8 so that it
  // does not depend on the narrow encoding of the system.
  const auto to = dir.path() / path_from_utf8("cl\xC3\xADp \xF0\x9F\x8E\xAC.mkv");
  ASSERT_EQ(rename_no_replace(from, to), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(from));
  EXPECT_EQ(read_bytes(to), "new");
}

TEST_P(RenameNoReplace, MissingSourceFails) {
  TempDir dir;
  const auto error = rename_no_replace(dir.path() / "gone.mkv", dir.path() / "clip.mkv");
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
  // The folder must still be empty: a target name created ahead of the failing rename would show
  // here.
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// The file renamed is the same file, not a copy: its identity goes with it.
TEST_P(RenameNoReplace, KeepsTheFileItself) {
  TempDir dir;
  const auto from = dir.write("clip.tmp.mkv", "new");
  std::string error;
  const auto before = file_identity(from, error);
  ASSERT_TRUE(before.has_value()) << error;
  const auto to = dir.path() / "clip.mkv";
  ASSERT_EQ(rename_no_replace(from, to), std::nullopt);
  const auto after = file_identity(to, error);
  ASSERT_TRUE(after.has_value()) << error;
  // Device and file id together name one file. A copy followed by a delete would give the same
  // bytes under the same name, but with another id.
  EXPECT_EQ(after->device, before->device);
  EXPECT_EQ(after->file_id, before->file_id);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"clip.mkv"});
}

TEST(WriteFileAtomically, CreatesAndReplacesLeavingNoTemporaryFile) {
  TempDir dir;
  const auto target = dir.path() / "settings.json";
  ASSERT_EQ(write_file_atomically(target, "first"), std::nullopt);
  EXPECT_EQ(read_bytes(target), "first");
  // The length is passed because a string built from the bare literal would stop at the embedded
  // NUL. It counts 6 letters, CR, LF, the NUL and "end", which is 12, plus the literal's own
  // closing NUL.
  ASSERT_EQ(write_file_atomically(target, std::string("second\r\n\0end", 13)), std::nullopt);
  EXPECT_EQ(read_bytes(target), std::string("second\r\n\0end", 13)) << "bytes are written as they are";
  // Empty content is a valid write: it replaces the old bytes and is not taken for "nothing to
  // do".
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
  // Comparing the full listings also rules out a temporary file left beside the target or inside
  // the occupied folder.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"not_a_folder", "occupied"}));
  EXPECT_EQ(names_in(dir.path() / "occupied"), std::vector<std::string>{"inside"});
}

TEST(WriteFileAtomically, ReadOnlyFolderKeepsTheOldFile) {
  // Where it is not enforced, FailureLeavesWhatWasThere covers the failure path.
  ZEPHRANE_NEEDS_PERMISSIONS();
  TempDir dir;
  const auto target = dir.write("app/settings.json", "old");
  // This blocks adding and renaming names in the folder but not writing into settings.json itself,
  // so the write fails only because it goes through a second file.
  std::filesystem::permissions(target.parent_path(), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  const auto error = write_file_atomically(target, "new");
  // Put back before the assertions, so that an early return does not leave a folder whose contents
  // cannot be removed.
  std::filesystem::permissions(target.parent_path(), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(read_bytes(target), "old");
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"settings.json"});
}

// (Not "ReplaceFile": windows.h makes that name a macro.)
TEST(ReplacingAFile, ReplacesOrRenamesInOneStepAndFailsWithoutTouchingEither) {
  const struct {
    const char* name;
    bool from_exists;
    bool to_exists;
    bool succeeds;
  } cases[] = {
      {"replaces an existing file", true, true, true},
      {"renames when the name is free", true, false, true},
      {"missing source", false, true, false},
  };
  for (const auto& c : cases) {
    // A new folder for each row, so no file from the row before can decide the result.
    TempDir dir;
    const auto from = dir.path() / "clip.tmp.mkv";
    const auto to = dir.path() / "clip.mkv";
    if (c.from_exists) dir.write("clip.tmp.mkv", "new");
    if (c.to_exists) dir.write("clip.mkv", "old");
    const auto error = replace_file(from, to);
    EXPECT_EQ(!error.has_value(), c.succeeds) << c.name << ": " << error.value_or("");
    if (c.succeeds) {
      EXPECT_EQ(read_bytes(to), "new") << c.name;
      // The listing shows that the source name is gone, so this was a move and not a copy.
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"clip.mkv"}) << c.name;
    } else {
      EXPECT_FALSE(error->empty()) << c.name;
      EXPECT_EQ(read_bytes(to), "old") << c.name;
    }
  }
}

TEST(Flush, SucceedsOnWhatExistsAndReportsWhatDoesNot) {
  TempDir dir;
  const auto file = dir.write("clip.tmp.mkv", "data");
  EXPECT_EQ(flush_file(file), std::nullopt);
  EXPECT_EQ(read_bytes(file), "data");
  EXPECT_EQ(flush_folder(dir.path()), std::nullopt);
  const auto missing_file = flush_file(dir.path() / "missing.mkv");
  ASSERT_TRUE(missing_file.has_value());
  EXPECT_FALSE(missing_file->empty());
#ifndef _WIN32
  // Windows has nothing to flush for a folder, so nothing to fail.
  EXPECT_TRUE(flush_folder(dir.path() / "missing").has_value());
#endif
}

// Bytes come back as written: no CRLF turned into LF, no end at a Ctrl-Z
// (what a text-mode read does on Windows), NULs kept; a missing file and a
// folder fail with a reason.
TEST(ReadFileBytes, GivesTheBytesAsWrittenOrSaysWhyNot) {
  TempDir dir;
  using namespace std::string_literals;
  // The s suffix keeps the whole literal with its embedded NUL; a conversion from const char*
  // would end at that NUL.
  const std::string bytes = "{\r\n  \"a\": 1\r\n}\x1A\0tail\n"s;
  const auto file = dir.write("s\xC3\xA9ttings.json", bytes);
  std::string error;
  EXPECT_EQ(read_file_bytes(file, error), bytes) << error;
  // An empty file gives an empty string, which is not the same as the nullopt of a failed read.
  EXPECT_EQ(read_file_bytes(dir.write("empty.json", ""), error), "") << error;

  // The second path is the folder itself: on POSIX systems a folder can be opened for reading, and
  // the failure comes only with the read.
  for (const auto& unreadable : {dir.path() / "missing.json", dir.path()}) {
    error.clear();
    EXPECT_EQ(read_file_bytes(unreadable, error), std::nullopt) << path_to_utf8(unreadable);
    EXPECT_FALSE(error.empty()) << path_to_utf8(unreadable);
  }
}

TEST(CopyFileTimes, TheCopyGetsTheSourcesDate) {
  TempDir dir;
  const auto source = dir.write("clip.mp4", "source");
  const auto output = dir.write("clip.mkv", "output");
  // A date no file made by this test run can have by chance.
  const auto old = std::filesystem::last_write_time(source) - std::chrono::hours(24 * 365 * 20) -
                   std::chrono::seconds(12345);
  std::filesystem::last_write_time(source, old);

  ASSERT_EQ(copy_file_times(source, output), std::nullopt);
  // The date must match exactly, and the line below shows that the output keeps its own bytes.
  EXPECT_EQ(std::filesystem::last_write_time(output), old);
  EXPECT_EQ(read_bytes(output), "output");

  const auto before = std::filesystem::last_write_time(output);
  const auto error = copy_file_times(dir.path() / "missing.mp4", output);
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
  // A failed copy leaves the output's date alone instead of setting part of it.
  EXPECT_EQ(std::filesystem::last_write_time(output), before);
}

#ifdef _WIN32
TEST(CopyFileTimes, OnWindowsTheCreationTimeToo) {
  TempDir dir;
  const auto source = dir.write("clip.mp4", "source");
  const auto output = dir.write("clip.mkv", "output");
  FILETIME created{};
  created.dwHighDateTime = 0x01c00000;  // in 2000
  // Changing times needs FILE_WRITE_ATTRIBUTES and no access to the data. The null pointers passed
  // to SetFileTime leave the access and write times unchanged.
  HANDLE h = CreateFileW(source.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const bool set = SetFileTime(h, &created, nullptr, nullptr);
  CloseHandle(h);
  const auto creation_of = [](const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
    // FILETIME comes in two 32-bit halves. The high one is widened before the shift, since
    // shifting a 32-bit value by 32 is undefined.
    return (static_cast<std::uint64_t>(data.ftCreationTime.dwHighDateTime) << 32) | data.ftCreationTime.dwLowDateTime;
  };
  const std::uint64_t wanted = static_cast<std::uint64_t>(created.dwHighDateTime) << 32;
  // The time is read back as well, because a call that reports success does not prove that the
  // file system kept the value. Without a settable creation time there is nothing to test, so this
  // is a skip and not a failure.
  if (!set || creation_of(source) != wanted) {
    GTEST_SKIP() << "this file system keeps no creation time that can be set (Wine on a Linux file system)";
  }
  ASSERT_EQ(copy_file_times(source, output), std::nullopt);
  EXPECT_EQ(creation_of(output), wanted);
}
#endif

TEST(FileLock, OneHolderAtATimeUntilItLetsGo) {
  TempDir dir;
  const auto path = dir.path() / "app.lock";
  // Held by pointer so that the lock can be let go at a chosen moment, by the reset below.
  auto first = std::make_unique<FileLock>(path);
  ASSERT_EQ(first->state(), FileLock::State::Held) << first->error();
  {
    // The second attempt comes from the same process and must still be refused. POSIX record locks
    // taken with fcntl would not do that, as they belong to the process as a whole.
    FileLock second(path);
    EXPECT_EQ(second.state(), FileLock::State::Busy) << second.error();
  }
  EXPECT_EQ(first->state(), FileLock::State::Held) << "a refused lock takes nothing from the holder";
  {
    // Tried again after the refused lock is destroyed: closing its handle must not release the
    // first one's hold, as it would with fcntl record locks.
    FileLock third(path);
    EXPECT_EQ(third.state(), FileLock::State::Busy);
  }
  first.reset();
  // Being held depends on a living holder, so a lock file that may remain on the disk must not
  // count as one.
  FileLock after(path);
  EXPECT_EQ(after.state(), FileLock::State::Held) << after.error();
}

TEST(FileLock, AFileThatCannotBeMadeFailsWithTheReason) {
  TempDir dir;
  const auto regular = dir.write("not_a_folder", "keep");
  // Neither parent can hold the file, so the state must be Failed. Busy would wrongly say that
  // another holder exists.
  for (const auto& path : {dir.path() / "missing" / "app.lock", regular / "app.lock"}) {
    FileLock lock(path);
    EXPECT_EQ(lock.state(), FileLock::State::Failed) << path_to_utf8(path);
    EXPECT_FALSE(lock.error().empty()) << path_to_utf8(path);
  }
  EXPECT_EQ(read_bytes(regular), "keep");
}

TEST(CanonicalPath, AnchorsRelativePathsAtTheWorkingFolder) {
  const auto cwd = std::filesystem::current_path();
  // The file does not exist, so the result cannot rest on std::filesystem::canonical alone, which
  // fails on a missing path.
  EXPECT_EQ(canonical_path("zephrane-missing.mkv"), cwd / "zephrane-missing.mkv");
  // The ".." is resolved although the folder before it does not exist either.
  EXPECT_EQ(canonical_path(path_from_utf8("zephrane-missing/../zephrane-missing.mkv")), cwd / "zephrane-missing.mkv");
  EXPECT_EQ(canonical_path(cwd / "zephrane-missing.mkv"), cwd / "zephrane-missing.mkv");
  // An empty path stays empty and does not turn into the working folder.
  EXPECT_TRUE(canonical_path("").empty());
}

// Paths the plain Win32 calls would refuse take the \\?\ form, made absolute
// and with "/" and "." resolved (the form takes the path as it is); the rest
// stay as they are, so the log shows them as scanned.
TEST(LongPath, TakesTheLongFormOnlyWhereThePathNeedsIt) {
#ifdef _WIN32
  // With 250 characters in the middle, the first long row comes to 3 + 250 + 9 = 262, just over
  // the limit. A network path has its two leading backslashes replaced by \\?\UNC\, and a path
  // already in the long form comes back unchanged.
  const std::wstring tail(250, L'x');
  const std::vector<std::pair<std::wstring, std::wstring>> cases{
      {L"C:\\videos\\clip.mp4", L"C:\\videos\\clip.mp4"},
      {L"C:\\" + tail + L"\\clip.mp4", L"\\\\?\\C:\\" + tail + L"\\clip.mp4"},
      {L"C:/" + tail + L"/./sub/../clip.mp4", L"\\\\?\\C:\\" + tail + L"\\clip.mp4"},
      {L"\\\\server\\share\\" + tail, L"\\\\?\\UNC\\server\\share\\" + tail},
      {L"\\\\?\\C:\\" + tail, L"\\\\?\\C:\\" + tail},
  };
  for (const auto& [given, expected] : cases) {
    // native() compares the exact text; comparing paths would treat "/" and "\" as the same
    // separator and hide a slash left in the long form.
    EXPECT_EQ(long_path(given).native(), expected) << path_to_utf8(given);
  }
#else
  const std::string path = "/" + std::string(300, 'x') + "/./clip.mp4";
  // Paths compare element by element, so a "." that had been resolved away would make them differ.
  EXPECT_EQ(long_path(path), std::filesystem::path(path));
#endif
}

// Every file operation of the program reaches a file whose path is longer
// than the 260 characters plain Win32 calls take.
TEST(LongPath, EveryFileOperationReachesAPathLongerThan260Characters) {
  TempDir dir;
  std::filesystem::path folder = dir.path();
  // The length is spread over three folders because common file systems limit a single name to
  // 255. With the file name they add 3 * 91 + 13 = 286 characters to the temporary folder's own
  // path.
  for (char c : {'a', 'b', 'c'}) folder /= std::string(90, c);
  std::filesystem::create_directories(folder);
  const auto temp = folder / "clip.tmp.mkv";
  const auto output = folder / "clip.mkv";
  ASSERT_GT(path_to_utf8(temp).size(), 300u);

  std::string error;
  ASSERT_EQ(create_new_file(temp, error), CreateNewResult::Created) << error;
  EXPECT_EQ(create_new_file(temp, error), CreateNewResult::Exists);
  EXPECT_EQ(flush_file(temp), std::nullopt);
  EXPECT_TRUE(file_identity(temp, error).has_value()) << error;
  EXPECT_EQ(rename_no_replace(temp, output), std::nullopt);
  // The steps build on each other: output is the empty file created above and renamed, and
  // next.mkv with its 3 bytes then replaces it. That is why the size checked further down is 3.
  EXPECT_EQ(write_file_atomically(folder / "next.mkv", "new"), std::nullopt);
  EXPECT_EQ(copy_file_times(output, folder / "next.mkv"), std::nullopt);
  EXPECT_EQ(replace_file(folder / "next.mkv", output), std::nullopt);
  {
    // The block lets the lock go before the checks that follow.
    const FileLock lock(folder / "zephrane.lock");
    EXPECT_EQ(lock.state(), FileLock::State::Held) << lock.error();
  }
  // The long form and the plain form of one path must lead to the same canonical path, or one file
  // could be taken for two.
  EXPECT_EQ(canonical_path(long_path(output)), canonical_path(output));
  EXPECT_EQ(path_to_utf8(canonical_path(output).filename()), "clip.mkv");
  // Looked at through the platform's own calls: MinGW's folder listing
  // cannot open a folder whose path is that long.
  EXPECT_FALSE(file_identity(temp, error).has_value());
  const std::optional<FileIdentity> replaced = file_identity(output, error);
  ASSERT_TRUE(replaced.has_value()) << error;
  EXPECT_EQ(replaced->size, 3u);
  EXPECT_EQ(path_kind(output, /*follow_link=*/false), PathKind::File);
  EXPECT_EQ(path_kind(folder, /*follow_link=*/true), PathKind::Folder);
  EXPECT_EQ(path_kind(temp, /*follow_link=*/false), PathKind::Missing);
  EXPECT_TRUE(path_exists(output));
  EXPECT_EQ(remove_file(output), std::nullopt);
  EXPECT_FALSE(path_exists(output));
}

// The name read from the text is the one the path itself gives.
TEST(FileNameOf, AgreesWithThePathsOwnFileName) {
  // The rows include names that are easy to split wrongly: "a/b/" and "/" have an empty file name,
  // "a/.." has "..", and ".mkv" is a name and not a bare extension.
  std::vector<std::string> paths{"clip.mp4", "/a/b/clip.mp4", "a/b/", "/", "", "a/.", "a/..", ".mkv",
                                 "/Vid\xC3\xA9os/caf\xC3\xA9 \xF0\x9F\x8E\xAC.mkv", "//server/x.avi"};
#ifdef _WIN32
  for (const char* path : {"C:\\Videos\\clip.mp4", "C:clip.mp4", "C:\\", "C:", "\\\\?\\C:\\x\\clip.mkv",
                           "\\\\server\\share\\clip.mkv", "C:\\a/b\\clip.mkv"}) {
    paths.emplace_back(path);  // Windows' own forms
  }
#endif
  for (const std::string& path : paths) {
    // std::filesystem supplies the expected value, so the table needs none and follows the path
    // rules of the platform it runs on.
    EXPECT_EQ(file_name_of(path), path_to_utf8(path_from_utf8(path).filename())) << path;
  }
}

// What a name holds, a link at its end looked at as itself or through.
TEST(PathKindOf, TellsWhatANameHoldsWithOrWithoutFollowingALink) {
  TempDir dir;
  const std::filesystem::path file = dir.write("f.mkv");
  // Writing a file inside "sub" also creates that folder, and parent_path() then gives its path.
  const std::filesystem::path folder = dir.write("sub/inner.txt").parent_path();
  struct Case {
    std::filesystem::path path;
    PathKind itself;
    PathKind followed;
  };
  // A missing parent folder counts as Missing too, just like a missing name in a folder that
  // exists.
  std::vector<Case> cases{
      {file, PathKind::File, PathKind::File},
      {folder, PathKind::Folder, PathKind::Folder},
      {dir.path() / "missing.mkv", PathKind::Missing, PathKind::Missing},
      {dir.path() / "missing" / "f.mkv", PathKind::Missing, PathKind::Missing},
  };
  std::error_code ec;
  // Making links can be refused, on Windows for lack of a privilege for example. The rows with
  // links are then left out and the rest still run.
  std::filesystem::create_symlink(file, dir.path() / "to-file.mkv", ec);
  if (!ec) {
    std::filesystem::create_directory_symlink(folder, dir.path() / "to-folder", ec);
    std::filesystem::create_symlink(dir.path() / "gone.mkv", dir.path() / "dangling.mkv");
    cases.push_back({dir.path() / "to-file.mkv", PathKind::Other, PathKind::File});
    cases.push_back({dir.path() / "to-folder", PathKind::Other, PathKind::Folder});
    // A link whose target is gone exists as a name, so it is Other when looked at itself and
    // Missing when followed.
    cases.push_back({dir.path() / "dangling.mkv", PathKind::Other, PathKind::Missing});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(path_kind(c.path, /*follow_link=*/false), c.itself) << path_to_utf8(c.path);
    EXPECT_EQ(path_kind(c.path, /*follow_link=*/true), c.followed) << path_to_utf8(c.path);
  }
}

// A file or a link goes, never what the link names; a name that holds
// nothing is no failure, a folder is one and stays.
TEST(RemoveFile, RemovesTheNameItselfAndSaysWhyNot) {
  TempDir dir;
  const std::filesystem::path file = dir.write("f.mkv");
  const std::filesystem::path folder = dir.write("sub/inner.txt").parent_path();
  EXPECT_EQ(remove_file(dir.path() / "missing.mkv"), std::nullopt);
  EXPECT_NE(remove_file(folder), std::nullopt);
  // Checked after the refusal, since the folder must still be there and not have been emptied and
  // removed.
  EXPECT_EQ(path_kind(folder, /*follow_link=*/false), PathKind::Folder);
  std::error_code ec;
  std::filesystem::create_symlink(file, dir.path() / "to-file.mkv", ec);
  if (!ec) {
    EXPECT_EQ(remove_file(dir.path() / "to-file.mkv"), std::nullopt);
    EXPECT_EQ(path_kind(dir.path() / "to-file.mkv", /*follow_link=*/false), PathKind::Missing);
    // The link's target keeps its content; "x" is what dir.write puts into a file when it is given
    // no text.
    EXPECT_EQ(read_bytes(file), "x");
  }
  EXPECT_EQ(remove_file(file), std::nullopt);
  EXPECT_EQ(path_kind(file, /*follow_link=*/false), PathKind::Missing);
}

TEST(Platform, AppDirHoldsThisExecutable) {
  const auto dir = _app_dir();
  ASSERT_FALSE(dir.empty());
  // An absolute path keeps the application folder the same when the working folder changes.
  EXPECT_TRUE(dir.is_absolute());
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_FALSE(home_dir().empty());
}

}  // namespace
}  // namespace zephrane
