/*
 * Tests the record of finished conversions and the path keys it is looked up by. record_and_save
 * changes the map in memory and writes the JSON file, load reads it back, and matches compares a
 * key, the encoding values and the source with it. What load made of the file decides what a later
 * save may do: write over it, set it aside first, or refuse. Keys have to come out the same
 * however a path is spelled, so the second half checks _normalize_path and holds SourceKeys
 * against it. The fixtures give each test a temporary folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/history.h"
#include "model/source_keys.h"
#include "platform/file_identity.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "support/file_lines.h"
#include "support/permissions.h"
#include "support/temp_dir.h"

namespace zephrane {
namespace {

using testing::read_bytes;
using testing::TempDir;
using std::chrono::system_clock;

// The settings that the records here are made with; a lookup has to bring the same four values to
// match.
const HistoryValues kNvenc24{.codec = "hevc_nvenc", .cq = 24, .preset = "slow", .audio_codec = "copy"};
// The source of the records where which source it was plays no part.
const std::string kSource = "/v/clip.mp4";

using testing::lines;

// A local wall-clock time, as the history records it.
system_clock::time_point local(int year, int month, int day, int hour, int minute, int second,
                               std::chrono::nanoseconds fraction = {}) {
  // std::tm counts years from 1900 and months from 0, hence the two subtractions below.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Lets mktime work out whether daylight saving time holds on that date; a fixed 0 would shift
  // the summer times by an hour in zones that have it.
  tm.tm_isdst = -1;
  // time_t is used for the whole seconds, so the fraction is added afterwards. The cast is needed
  // because the tick of system_clock differs between standard libraries and can be coarser than a
  // nanosecond; the whole microseconds used here survive it.
  return system_clock::from_time_t(std::mktime(&tm)) +
         std::chrono::duration_cast<system_clock::duration>(fraction);
}

// Goes through path_to_utf8 because path::string() would depend on the code page on Windows.
std::string utf8_name(const std::filesystem::directory_entry& entry) {
  return path_to_utf8(entry.path().filename());
}

// Gives the keys in the order in which the object holds them. ordered_json keeps the order of
// insertion, where the default json type would sort, so this shows whether an entry has moved.
std::vector<std::string> keys_of(const ordered_json& entries) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : entries.items()) keys.push_back(key);
  return keys;
}

// Gives each test its own folder, the path of the history file in it and a history for that path.
// Members are initialised in the order of their declaration and each needs the one before it, so
// that order must stay.
class History : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path file = dir.path() / "conversion_history.json";
  ConversionHistory history{file};
};

TEST_F(History, FileLivesInTheApplicationDirectory) {
  EXPECT_EQ(_history_path(), _app_dir() / "conversion_history.json");
}

// The fraction is either left out or written with all six digits: half a second is .500000 and one
// microsecond .000001. Local time goes in and local time comes out, so the expected texts do not
// depend on the time zone of the machine.
TEST_F(History, ConvertedAtIsLocalTimeWithMicrosecondsWhenThereAreAny) {
  using std::chrono::microseconds;
  using std::chrono::nanoseconds;
  const struct {
    nanoseconds fraction;
    const char* text;
  } cases[] = {
      {nanoseconds(0), "2024-05-01T14:03:07"},
      {microseconds(123456), "2024-05-01T14:03:07.123456"},
      {microseconds(1), "2024-05-01T14:03:07.000001"},
      {microseconds(999999), "2024-05-01T14:03:07.999999"},
      {microseconds(500000), "2024-05-01T14:03:07.500000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_converted_at(local(2024, 5, 1, 14, 3, 7, c.fraction)), c.text) << c.fraction.count();
  }
  EXPECT_EQ(format_converted_at(local(2023, 12, 31, 23, 59, 59)), "2023-12-31T23:59:59");
}

// A missing file, or a JSON object without usable entries, is an empty history and no error; text
// that is not a JSON object is Unparsable. An empty file belongs to the second kind, unlike a
// missing one. The difference matters at the next save, which sets an unparsable file aside.
TEST_F(History, LoadGivesAnEmptyMapForMissingOrUnusableFiles) {
  using F = HistoryLoadFailure;
  const struct {
    const char* name;
    const char* text;  // nullptr: no file
    F failure;
  } cases[] = {
      {"no file", nullptr, F::None},
      {"empty object", "{}", F::None},
      {"no entries", R"({"version": 1})", F::None},
      {"entries not an object", R"({"version": 1, "entries": ["a.mkv"]})", F::None},
      {"entries a text", R"({"entries": "a.mkv"})", F::None},
      {"not JSON", "version 1", F::Unparsable},
      {"empty file", "", F::Unparsable},
      {"JSON array", "[]", F::Unparsable},
      {"invalid UTF-8", "{\"entries\": {\"/v/caf\xE9.mkv\": {}}}", F::Unparsable},
  };
  for (const auto& c : cases) {
    // Takes away the file of the row before, since a row without text must find none. Removing a
    // file that is not there is no error.
    std::filesystem::remove(file);
    if (c.text != nullptr) dir.write("conversion_history.json", c.text);
    ConversionHistory h(file);
    const auto error = h.load();
    EXPECT_EQ(error.has_value(), c.failure != F::None) << c.name << ": " << error.value_or("");
    if (error) {
      EXPECT_FALSE(error->empty()) << c.name;
    }
    EXPECT_EQ(h.load_failure(), c.failure) << c.name;
    // A name for the copy is given exactly when there is a file to set aside.
    EXPECT_EQ(h.unparsable_copy().empty(), c.failure != F::Unparsable) << c.name;
    EXPECT_EQ(h.size(), 0u) << c.name;
    EXPECT_EQ(h.entries(), ordered_json::object()) << c.name;
  }
}

// A file nested deeper than any history can be parsed without recursion,
// but copying or writing what it holds would recurse once per level and run
// out of stack at the first save: it is set aside as unparsable instead, and
// the conversions go on being recorded. Nesting as deep as a record's own
// fields is still read.
TEST_F(History, FileNestedTooDeeplyIsKeptBesideAndTheNextSaveWorks) {
  // A million levels are far more than a usual stack can hold at one call for each level.
  const std::size_t depth = 1'000'000;
  const std::string deep = R"({"version": 1, "entries": {"/v/old.mkv": )" + std::string(depth, '[') +
                           std::string(depth, ']') + "}}";
  dir.write("conversion_history.json", deep);
  const auto error = history.load();
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("nested"), std::string::npos) << *error;
  EXPECT_EQ(history.load_failure(), HistoryLoadFailure::Unparsable);
  EXPECT_EQ(history.size(), 0u);

  // This save also puts the deep file under the .corrupt name, so the old bytes are found there
  // whole and the history file holds the new record.
  ASSERT_EQ(history.record_and_save("/v/a.mkv", kNvenc24, kSource, system_clock::now()), std::nullopt);
  EXPECT_EQ(read_bytes(dir.path() / "conversion_history.json.corrupt"), deep);
  ConversionHistory reloaded(file);
  ASSERT_EQ(reloaded.load(), std::nullopt);
  EXPECT_TRUE(reloaded.matches("/v/a.mkv", kNvenc24, kSource));

  // Fifty levels inside one field of a record are still accepted, so the limit does not get in the
  // way of extra fields.
  const std::string nested_field = R"({"entries": {"/v/a.mkv": {"extra": )" + std::string(50, '[') +
                                   std::string(50, ']') + "}}}";
  dir.write("conversion_history.json", nested_field);
  ASSERT_EQ(reloaded.load(), std::nullopt);
  EXPECT_EQ(reloaded.size(), 1u);

  // Brackets in a name are no nesting, nor is a quote escaped before them.
  const std::string bracketed = R"({"entries": {"/v/\"a)" + std::string(100, '[') + R"(.mkv": {"extra": 1}}})";
  dir.write("conversion_history.json", bracketed);
  ASSERT_EQ(reloaded.load(), std::nullopt);
  EXPECT_EQ(reloaded.size(), 1u);
}

// A failed load empties the map and does not fall back on the earlier records. The record saved
// first would otherwise still match, although the file no longer holds it.
TEST_F(History, LoadFailureForgetsWhatWasLoadedBefore) {
  ASSERT_EQ(history.record_and_save("/v/a.mkv", kNvenc24, kSource, system_clock::now()), std::nullopt);
  dir.write("conversion_history.json", "garbage");
  EXPECT_TRUE(history.load().has_value());
  EXPECT_EQ(history.size(), 0u);
  EXPECT_FALSE(history.matches("/v/a.mkv", kNvenc24, kSource));
}

// Loading just picks the name for the copy; the file itself gets that name at the next save, so a
// run that saves nothing changes nothing on disk. An earlier copy is not written over: with
// .corrupt taken, the next name is .corrupt.2.
TEST_F(History, FileThatIsNotJsonIsKeptBesideAndReplacedAtTheNextSave) {
  dir.write("conversion_history.json", "not json at all");
  dir.write("conversion_history.json.corrupt", "broken last year");
  ASSERT_TRUE(history.load().has_value());
  EXPECT_EQ(read_bytes(file), "not json at all") << "a failed load leaves the file alone";
  EXPECT_EQ(history.unparsable_copy(), dir.path() / "conversion_history.json.corrupt.2");

  ASSERT_EQ(history.record_and_save("/v/a.mkv", kNvenc24, kSource, system_clock::now()), std::nullopt);
  EXPECT_EQ(read_bytes(dir.path() / "conversion_history.json.corrupt.2"), "not json at all");
  EXPECT_EQ(read_bytes(dir.path() / "conversion_history.json.corrupt"), "broken last year");
  ConversionHistory reloaded(file);
  ASSERT_EQ(reloaded.load(), std::nullopt);
  EXPECT_TRUE(reloaded.matches("/v/a.mkv", kNvenc24, kSource));

  // Kept once: the next save just writes.
  ASSERT_EQ(history.record_and_save("/v/b.mkv", kNvenc24, kSource, system_clock::now()), std::nullopt);
  // directory_iterator gives the names in no set order, hence the sort before they are compared.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(utf8_name(entry));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"conversion_history.json", "conversion_history.json.corrupt",
                                             "conversion_history.json.corrupt.2"}));
}

// A file that cannot be read may hold every record of years: no save of this
// run may replace it, not even a clear.
TEST_F(History, FileThatCannotBeReadIsNeverWrittenOver) {
  // One way of making the file unreadable. make sets it up and tells whether this machine allows
  // it; intact looks afterwards whether what stood in the file's place is still there unchanged.
  struct Unreadable {
    const char* name;
    std::function<bool()> make;  // false: cannot be made here
    std::function<bool()> intact;
  };
  std::vector<Unreadable> cases{
      {"a folder in its place",
       [&] {
         // Writing a file below the name turns the name itself into a folder, which cannot be read
         // as a file.
         dir.write("conversion_history.json/inside", "keep");
         return true;
       },
       [&] { return read_bytes(file / "inside") == "keep"; }},
      // A link that leads nowhere readable; a rename over it would succeed.
      {"a link to itself",
       [&] {
         std::error_code ec;
         // The target is the link's own name, relative to its folder, so opening it goes round in
         // a circle until the system gives up. The error code is there because links cannot be
         // made everywhere; the row is then skipped.
         std::filesystem::create_symlink(file.filename(), file, ec);
         return !ec;
       },
       [&] { return std::filesystem::is_symlink(file); }},
      // Where permissions are enforced (not as root): the everyday case.
      {"a file without read permission",
       [&] {
         // Root can read a file whatever its mode, so the row would prove nothing there. Where a
         // run requires permissions to be enforced, this fails the test so that the row is not
         // skipped in silence.
         if (!testing::write_permission_is_enforced()) {
           EXPECT_FALSE(testing::permissions_required()) << "permissions are required but not enforced";
           return false;
         }
         dir.write("conversion_history.json", R"({"version": 1, "entries": {}})");
         std::filesystem::permissions(file, std::filesystem::perms::none);
         return true;
       },
       [&] {
         // Gives the owner access again first, since the check itself has to read the file.
         std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
         return read_bytes(file) == R"({"version": 1, "entries": {}})";
       }},
  };
  for (const auto& c : cases) {
    // The row before may have left a folder with a file in it, which plain remove would refuse. A
    // link is removed itself and not followed.
    std::filesystem::remove_all(file);
    if (!c.make()) continue;
    // A new history for each row, since the refusal to write stays with the object after its load
    // has failed.
    ConversionHistory h(file);
    const std::optional<std::string> read_error = h.load();
    // Has to stop the test here, because the error is dereferenced below to build the expected
    // refusal.
    ASSERT_TRUE(read_error.has_value()) << c.name;
    EXPECT_FALSE(read_error->empty()) << c.name;
    EXPECT_EQ(h.load_failure(), HistoryLoadFailure::Unreadable) << c.name;
    // Each refusal says why, so whoever reads it can mend the file.
    const std::string refusal =
        "the history file could not be read when it was loaded (" + *read_error + ") and is left as it is";
    EXPECT_EQ(h.record_and_save("/v/a.mkv", kNvenc24, kSource, system_clock::now()), refusal) << c.name;
    EXPECT_EQ(h.clear_and_save(), refusal) << c.name;
    EXPECT_TRUE(c.intact()) << c.name;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(utf8_name(entry));
    // One name left means that neither a temporary file nor a .corrupt copy was made.
    EXPECT_EQ(names, std::vector<std::string>{"conversion_history.json"}) << c.name;
  }
}

// A source fits a record in three ways: it equals the recorded source, it equals the key itself,
// or the record has no source. A source that is not text, the 7 of odd.mkv, counts as a different
// source and not as a missing one, so there just the output itself matches.
TEST_F(History, ARecordIsForTheSourceItWasMadeFrom) {
  dir.write("conversion_history.json", R"({"version": 1, "entries": {
    "/v/a.mkv": {"codec": "hevc_nvenc", "cq": 24, "preset": "slow", "audio_codec": "copy",
                 "converted_at": "2024-05-01T14:03:07", "source": "/v/a.mp4"},
    "/v/old.mkv": {"codec": "hevc_nvenc", "cq": 24, "preset": "slow", "audio_codec": "copy",
                   "converted_at": "2024-05-01T14:03:07"},
    "/v/odd.mkv": {"codec": "hevc_nvenc", "cq": 24, "preset": "slow", "audio_codec": "copy", "source": 7}
  }})");
  ASSERT_EQ(history.load(), std::nullopt);
  const struct {
    const char* key;
    const char* source;
    bool matches;
  } cases[] = {
      {"/v/a.mkv", "/v/a.mp4", true},
      {"/v/a.mkv", "/v/a.avi", false},   // another source of the same output
      {"/v/a.mkv", "/v/A.mp4", false},   // keys and sources are normalised, so compared exactly
      {"/v/a.mkv", "/v/a.mkv", true},    // the output itself, listed again
      {"/v/old.mkv", "/v/old.avi", true},  // written before sources were kept
      {"/v/odd.mkv", "/v/odd.mp4", false},
      {"/v/odd.mkv", "/v/odd.mkv", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(history.matches(c.key, kNvenc24, c.source), c.matches) << c.key << " from " << c.source;
  }
}

// Compared byte for byte: the version before the entries, two blanks for each level, and the
// fields of a record in a fixed order. The key is written as it was passed in, with its
// backslashes doubled for JSON. The time is given and not taken from the clock, so the text can be
// known beforehand.
TEST_F(History, OneRecordIsWrittenInTheFileLayout) {
  ASSERT_EQ(history.record_and_save(R"(C:\Videos\clip.mkv)", kNvenc24, kSource,
                                    local(2024, 5, 1, 14, 3, 7, std::chrono::microseconds(123456))),
            std::nullopt);
  EXPECT_EQ(read_bytes(file), lines({
                                  "{",
                                  R"(  "version": 1,)",
                                  R"(  "entries": {)",
                                  R"(    "C:\\Videos\\clip.mkv": {)",
                                  R"(      "codec": "hevc_nvenc",)",
                                  R"(      "cq": 24,)",
                                  R"(      "preset": "slow",)",
                                  R"(      "audio_codec": "copy",)",
                                  R"(      "converted_at": "2024-05-01T14:03:07.123456",)",
                                  R"(      "source": "/v/clip.mp4")",
                                  R"(    })",
                                  R"(  })",
                                  "}",
                              }));
}

// A character beyond U+FFFF needs two escapes: U+1F3AC less 0x10000 is 0xF3AC, whose upper ten
// bits give d83c and whose lower ten give dfac. Reading has to join the two again, or the key
// would not match.
TEST_F(History, NonAsciiKeysAreWrittenAsEscapesAndReadBack) {
  const std::string key = "/v/Vid\xC3\xA9os/\xF0\x9F\x8E\xAC.mkv";  // "/v/Vidéos/🎬.mkv"
  ASSERT_EQ(history.record_and_save(key, kNvenc24, kSource, system_clock::now()), std::nullopt);
  const std::string bytes = read_bytes(file);
  EXPECT_NE(bytes.find(R"("/v/Vid\u00e9os/\ud83c\udfac.mkv": {)"), std::string::npos) << bytes;
  ConversionHistory reloaded(file);
  ASSERT_EQ(reloaded.load(), std::nullopt);
  EXPECT_TRUE(reloaded.matches(key, kNvenc24, kSource));
}

// A lone E9 byte is not valid UTF-8, which JSON text has to be. One such name must not stop the
// file from being written, as the good records would then go unsaved too; after a reload both
// entries are there.
TEST_F(History, KeyFromAFileNameThatIsNotUtf8StillSaves) {
  ASSERT_EQ(history.record_and_save("/v/a.mkv", kNvenc24, kSource, system_clock::now()), std::nullopt);
  ASSERT_EQ(history.record_and_save("/v/caf\xE9.mkv", kNvenc24, kSource, system_clock::now()), std::nullopt);
  ConversionHistory reloaded(file);
  ASSERT_EQ(reloaded.load(), std::nullopt);
  EXPECT_EQ(reloaded.size(), 2u);
  EXPECT_TRUE(reloaded.matches("/v/a.mkv", kNvenc24, kSource));
}

// Clearing does not delete the file: it is written again with its version and an empty entries
// object.
TEST_F(History, ClearLeavesVersionOneAndNoEntries) {
  ASSERT_EQ(history.record_and_save("/v/a.mkv", kNvenc24, kSource, system_clock::now()), std::nullopt);
  ASSERT_EQ(history.clear_and_save(), std::nullopt);
  EXPECT_EQ(history.size(), 0u);
  EXPECT_FALSE(history.matches("/v/a.mkv", kNvenc24, kSource));
  EXPECT_EQ(read_bytes(file), lines({"{", R"(  "version": 1,)", R"(  "entries": {})", "}"}));
}

// cq has to be a JSON integer equal to 24, so the text, the float 24.0 and true all fail. The
// value of cq_huge is 2^64 + 24, which would turn into 24 if it were cut to 64 bits. A missing or
// null field is no match either, while converted_at plays no part.
TEST_F(History, MatchComparesTheFourValuesWithTheirTypes) {
  dir.write("conversion_history.json", R"({"version": 1, "entries": {
    "/v/full.mkv": {"codec": "hevc_nvenc", "cq": 24, "preset": "slow", "audio_codec": "copy",
                    "converted_at": "2024-05-01T14:03:07"},
    "/v/no_time.mkv": {"codec": "hevc_nvenc", "cq": 24, "preset": "slow", "audio_codec": "copy"},
    "/v/cq_text.mkv": {"codec": "hevc_nvenc", "cq": "24", "preset": "slow", "audio_codec": "copy"},
    "/v/cq_float.mkv": {"codec": "hevc_nvenc", "cq": 24.0, "preset": "slow", "audio_codec": "copy"},
    "/v/cq_bool.mkv": {"codec": "hevc_nvenc", "cq": true, "preset": "slow", "audio_codec": "copy"},
    "/v/cq_huge.mkv": {"codec": "hevc_nvenc", "cq": 18446744073709551640, "preset": "slow", "audio_codec": "copy"},
    "/v/no_preset.mkv": {"codec": "hevc_nvenc", "cq": 24, "audio_codec": "copy"},
    "/v/no_codec.mkv": {"cq": 24, "preset": "slow", "audio_codec": "copy"},
    "/v/codec_null.mkv": {"codec": null, "cq": 24, "preset": "slow", "audio_codec": "copy"},
    "/v/array.mkv": ["hevc_nvenc", 24, "slow", "copy"],
    "/v/text.mkv": "hevc_nvenc 24 slow copy"
  }})");
  ASSERT_EQ(history.load(), std::nullopt);
  // Entries that are not objects are loaded and counted like the others; they just match nothing.
  EXPECT_EQ(history.size(), 11u);

  const struct {
    const char* key;
    bool matches;
  } stored[] = {
      {"/v/full.mkv", true},       {"/v/no_time.mkv", true},    {"/v/cq_text.mkv", false},
      {"/v/cq_float.mkv", false},  {"/v/cq_bool.mkv", false},   {"/v/cq_huge.mkv", false},
      {"/v/no_preset.mkv", false}, {"/v/no_codec.mkv", false},  {"/v/codec_null.mkv", false},
      {"/v/array.mkv", false},     {"/v/text.mkv", false},      {"/v/unknown.mkv", false},
      {"/V/FULL.MKV", false},
  };
  // None of these records has a source, so kSource cannot be the reason why a row fails.
  for (const auto& s : stored) EXPECT_EQ(history.matches(s.key, kNvenc24, kSource), s.matches) << s.key;

  // Each row departs from the stored record in a single value, so each of the four is shown to
  // count by itself.
  const struct {
    const char* name;
    HistoryValues values;
  } others[] = {
      {"cq 25", {"hevc_nvenc", 25, "slow", "copy"}},
      {"codec qsv", {"hevc_qsv", 24, "slow", "copy"}},
      {"preset", {"hevc_nvenc", 24, "medium", "copy"}},
      {"audio", {"hevc_nvenc", 24, "slow", "aac"}},
      {"letter case", {"HEVC_NVENC", 24, "slow", "copy"}},
  };
  for (const auto& o : others) EXPECT_FALSE(history.matches("/v/full.mkv", o.values, kSource)) << o.name;
}

// Recording a known key again replaces its values where they stand and does not move the entry to
// the end. The order has to hold in memory and also after a trip through the file.
TEST_F(History, ReplacedKeyKeepsItsPlace) {
  const HistoryValues qsv30{.codec = "hevc_qsv", .cq = 30, .preset = "fast", .audio_codec = "aac"};
  for (const char* key : {"/v/a.mkv", "/v/b.mkv", "/v/c.mkv"}) {
    ASSERT_EQ(history.record_and_save(key, kNvenc24, kSource, system_clock::now()), std::nullopt);
  }
  ASSERT_EQ(history.record_and_save("/v/a.mkv", qsv30, kSource, system_clock::now()), std::nullopt);

  const std::vector<std::string> order{"/v/a.mkv", "/v/b.mkv", "/v/c.mkv"};
  EXPECT_EQ(keys_of(history.entries()), order);
  EXPECT_TRUE(history.matches("/v/a.mkv", qsv30, kSource));
  EXPECT_FALSE(history.matches("/v/a.mkv", kNvenc24, kSource));

  ConversionHistory reloaded(file);
  ASSERT_EQ(reloaded.load(), std::nullopt);
  EXPECT_EQ(keys_of(reloaded.entries()), order);
  EXPECT_EQ(reloaded.entries(), history.entries());
  const std::vector<std::string> members{"codec", "cq", "preset", "audio_codec", "converted_at", "source"};
  // Replacing leaves nothing of the old record behind and adds nothing: the fields are those of a
  // new record, in the same order.
  EXPECT_EQ(keys_of(reloaded.entries()["/v/a.mkv"]), members);
}

// clip.mp4 and clip.avi both lead to clip.mkv, and the output's path is the key, so the second
// record takes the place of the first. Afterwards the avi matches and the mp4 does not, although
// its own conversion was recorded too.
TEST_F(History, TwoSourcesWithTheSameOutputShareOneRecordOfTheLastOne) {
  dir.write("clip.mp4");
  dir.write("clip.avi");
  const std::string key = _normalize_path(path_to_utf8(dir.path() / "clip.mkv"));
  for (const char* source : {"clip.mp4", "clip.avi"}) {
    ASSERT_EQ(history.record_and_save(_normalize_path(path_to_utf8((dir.path() / source).replace_extension(".mkv"))),
                                      kNvenc24, _normalize_path(path_to_utf8(dir.path() / source)),
                                      system_clock::now()),
              std::nullopt);
  }
  EXPECT_EQ(history.size(), 1u);
  const std::string avi = _normalize_path(path_to_utf8(dir.path() / "clip.avi"));
  EXPECT_EQ(history.entries()[key]["source"], avi);
  // Another spelling of the output finds the record because it is normalised before the lookup;
  // the folder sub does not have to exist for that.
  EXPECT_TRUE(history.matches(_normalize_path(path_to_utf8(dir.path() / "sub" / ".." / "clip.mkv")), kNvenc24, avi));
  EXPECT_FALSE(history.matches(key, kNvenc24, _normalize_path(path_to_utf8(dir.path() / "clip.mp4"))));
}

// The targets fail for different reasons: one has a regular file where its folder should be, the
// other lies in a folder that does not exist and is not created. Either way the record stays in
// memory, so the running program still knows of the conversion.
TEST_F(History, FailedSaveReturnsTheErrorAndKeepsTheMap) {
  const auto regular = dir.write("not_a_folder", "keep");
  for (const auto& target : {regular / "conversion_history.json", dir.path() / "missing" / "conversion_history.json"}) {
    ConversionHistory h(target);
    const auto error = h.record_and_save("/v/a.mkv", kNvenc24, kSource, system_clock::now());
    ASSERT_TRUE(error.has_value()) << path_to_utf8(target);
    EXPECT_FALSE(error->empty());
    EXPECT_EQ(h.size(), 1u);
    EXPECT_TRUE(h.matches("/v/a.mkv", kNvenc24, kSource));
    EXPECT_TRUE(h.save().has_value()) << "the next save tries again and fails again";
    EXPECT_TRUE(h.clear_and_save().has_value());
    EXPECT_EQ(h.size(), 0u) << "a clear empties the map even when the file cannot be written";
  }
  EXPECT_EQ(read_bytes(regular), "keep");
}

TEST_F(History, FailedSaveLeavesWhatIsInThePlaceOfTheFile) {
  // A folder in the file's place cannot be replaced by a file, even by root.
  dir.write("conversion_history.json/inside", "keep");
  // Nothing was loaded before this, so the refusal that follows a failed load does not apply and
  // the save is really tried.
  const auto error = history.record_and_save("/v/a.mkv", kNvenc24, kSource, system_clock::now());
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
  EXPECT_EQ(read_bytes(file / "inside"), "keep");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(utf8_name(entry));
  EXPECT_EQ(names, std::vector<std::string>{"conversion_history.json"}) << "no temporary file is left behind";
  EXPECT_EQ(history.load().has_value(), true) << "a folder is no history file";
}

// Both helpers go by UTF-8 text, the form in which keys are kept. The expected paths are built
// from dir.path(), so the comparisons hold as long as that path has no links of its own.
class NormalizePath : public ::testing::Test {
 protected:
  TempDir dir;
  std::string key(const std::filesystem::path& path) { return _normalize_path(path_to_utf8(path)); }
  std::string utf8(const std::filesystem::path& path) { return path_to_utf8(path); }
};

// An output that is not written yet needs a key as well. Below a folder that does not exist, dots
// can be worked out from the text alone: in missing/../real the first two parts cancel out and
// real is then found on disk.
TEST_F(NormalizePath, ResolvesDotsAndKeepsFilesThatDoNotExist) {
  std::filesystem::create_directories(dir.path() / "real" / "inner");
  const auto& d = dir.path();
  const struct {
    std::filesystem::path in;
    std::filesystem::path out;
  } cases[] = {
      {d / "real" / "clip.mkv", d / "real" / "clip.mkv"},
      {d / "real" / "." / "clip.mkv", d / "real" / "clip.mkv"},
      {d / "real" / "inner" / ".." / "clip.mkv", d / "real" / "clip.mkv"},
      {d / "missing" / ".." / "real" / "clip.mkv", d / "real" / "clip.mkv"},
      {d / "real" / "missing" / "deeper" / ".." / "clip.mkv", d / "real" / "missing" / "clip.mkv"},
      {d / "real" / "inner", d / "real" / "inner"},
  };
  for (const auto& c : cases) EXPECT_EQ(key(c.in), utf8(c.out)) << utf8(c.in);
}

// link stands for real/inner, so a file reached through either is one file and must have one key.
// Shortening link/.. as text would lead to a clip.mkv directly in the temporary folder, which is a
// different file.
TEST_F(NormalizePath, ResolvesLinkedFoldersBeforeDotDot) {
  std::filesystem::create_directories(dir.path() / "real" / "inner");
  std::error_code ec;
  std::filesystem::create_directory_symlink(dir.path() / "real" / "inner", dir.path() / "link", ec);
  if (ec) GTEST_SKIP() << "cannot make a symbolic link here: " << ec.message();
  EXPECT_EQ(key(dir.path() / "link" / "clip.mkv"), utf8(dir.path() / "real" / "inner" / "clip.mkv"));
  // ".." after a link leads out of the link's target, not back to where the link is.
  EXPECT_EQ(key(dir.path() / "link" / ".." / "clip.mkv"), utf8(dir.path() / "real" / "clip.mkv"));
}

TEST_F(NormalizePath, RelativePathBecomesAbsolute) {
  std::filesystem::create_directories(dir.path() / "real");
  const auto before = std::filesystem::current_path();
  // The working directory belongs to the whole process, so both keys are taken while it is
  // changed, and it is put back before anything is checked.
  std::filesystem::current_path(dir.path());
  const std::string relative = key("real/../real/./clip.mkv");
  const std::string bare = key("clip.mkv");
  std::filesystem::current_path(before);
  EXPECT_EQ(relative, utf8(dir.path() / "real" / "clip.mkv"));
  EXPECT_EQ(bare, utf8(dir.path() / "clip.mkv"));
  EXPECT_TRUE(path_from_utf8(bare).is_absolute());
}

// The probe cache's keys, formed from each folder's canonical form, are what
// resolving each file whole gives, over files taken folder after folder, a
// file through a linked folder, a link to a file, dots and a relative path.
TEST_F(NormalizePath, SourceKeysAgreeWithTheWholeResolution) {
  const auto& d = dir.path();
  const auto folder = d / path_from_utf8("Vid\xC3\xA9os");
  // dir.write takes paths relative to the temporary folder, hence folder.filename() and not the
  // whole of folder.
  for (const char* name : {"a.mkv", "b.mkv", "inner/c.mkv"}) dir.write(path_to_utf8(folder.filename() / name));
  // link tells whether the last part of the path is itself a link. A file reached through a linked
  // folder is not one, so linked/c.mkv keeps the default.
  struct Case {
    std::filesystem::path path;
    bool link = false;
  };
  std::vector<Case> cases{
      {folder / "a.mkv"}, {folder / "b.mkv"}, {folder / "inner" / "c.mkv"}, {folder / "inner" / ".." / "a.mkv"},
      {folder / "b.mkv"},
  };
  std::error_code ec;
  std::filesystem::create_directory_symlink(folder / "inner", d / "linked", ec);
  // Tried only if the folder link worked; where links cannot be made, the rows above still run.
  if (!ec) std::filesystem::create_symlink(folder / "inner" / "c.mkv", folder / "to-c.mkv", ec);
  if (!ec) {
    cases.push_back({d / "linked" / "c.mkv"});
    cases.push_back({folder / "to-c.mkv", true});
    // Goes back to the first folder after the links, to show that nothing they left in keys
    // changes the key of a plain file.
    cases.push_back({folder / "a.mkv"});
  }
  // One object serves all the rows, since what it keeps from earlier folders is what could make a
  // later key wrong.
  SourceKeys keys;
  for (const Case& c : cases) {
    const std::string path = utf8(c.path);
    std::string error;
    // Starts as the opposite of the expected answer, so the check below fails if file_identity
    // does not set it.
    bool is_link = !c.link;
    ASSERT_TRUE(file_identity(path, error, is_link).has_value()) << path << ": " << error;
    EXPECT_EQ(is_link, c.link) << path;
    // The canonical form of a folder does not tell where a link inside it leads, so key_of has to
    // be told of one: to-c.mkv must get the key of inner/c.mkv.
    EXPECT_EQ(keys.key_of(path, is_link), key(c.path)) << path;
  }

  const auto before = std::filesystem::current_path();
  // The same keys object is now used from another working directory, so relative names have to be
  // resolved against the folder that is current at the time of the call.
  std::filesystem::current_path(folder);
  std::string error;
  bool is_link = true;
  const bool found = file_identity("inner/c.mkv", error, is_link).has_value();
  const std::string relative = keys.key_of("inner/c.mkv", is_link);
  const std::string bare = keys.key_of("b.mkv", false);
  std::filesystem::current_path(before);
  EXPECT_TRUE(found) << error;
  EXPECT_FALSE(is_link);
  EXPECT_EQ(relative, utf8(folder / "inner" / "c.mkv"));
  EXPECT_EQ(bare, utf8(folder / "b.mkv"));
}

// The name has a two-byte and a four-byte UTF-8 character in it. On Windows it goes through UTF-16
// and back, where the second one takes two units, so a conversion unit by unit would spoil it.
TEST_F(NormalizePath, NonAsciiNamesSurvive) {
  const auto folder = dir.path() / path_from_utf8("Vid\xC3\xA9os \xF0\x9F\x8E\xAC");
  std::filesystem::create_directories(folder);
  EXPECT_EQ(key(folder / "." / "clip.mkv"), utf8(folder / "clip.mkv"));
}

// The drive or the server and share have to survive while dots are taken out behind them. Forward
// slashes come out as backslashes, so both ways of writing a path give one key.
TEST_F(NormalizePath, WindowsDriveAndUncPathsKeepTheirRoot) {
#ifndef _WIN32
  GTEST_SKIP() << "drive letters and \\\\server\\share exist only on Windows";
#else
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"(C:/zephrane-missing/./sub/../clip.mkv)", R"(C:\zephrane-missing\clip.mkv)"},
      {R"(\\server\share\Videos\..\clip.mkv)", R"(\\server\share\clip.mkv)"},
      {R"(//server/share/Videos/./clip.mkv)", R"(\\server\share\Videos\clip.mkv)"},
  };
  for (const auto& c : cases) EXPECT_EQ(_normalize_path(c.in), c.out) << c.in;
#endif
}

// Where letter case is ignored, VIDEOS and Videos are one folder and must give one key, so the
// spelling on disk is used. Clip.mkv does not exist and keeps the letters it was given.
TEST_F(NormalizePath, LetterCaseOfExistingFoldersComesFromTheDisk) {
  if (!file_names_ignore_case()) GTEST_SKIP() << "names differing in letter case are different files here";
  std::filesystem::create_directories(dir.path() / "Videos");
  EXPECT_EQ(key(dir.path() / "VIDEOS" / "Clip.mkv"), utf8(dir.path() / "Videos" / "Clip.mkv"));
}

// _normalize_path returns a text and no error, so what it cannot resolve comes back unchanged and
// can still serve as a key.
TEST_F(NormalizePath, TextItCannotResolveComesBackAsItWas) {
  EXPECT_EQ(_normalize_path(""), "");
  const std::string not_utf8 = "/nonexistent-zephrane/\xFF\xFE.mkv";
  EXPECT_EQ(_normalize_path(not_utf8), not_utf8);
}

// 5000 letters are more than common file systems allow in a name, so asking about the file gives
// an error other than not found. The folder part must be resolved all the same: the .. and the
// folder's own name cancel out, and the long name is kept whole behind them.
TEST_F(NormalizePath, NameTooLongForTheFileSystemIsStillAKey) {
  const std::string name(5000, 'a');
  const std::string result = key(dir.path() / ".." / dir.path().filename() / name);
  EXPECT_EQ(result, utf8(dir.path() / name));
}

}  // namespace
}  // namespace zephrane
