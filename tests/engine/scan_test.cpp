/*
 * Exercises the folder scan on real files in temporary folders: which entries it lists, in what
 * order and with what first values, and how a folder typed by hand is turned into the path that is
 * scanned. Most tests build a small tree, call scan_folder with a list of extensions and compare
 * the paths relative to the root. The last two go through the engine fixture instead, where the
 * scan takes its extensions from the settings, fills the shared file list and logs. Names are
 * sorted before a comparison wherever the order within one extension is up to the file system.
 */
#include "engine/scan.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "support/file_list_snapshot.h"
#include "support/permissions.h"
#include "support/temp_dir.h"

namespace zephrane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The listed paths relative to `root`, in list order, with "/" between parts.
std::vector<std::string> relative_names(const std::vector<FileInfo>& files, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& f : files) {
    std::string name = path_to_utf8(path_from_utf8(f.path).lexically_relative(root));
    // Windows paths come out with backslashes; turned round here, one set of expected names serves
    // on each platform.
    std::replace(name.begin(), name.end(), '\\', '/');
    out.push_back(name);
  }
  return out;
}

// Takes its argument by value, so the caller's list keeps the scan's order for checks made later.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ScanFolder, GroupsByExtensionInListOrderAndListsEachFileOnce) {
  TempDir dir;
  for (const char* name : {"a.ts", "b.m2ts", "c.mp4", "sub/d.mkv", "sub/d.tmp.mkv", "e.avi", "notes.txt",
                           "f.webm", "deep/er/g.mp4", "h.mp4.txt", "i.mov", "j.wmv", "k.flv"}) {
    dir.write(name);
  }
  const auto extensions = default_video_extensions();
  const auto files = scan_folder(dir.path(), extensions);
  const auto names = relative_names(files, dir.path());

  EXPECT_EQ(sorted(names), sorted({"a.ts", "b.m2ts", "c.mp4", "sub/d.mkv", "sub/d.tmp.mkv", "e.avi", "f.webm",
                                    "deep/er/g.mp4", "i.mov", "j.wmv", "k.flv"}));
  // Grouped: the extension of each listed file never goes back in the list.
  std::vector<std::size_t> group;
  // Turns each listed name into the index of its extension, so that the grouping becomes one
  // check: the indexes must never fall. Two files of the same extension give equal indexes and may
  // come in either order.
  for (const auto& name : names) {
    for (std::size_t i = 0; i < extensions.size(); ++i) {
      if (name.size() >= extensions[i].size() && name.ends_with(extensions[i]) &&
          !(extensions[i] == ".ts" && name.ends_with(".m2ts"))) {
        group.push_back(i);
        break;
      }
    }
  }
  // A name that matched no extension would add no index, and the order check below would pass over
  // it unseen.
  ASSERT_EQ(group.size(), names.size());
  EXPECT_TRUE(std::is_sorted(group.begin(), group.end())) << ::testing::PrintToString(names);
  // The tree holds one .webm file, so this holds only while .webm is the last group in the default
  // list.
  EXPECT_EQ(names.back(), "f.webm");
  for (const auto& f : files) {
    EXPECT_EQ(f.status, ConversionStatus::PENDING);
    EXPECT_EQ(f.original_size, 1);  // TempDir::write writes "x"
    EXPECT_EQ(f.new_size, 0);
    EXPECT_TRUE(f.error_message.empty());
  }
}

TEST(ScanFolder, NameEndingWithTwoListedExtensionsIsListedOnceUnderTheEarlier) {
  TempDir dir;
  dir.write("x.mkv");
  dir.write("x.tmp.mkv");
  struct Case {
    std::vector<std::string> extensions;
    std::vector<std::string> expected;  // in list order; within a group sorted
  };
  // x.tmp.mkv ends with both extensions. With .mkv first, both files fall into its group and
  // .tmp.mkv adds nothing, not even a second entry. With .tmp.mkv first, x.tmp.mkv leads in a
  // group of its own and x.mkv follows, so that case is compared unsorted.
  const Case cases[] = {
      {{".mkv", ".tmp.mkv"}, {"x.mkv", "x.tmp.mkv"}},
      {{".tmp.mkv", ".mkv"}, {"x.tmp.mkv", "x.mkv"}},
  };
  for (const auto& c : cases) {
    auto names = relative_names(scan_folder(dir.path(), c.extensions), dir.path());
    if (c.extensions.front() == ".mkv") names = sorted(names);  // one group: walk order
    EXPECT_EQ(names, c.expected) << c.extensions.front();
  }
}

TEST(ScanFolder, KeepsOnlyRegularFilesAndSearchesHiddenEntries) {
  TempDir dir;
  dir.write("clip.mp4/inner.mp4");  // a folder named like a video
  dir.write(".hidden/h.mp4");
  dir.write(".dot.mp4");
  dir.write("plain.mp4", "12345");
  const auto files = scan_folder(dir.path(), {".mp4"});
  EXPECT_EQ(sorted(relative_names(files, dir.path())),
            sorted({"clip.mp4/inner.mp4", ".hidden/h.mp4", ".dot.mp4", "plain.mp4"}));
  const auto plain = std::find_if(files.begin(), files.end(), [](const FileInfo& f) { return f.path.ends_with("plain.mp4"); });
  // Stops the test here, as the next line would otherwise dereference the end iterator.
  ASSERT_NE(plain, files.end());
  EXPECT_EQ(plain->original_size, 5);
}

TEST(ScanFolder, FollowsNoFolderLinkButListsLinksToFiles) {
  TempDir dir;
  const fs::path real = dir.write("real/r.mp4").parent_path();
  std::error_code ec;
  // Only this first link reports its failure through an error code, which skips the test where
  // links are not allowed; the later ones throw if they cannot be made.
  fs::create_directory_symlink(real, dir.path() / "linkdir", ec);
  if (ec) GTEST_SKIP() << "symbolic links cannot be made here: " << ec.message();
  fs::create_directory_symlink(real, dir.path() / "dirlink.mp4");
  fs::create_symlink(real / "r.mp4", dir.path() / "alias.mp4");
  fs::create_symlink(dir.path() / "missing.mp4", dir.path() / "dead.mp4");

  const auto names = relative_names(scan_folder(dir.path(), {".mp4"}), dir.path());
  // r.mp4 once, through its real folder; the link to it as a file of its own;
  // neither the dangling link nor the link to a folder.
  EXPECT_EQ(sorted(names), sorted({"real/r.mp4", "alias.mp4"}));
}

TEST(ScanFolder, LetterCaseCountsWhereThePlatformSaysSo) {
  TempDir dir;
  dir.write("UPPER.MP4");
  dir.write("lower.mp4");
  const auto names = sorted(relative_names(scan_folder(dir.path(), {".mp4"}), dir.path()));
  if (file_names_ignore_case()) {
    EXPECT_EQ(names, sorted({"UPPER.MP4", "lower.mp4"}));
  } else {
    EXPECT_EQ(names, std::vector<std::string>{"lower.mp4"});
  }
}

TEST(ScanFolder, PassesOverASubfolderThatCannotBeListed) {
  ZEPHRANE_NEEDS_PERMISSIONS();
  TempDir dir;
  dir.write("open/y.mp4");
  const fs::path locked = dir.write("locked/x.mp4").parent_path();
  fs::permissions(locked, fs::perms::none);
  const auto names = relative_names(scan_folder(dir.path(), {".mp4"}), dir.path());
  // Given back before the check, so that the folder can be emptied again whatever the outcome.
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_EQ(names, std::vector<std::string>{"open/y.mp4"});
}

// A folder met midway that can be listed but not entered (its files' sizes
// and its subfolders out of reach), or entered but not listed, gives
// nothing; the walk goes on with the folders after it.
TEST(ScanFolder, PassesOverASubfolderMidwayThatCanBeListedOrEnteredOnly) {
  ZEPHRANE_NEEDS_PERMISSIONS();
  const fs::perms cases[] = {fs::perms::owner_read, fs::perms::owner_write | fs::perms::owner_exec};
  for (const fs::perms perms : cases) {
    // A new tree for each permission, so that no case sees what the one before left.
    TempDir dir;
    dir.write("a/y.mp4");
    dir.write("m/locked/x.mp4");
    dir.write("m/locked/inner/z.mp4");
    dir.write("z/w.mp4");
    const fs::path locked = dir.path() / "m" / "locked";
    fs::permissions(locked, perms);
    const auto names = relative_names(scan_folder(dir.path(), {".mp4"}), dir.path());
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(sorted(names), sorted({"a/y.mp4", "z/w.mp4"})) << static_cast<int>(perms);
  }
}

// The walk reaches a folder whose path passes the 260 characters the plain
// Win32 calls take, and hands out the path as the user knows it.
TEST(ScanFolder, FindsAVideoInAFolderDeeperThan260Characters) {
  TempDir dir;
  std::string folders;
  // Three folders of 90 characters and their slashes make 273, past 260 before the temporary root
  // is counted, while each single name stays within the usual limit of 255.
  for (char c : {'a', 'b', 'c'}) folders += std::string(90, c) + "/";
  dir.write(folders + "deep.mp4", "12345");
  dir.write(folders + "notes.txt");
  dir.write("top.mp4");
  const auto files = scan_folder(dir.path(), {".mp4"});
  EXPECT_EQ(sorted(relative_names(files, dir.path())), sorted({folders + "deep.mp4", "top.mp4"}));
  const auto deep = std::find_if(files.begin(), files.end(), [](const FileInfo& f) { return f.path.ends_with("deep.mp4"); });
  ASSERT_NE(deep, files.end());
  // The part below the root has 273 + 8 = 281 characters; the root and its separator bring the
  // rest.
  EXPECT_GT(deep->path.size(), 300u);
  EXPECT_EQ(deep->path.rfind(path_to_utf8(dir.path()), 0), 0u) << deep->path;
  EXPECT_EQ(deep->original_size, 5);
}

TEST(ScanFolder, MissingFolderGivesNothing) {
  TempDir dir;
  EXPECT_TRUE(scan_folder(dir.path() / "missing", {".mp4"}).empty());
}

TEST(ScanFolder, NonAsciiNamesSurvive) {
  TempDir dir;
  dir.write("my clip \xC3\xA9.mp4");
  const auto files = scan_folder(dir.path(), {".mp4"});
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(file_name_of(files[0].path), "my clip \xC3\xA9.mp4");
  // The listed text must convert back to a path that finds the file, not merely look right.
  EXPECT_TRUE(fs::exists(path_from_utf8(files[0].path)));
}

// Changes the current folder of the whole process for the life of the object, then puts the old
// one back, also when a test returns early.
class CurrentFolder {
 public:
  explicit CurrentFolder(const fs::path& to) : old_(fs::current_path()) { fs::current_path(to); }
  ~CurrentFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST(ResolveSourceDir, AcceptsFoldersTypedByHandAndRefusesTheRest) {
  TempDir dir;
  dir.write("top/sub/file.txt");
  const fs::path top = dir.path() / "top";
  const fs::path sub = top / "sub";
  const std::string root = path_to_utf8(dir.path());
  const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
  // Declared after the temporary folder and so destroyed before it: Windows does not remove a
  // folder that is some process's current one.
  CurrentFolder here(dir.path());

  struct Case {
    std::string typed;
    std::optional<fs::path> expected;
  };
  // The relative entries resolve against the current folder set above. An empty text, a missing
  // folder and a path to a file are each refused with no value.
  const Case cases[] = {
      {root + sep + "top" + sep, top},
      {root + sep + "top" + sep + "sub" + sep + "..", top},
      {root + sep + "top" + sep + "." + sep + "sub" + sep + sep, sub},
      {"top" + sep + "sub", sub},
      {"top" + sep + "sub" + sep + ".." + sep, top},
      {"", std::nullopt},
      {root + sep + "missing", std::nullopt},
      {root + sep + "top" + sep + "sub" + sep + "file.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    // Paths compare part by part, and a trailing separator counts as an empty last part: "top/"
    // would not equal "top", so the result must have lost it.
    EXPECT_EQ(resolve_source_dir(c.typed), c.expected) << "typed: " << c.typed;
  }
}

TEST(ResolveSourceDir, ScanOfATypedPathListsAbsoluteNormalisedPaths) {
  TempDir dir;
  dir.write("top/sub/a.mp4");
  dir.write("top/b.mp4");
  const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
  // The typed path goes down into sub and back up, so the scan must start at top and find both
  // files.
  const auto folder = resolve_source_dir(path_to_utf8(dir.path()) + sep + "top" + sep + "sub" + sep + ".." + sep);
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, dir.path() / "top");
  const auto files = scan_folder(*folder, {".mp4"});
  ASSERT_EQ(files.size(), 2u);
  for (const auto& f : files) {
    const fs::path p = path_from_utf8(f.path);
    EXPECT_TRUE(p.is_absolute()) << f.path;
    EXPECT_EQ(p, p.lexically_normal()) << f.path;
    // Checked on the text, because path comparison treats doubled separators as one and the check
    // above would let them through.
    EXPECT_EQ(f.path.find(sep + sep), std::string::npos) << f.path;
    // A command line tool could take a path that begins with a dash for an option.
    EXPECT_NE(f.path.front(), '-');
    EXPECT_EQ(f.path.rfind(path_to_utf8(*folder) + sep, 0), 0u) << f.path;
  }
}

class ScanInto : public testing::EngineTest {};

TEST_F(ScanInto, ReplacesTheListAndLogs) {
  dir_.write("videos/a.mp4");
  dir_.write("videos/b.mkv");
  // A finished entry from elsewhere, put in the list first: it must be gone after the scan, not
  // joined by the new ones.
  FileInfo old;
  old.path = "/elsewhere/old.mp4";
  old.status = ConversionStatus::COMPLETED;
  state->files.replace({old});

  EXPECT_EQ(scan(), 2u);
  const auto files = testing::snapshot(state->files);
  ASSERT_EQ(files.size(), 2u);
  // Compared unsorted: .mp4 comes before .mkv in the extensions the fixture's settings start with.
  EXPECT_EQ(file_name_of(files[0].path), "a.mp4");
  EXPECT_EQ(file_name_of(files[1].path), "b.mkv");
  for (const auto& f : files) EXPECT_EQ(f.status, ConversionStatus::PENDING);
  // The whole log is compared, so any further line from the scan fails the test.
  EXPECT_EQ(messages(), (std::vector<std::string>{"==== Scanning for video files ====", "Found 2 video files"}));
}

TEST_F(ScanInto, UsesTheExtensionsOfTheSettings) {
  dir_.write("videos/a.mp4");
  dir_.write("videos/b.xyz");
  // The new list replaces the defaults, so a.mp4 is no longer found, and an extension of no known
  // video format is taken as given.
  state->settings.update([](ConversionSettings& s) { s.video_extensions = {".xyz"}; });
  EXPECT_EQ(scan(), 1u);
  EXPECT_EQ(file_name_of(file(0).path), "b.xyz");
  EXPECT_TRUE(logged("Found 1 video files"));
}

}  // namespace
}  // namespace zephrane
