/*
 * Checks how settings are turned into JSON, saved and read back. Reading ends in one of three
 * outcomes: Missing when there is no file, Loaded when it holds a JSON object, and Failed with a
 * reason otherwise. Within a loaded object, an unusable member gives way to its default without
 * spoiling the others. Saving returns an error text or nullopt, and the failure tests check that a
 * refused save leaves the earlier file as it was.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/settings_file.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "support/file_lines.h"
#include "support/permissions.h"
#include "support/temp_dir.h"

namespace zephrane {
namespace {

using testing::read_bytes;
using testing::TempDir;
using Outcome = SettingsLoad::Outcome;

using testing::lines;

// The defaults with one field changed, which is what a file holding nothing but "cq" must load as.
ConversionSettings with_cq(int cq) {
  ConversionSettings s;
  s.cq = cq;
  return s;
}

// The file path is built from the temporary folder, so dir must stay declared before file: members
// are initialized in the order of declaration.
class SettingsFile : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path file = dir.path() / "converter_settings.json";

  // Writes the text under the same name on each call, so a loop can run many cases through one
  // fixture.
  SettingsLoad load_text(std::string_view text) {
    dir.write("converter_settings.json", text);
    return read_settings_file(file);
  }
};

TEST_F(SettingsFile, LivesInTheApplicationDirectory) {
  EXPECT_EQ(settings_file_path(), _app_dir() / "converter_settings.json");
  EXPECT_TRUE(std::filesystem::is_directory(_app_dir()));
}

TEST_F(SettingsFile, NoFileIsMissing) {
  const SettingsLoad load = read_settings_file(file);
  // Having no file is an outcome of its own, apart from Failed, and comes with the defaults.
  EXPECT_EQ(load.outcome, Outcome::Missing);
  EXPECT_EQ(load.settings, ConversionSettings{});
}

TEST_F(SettingsFile, OnlyCqGivesTheDefaultsForTheRest) {
  const SettingsLoad load = load_text(R"({"cq": 30})");
  ASSERT_EQ(load.outcome, Outcome::Loaded) << load.error;
  EXPECT_EQ(load.settings, with_cq(30));
  EXPECT_TRUE(load.settings.delete_original);
}

TEST_F(SettingsFile, WrittenBytesFollowTheFileLayout) {
  ConversionSettings s;
  s.source_path = "D:/Videos";
  // Backslashes must come out doubled in the JSON, while the slash in source_path above stays
  // unescaped.
  s.log_path = R"(C:\Users\me\ffmpeg_encode.log)";
  const std::string expected = lines({
      "{",
      R"(  "source_path": "D:/Videos",)",
      R"(  "log_path": "C:\\Users\\me\\ffmpeg_encode.log",)",
      R"(  "cq": 24,)",
      R"(  "preset": "slow",)",
      R"(  "codec": "hevc_nvenc",)",
      R"(  "audio_codec": "copy",)",
      R"(  "dry_run": false,)",
      R"(  "delete_original": true,)",
      R"(  "reencode_existing_h265": false,)",
      R"(  "dark_mode": false,)",
      R"(  "skip_already_converted": true,)",
      R"(  "video_extensions": [)",
      R"(    ".mp4",)",
      R"(    ".mkv",)",
      R"(    ".avi",)",
      R"(    ".mov",)",
      R"(    ".ts",)",
      R"(    ".m2ts",)",
      R"(    ".wmv",)",
      R"(    ".flv",)",
      R"(    ".webm")",
      R"(  ])",
      "}",
  });
  // The bytes are compared once in memory and once from the disk, so a line ending changed during
  // the write would show in the second check.
  EXPECT_EQ(settings_file_bytes(s), expected);
  ASSERT_EQ(write_settings_file(file, s), std::nullopt);
  EXPECT_EQ(read_bytes(file), expected);
}

TEST_F(SettingsFile, SaveThenReadGivesTheSameSettings) {
  ConversionSettings s;
  s.source_path = "D:/Vid\xC3\xA9os/\xF0\x9F\x8E\xAC";  // "D:/Vidéos/🎬"
  s.log_path = "/tmp/\xE6\x97\xA5\xE5\xBF\x97.log";    // "/tmp/日志.log"
  s.cq = 19;
  s.preset = "p7";
  s.codec = "libx265";
  s.audio_codec = "aac";
  s.dry_run = true;
  s.delete_original = false;
  s.reencode_existing_h265 = true;
  s.dark_mode = true;
  s.skip_already_converted = false;
  s.video_extensions = {".MP4", ".mkv"};
  ASSERT_EQ(write_settings_file(file, s), std::nullopt);

  const std::string bytes = read_bytes(file);
  EXPECT_NE(bytes.find(R"("source_path": "D:/Vid\u00e9os/\ud83c\udfac")"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find(R"("log_path": "/tmp/\u65e5\u5fd7.log")"), std::string::npos) << bytes;
  // Where char is signed, a byte such as 0xC3 is negative and would pass the comparison without
  // the cast.
  for (const char c : bytes) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "the file must be pure ASCII";

  const SettingsLoad load = read_settings_file(file);
  ASSERT_EQ(load.outcome, Outcome::Loaded) << load.error;
  EXPECT_EQ(load.settings, s);
}

TEST_F(SettingsFile, ReadingFailsOnAnythingButAJsonObject) {
  // The rows are of three kinds: text that does not parse, valid JSON whose top level is not an
  // object, and bytes that are not UTF-8. In the last, \xE9 opens a three-byte sequence but "o"
  // follows.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"not JSON", "cq = 30"},
      {"empty file", ""},
      {"cut short", R"({"cq": 30)"},
      {"JSON array", R"([{"cq": 30}])"},
      {"JSON text", R"("cq")"},
      {"JSON null", "null"},
      {"invalid UTF-8", "{\"source_path\": \"D:/Vid\xE9os\"}"},
  };
  for (const auto& c : cases) {
    const SettingsLoad load = load_text(c.text);
    EXPECT_EQ(load.outcome, Outcome::Failed) << c.name;
    EXPECT_FALSE(load.error.empty()) << c.name;
  }
}

TEST_F(SettingsFile, AFolderInPlaceOfTheFileFails) {
  // Something does exist under the name, so the outcome must be Failed and not Missing.
  std::filesystem::create_directory(file);
  const SettingsLoad load = read_settings_file(file);
  EXPECT_EQ(load.outcome, Outcome::Failed);
  EXPECT_FALSE(load.error.empty());
}

TEST_F(SettingsFile, MembersOfTheWrongTypeCountAsAbsent) {
  ConversionSettings empty_extensions;
  empty_extensions.video_extensions.clear();
  ConversionSettings fast;
  fast.preset = "fast";
  ConversionSettings dark_kept;
  dark_kept.dark_mode = true;
  dark_kept.delete_original = false;
  ConversionSettings upper;
  upper.video_extensions = {".MKV"};
  // Types are not converted: 1 and 0 do not count as booleans, nor "30" as a number. A list with
  // one entry that is not text is dropped whole and the default list stands, but an empty list is
  // a valid choice and stays empty. In the dark_kept row the bad "dry_run" is ignored while its
  // two neighbours still take effect.
  const struct {
    const char* text;
    ConversionSettings expected;
  } cases[] = {
      {R"({"cq": "30"})", {}},
      {R"({"cq": true})", {}},
      {R"({"cq": null})", {}},
      {R"({"cq": [30]})", {}},
      {R"({"dark_mode": "yes"})", {}},
      {R"({"dry_run": 1, "delete_original": 0})", {}},
      {R"({"source_path": 5, "log_path": false, "preset": ["fast"], "codec": {}, "audio_codec": null})", {}},
      {R"({"video_extensions": ".mp4"})", {}},
      {R"({"video_extensions": [".mp4", 3]})", {}},
      {R"({"video_extensions": [".mp4", null]})", {}},
      {R"({"video_extensions": []})", empty_extensions},
      {R"({"video_extensions": [".MKV"]})", upper},
      {R"({"preset": "fast", "theme": "dark", "cq2": 30})", fast},
      {R"({"dark_mode": true, "delete_original": false, "dry_run": "true"})", dark_kept},
      {"\xEF\xBB\xBF{\"preset\": \"fast\"}", fast},  // a byte-order mark, as some editors write
  };
  for (const auto& c : cases) {
    const SettingsLoad load = load_text(c.text);
    ASSERT_EQ(load.outcome, Outcome::Loaded) << c.text << ": " << load.error;
    EXPECT_EQ(load.settings, c.expected) << c.text;
  }
}

TEST_F(SettingsFile, CqIsCutToAnIntegerAndHeldToTheSliderRange) {
  // The fraction is cut off and the result held to 18..32: 31.999 gives 31, and 17.5 gives 17,
  // then 18. The huge values must be bounded before they are narrowed to int; 18446744073709551615
  // is 2^64-1, which would wrap to -1 and end at 18 instead of 32.
  const struct {
    const char* value;
    int cq;
  } cases[] = {
      {"18", 18},     {"32", 32},     {"24.7", 24},   {"31.999", 31}, {"24.0", 24},
      {"17", 18},     {"17.5", 18},   {"0", 18},      {"-3", 18},     {"-1e300", 18},
      {"33", 32},     {"32.5", 32},   {"40", 32},     {"1e300", 32},  {"18446744073709551615", 32},
      {"-9223372036854775808", 18},
  };
  for (const auto& c : cases) {
    const SettingsLoad load = load_text(std::string(R"({"cq": )") + c.value + "}");
    ASSERT_EQ(load.outcome, Outcome::Loaded) << c.value << ": " << load.error;
    EXPECT_EQ(load.settings, with_cq(c.cq)) << c.value;
  }
}

TEST_F(SettingsFile, FailedSaveReportsTheErrorAndLeavesNoFile) {
  // A regular file used as the parent folder makes the save fail on any platform, without relying
  // on permissions.
  const auto regular = dir.write("not_a_folder", "keep");
  const std::filesystem::path targets[] = {
      regular / "converter_settings.json",
      dir.path() / "missing" / "converter_settings.json",
  };
  for (const auto& target : targets) {
    const auto error = write_settings_file(target, ConversionSettings{});
    ASSERT_TRUE(error.has_value()) << path_to_utf8(target);
    EXPECT_FALSE(error->empty());
  }
  EXPECT_EQ(read_bytes(regular), "keep");
  // The save must not create the missing parent folder on its way to failing.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST_F(SettingsFile, TextThatIsNotUtf8FailsTheSaveAndKeepsTheOldFile) {
  dir.write("converter_settings.json", "old");
  ConversionSettings s;
  s.source_path = "/videos/caf\xE9";  // Latin-1, as a POSIX file name may be
  const auto error = write_settings_file(file, s);
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
  // The old content is not even JSON, so it can only match if the failed save never touched the
  // file.
  EXPECT_EQ(read_bytes(file), "old");
}

TEST_F(SettingsFile, SaveIntoReadOnlyFolderFailsAndKeepsTheOldFile) {
  // Where it is not enforced, FailedSaveReportsTheErrorAndLeavesNoFile covers
  // the failure path.
  ZEPHRANE_NEEDS_PERMISSIONS();
  const auto folder = dir.path() / "app";
  std::filesystem::create_directory(folder);
  const auto target = folder / "converter_settings.json";
  ASSERT_EQ(write_settings_file(target, with_cq(30)), std::nullopt);
  const std::string before = read_bytes(target);
  // Without write permission on the folder no name can be added or renamed in it, though the
  // existing file could still be written in place. The second save therefore fails only if it goes
  // through a new file in the folder.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);

  const auto error = write_settings_file(target, with_cq(20));
  // Restored before the assertions, because an ASSERT that returns early would leave a folder
  // whose contents cannot be deleted.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
  EXPECT_EQ(read_bytes(target), before);
  EXPECT_EQ(read_settings_file(target).settings.cq, 30);
}

}  // namespace
}  // namespace zephrane
