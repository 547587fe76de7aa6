/*
 * Checks that ProbeCache returns a codec only while the path and the file's identity are those it
 * was remembered with, also after a save and a load. The tests use real files, because identities
 * are read from the disk and a writing save drops entries whose file is gone. A second ProbeCache
 * on the same file plays the next run of the program. Damage is handled at two levels: an unusable
 * file is set aside whole, while a broken entry is skipped alone.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "model/probe_cache.h"
#include "platform/file_identity.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace zephrane {
namespace {

using testing::read_bytes;
using testing::TempDir;

class ProbeCacheTest : public ::testing::Test {
 protected:
  // Must stay declared before file, whose initializer uses it: members are initialized in the
  // order of declaration.
  TempDir dir;
  std::filesystem::path file = dir.path() / "probe_cache.json";

  // A video on the disk and its identity now.
  std::pair<std::string, FileIdentity> video(const std::string& name, const std::string& bytes = "video") {
    const std::filesystem::path path = dir.write(name, bytes);
    std::string error;
    const std::optional<FileIdentity> identity = file_identity(path, error);
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. On failure
    // the test goes on with a default identity.
    EXPECT_TRUE(identity) << error;
    return {path_to_utf8(path), identity.value_or(FileIdentity{})};
  }
};

TEST_F(ProbeCacheTest, AnswersOnlyForTheFileAsItWasAcrossASaveAndALoad) {
  const auto [key, identity] = video("a.mkv");
  {
    // The block ends this cache before the next one loads, so the answer below can only come from
    // the file.
    ProbeCache cache(file);
    EXPECT_EQ(cache.load(), std::nullopt);  // no file yet: empty, no complaint
    EXPECT_EQ(cache.codec(key, identity), std::nullopt);
    cache.remember_codec(key, identity, "hevc");
    EXPECT_EQ(cache.save(), std::nullopt);
  }
  ProbeCache cache(file);
  EXPECT_EQ(cache.load(), std::nullopt);
  EXPECT_EQ(cache.codec(key, identity), std::optional<std::string>("hevc"));
  // The identity is right but the path is not: a match on identity alone gives no answer.
  EXPECT_EQ(cache.codec(key + "x", identity), std::nullopt);

  // Any part of the identity that differs is another file, or this one
  // written to since.
  const auto changed = [&](auto change) {
    // Works on a copy, so each check differs from the stored identity in a single field, and by
    // just 1: the comparison must be exact.
    FileIdentity other = identity;
    change(other);
    return cache.codec(key, other);
  };
  EXPECT_EQ(changed([](FileIdentity& i) { i.size += 1; }), std::nullopt);
  EXPECT_EQ(changed([](FileIdentity& i) { i.modified += 1; }), std::nullopt);
  EXPECT_EQ(changed([](FileIdentity& i) { i.device += 1; }), std::nullopt);
  EXPECT_EQ(changed([](FileIdentity& i) { i.file_id += 1; }), std::nullopt);
}

// The entries of files that are gone go whenever the file is written; a
// save with nothing new writes nothing and looks at no file.
TEST_F(ProbeCacheTest, AWriteDropsTheFilesThatAreGoneAndNothingIsWrittenWhenNothingChanged) {
  const auto [kept, kept_identity] = video("kept.mkv");
  const auto [gone, gone_identity] = video("gone.mkv");
  const auto [added, added_identity] = video("added.mkv");
  ProbeCache cache(file);
  cache.remember_codec(kept, kept_identity, "hevc");
  cache.remember_codec(gone, gone_identity, "h264");
  ASSERT_EQ(cache.save(), std::nullopt);
  std::filesystem::remove(path_from_utf8(gone));
  // Nothing was remembered since the last save, so the missing file goes unnoticed and both
  // entries stay.
  ASSERT_EQ(cache.save(), std::nullopt);
  EXPECT_EQ(cache.size(), 2u);
  cache.remember_codec(added, added_identity, "vp9");
  ASSERT_EQ(cache.save(), std::nullopt);
  // The new entry made three; this save had something to write, so it dropped the missing file and
  // left two.
  EXPECT_EQ(cache.size(), 2u);

  ProbeCache reloaded(file);
  ASSERT_EQ(reloaded.load(), std::nullopt);
  EXPECT_EQ(reloaded.size(), 2u);
  EXPECT_EQ(reloaded.codec(kept, kept_identity), std::optional<std::string>("hevc"));
  EXPECT_EQ(reloaded.codec(added, added_identity), std::optional<std::string>("vp9"));
  EXPECT_EQ(reloaded.codec(gone, gone_identity), std::nullopt);

  // The same answer again changes nothing: no write.
  std::filesystem::remove(file);
  // The cache file was just deleted, so any write would bring it back. Remembering the same codec
  // for the same identity must not count as a change.
  reloaded.remember_codec(kept, kept_identity, "hevc");
  EXPECT_EQ(reloaded.save(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// A cache that cannot be used costs only the probes it would have saved:
// never an error, never a batch refused.
TEST_F(ProbeCacheTest, AFileThatIsNoCacheIsSetAsideAndBuiltAnew) {
  const auto [key, identity] = video("a.mkv");
  // In turn: text that does not parse, a document that is no object, an object without entries,
  // and entries that are deeply nested arrays.
  const char* const texts[] = {"{not json", "[1, 2]", "{\"version\": 1}", "{\"entries\": [[[[[[[[[[[]]]]]]]]]]]}"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    dir.write("probe_cache.json", text);
    ProbeCache cache(file);
    const std::optional<std::string> note = cache.load();
    // The returned text is a note on what was done, not a refusal: the cache is empty and usable
    // afterwards.
    ASSERT_TRUE(note);
    EXPECT_NE(note->find("set aside as probe_cache.json.bad"), std::string::npos) << *note;
    // The rounds share one folder, so from the second on a .bad file already exists and must give
    // way to the newer one.
    EXPECT_EQ(read_bytes(dir.path() / "probe_cache.json.bad"), text);
    EXPECT_EQ(cache.size(), 0u);
    cache.remember_codec(key, identity, "hevc");
    ASSERT_EQ(cache.save(), std::nullopt);
    ProbeCache rebuilt(file);
    EXPECT_EQ(rebuilt.load(), std::nullopt);
    EXPECT_EQ(rebuilt.codec(key, identity), std::optional<std::string>("hevc"));
  }
}

TEST_F(ProbeCacheTest, EntriesThatAreNotWholeAreLeftOutOneByOne) {
  const auto [key, identity] = video("a.mkv");
  // Written by hand instead of through save, which pins the format in the file: identity parts as
  // numbers, the codec as text.
  const nlohmann::json whole = {{"size", identity.size},
                                {"modified", identity.modified},
                                {"device", identity.device},
                                {"file_id", identity.file_id},
                                {"codec", "hevc"}};
  nlohmann::json no_codec = whole;
  no_codec.erase("codec");
  nlohmann::json text_size = whole;
  // The digits are right but the type is not; such a value must be refused, not converted.
  text_size["size"] = std::to_string(identity.size);
  // The library turns a braced list into an object when its elements are pairs that start with a
  // string, so the paths become keys here.
  const nlohmann::json doc = {
      {"version", 1},
      {"entries", {{key, whole}, {"/no/codec.mkv", no_codec}, {"/text/size.mkv", text_size}, {"/a/number.mkv", 7}}}};
  dir.write("probe_cache.json", doc.dump());
  ProbeCache cache(file);
  // Broken entries bring no note, unlike a broken file: of the four, three are dropped silently
  // and the whole one still answers.
  EXPECT_EQ(cache.load(), std::nullopt);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.codec(key, identity), std::optional<std::string>("hevc"));
}

}  // namespace
}  // namespace zephrane
