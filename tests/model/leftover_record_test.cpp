#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "model/leftover_record.h"
#include "platform/file_identity.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace zephrane {
namespace {

using testing::TempDir;

LeftoverEntry entry(const std::string& path, LeftoverEntry::State state, FileIdentity identity,
                    const std::string& source = "") {
  return {path, state, identity, source};
}

// What a big disk and a Windows file index give: numbers beyond 32 bits.
const FileIdentity kIdentity{.size = 5'000'000'000ULL,
                             .modified = 1'700'000'000'123'456'789LL,
                             .device = 0xFFFF'FFFF'FFFF'FFF0ULL,
                             .file_id = 0x8000'0000'0000'0001ULL};

// Every change is in the file at once, and a new object reads it back whole:
// the record outlives a crash of the program that wrote it.
TEST(LeftoverRecord, EachChangeIsSavedAndReadBack) {
  TempDir dir;
  const auto file = dir.path() / "leftover_outputs.json";
  LeftoverRecord record(file);
  ASSERT_EQ(record.load(), std::nullopt);  // no file: empty
  EXPECT_TRUE(record.entries().empty());

  const std::string a = "/videos/cl\xC3\xADp.tmp.mkv";
  ASSERT_EQ(record.put(entry(a, LeftoverEntry::State::Writing, kIdentity)), std::nullopt);
  ASSERT_EQ(record.put(entry("/videos/b.tmp.mkv", LeftoverEntry::State::Kept, FileIdentity{1, 2, 3, 4})), std::nullopt);
  FileIdentity grown = kIdentity;
  grown.size += 1;
  ASSERT_EQ(record.put(entry(a, LeftoverEntry::State::Kept, grown)), std::nullopt);  // replaces, keeps its place
  const std::string larger_source = "/videos/d\xC3\xA9j\xC3\xA0.mp4";
  ASSERT_EQ(record.put(entry("/videos/d\xC3\xA9j\xC3\xA0.mkv", LeftoverEntry::State::Larger, kIdentity, larger_source)),
            std::nullopt);

  LeftoverRecord reread(file);
  ASSERT_EQ(reread.load(), std::nullopt);
  const std::vector<LeftoverEntry> entries = reread.entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].path, a);
  EXPECT_EQ(entries[0].state, LeftoverEntry::State::Kept);
  EXPECT_EQ(entries[0].identity, grown);
  EXPECT_EQ(entries[1].path, "/videos/b.tmp.mkv");
  EXPECT_EQ(entries[1].identity, (FileIdentity{1, 2, 3, 4}));
  EXPECT_EQ(entries[1].source, "");
  EXPECT_EQ(entries[2].state, LeftoverEntry::State::Larger);
  EXPECT_EQ(entries[2].identity, kIdentity);
  EXPECT_EQ(entries[2].source, larger_source);

  ASSERT_EQ(reread.remove(a), std::nullopt);
  EXPECT_EQ(reread.find(a), std::nullopt);
  ASSERT_TRUE(reread.find("/videos/b.tmp.mkv").has_value());
  LeftoverRecord third(file);
  ASSERT_EQ(third.load(), std::nullopt);
  ASSERT_EQ(third.entries().size(), 2u);
  EXPECT_EQ(third.entries()[0].path, "/videos/b.tmp.mkv");
}

// A file that is not what the program writes names no file as the
// program's: nothing it holds is ever removed on its word.
TEST(LeftoverRecord, WhatItCannotReadNamesNoFile) {
  const struct {
    const char* name;
    const char* text;
    bool error;
  } cases[] = {
      {"NotJson", "not json", true},
      {"NotAnObject", "[1, 2]", true},
      {"TooDeep", "{\"outputs\": [[[[[[[[[[]]]]]]]]]]}", true},
      {"NoOutputs", "{\"version\": 1}", false},
      {"EntryWithoutIdentity", "{\"outputs\": [{\"path\": \"/a.tmp.mkv\", \"state\": \"writing\"}]}", false},
      {"UnknownState",
       "{\"outputs\": [{\"path\": \"/a.tmp.mkv\", \"state\": \"done\", \"device\": 1, \"file_id\": 2, \"size\": 0, "
       "\"modified\": 0}]}",
       false},
      {"IdentityAsText",
       "{\"outputs\": [{\"path\": \"/a.tmp.mkv\", \"state\": \"writing\", \"device\": \"1\", \"file_id\": 2, "
       "\"size\": 0, \"modified\": 0}]}",
       false},
      {"SourceAsNumber",
       "{\"outputs\": [{\"path\": \"/a.mkv\", \"state\": \"larger\", \"device\": 1, \"file_id\": 2, "
       "\"size\": 0, \"modified\": 0, \"source\": 5}]}",
       false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto file = dir.path() / "leftover_outputs.json";
    std::ofstream(file, std::ios::binary) << c.text;
    LeftoverRecord record(file);
    EXPECT_EQ(record.load().has_value(), c.error) << c.name;
    EXPECT_TRUE(record.entries().empty()) << c.name;
  }
}

// A file being written keeps its identity and grows; a kept copy must be
// exactly as it was kept. Another file (a new inode, another disk) is never
// the program's.
TEST(StillMatches, ComparesWhatEachStateCanKnow) {
  const FileIdentity recorded{.size = 0, .modified = 1000, .device = 7, .file_id = 42};
  const struct {
    const char* name;
    LeftoverEntry::State state;
    FileIdentity now;
    bool matches;
  } cases[] = {
      {"WritingAsMade", LeftoverEntry::State::Writing, {0, 1000, 7, 42}, true},
      {"WritingGrown", LeftoverEntry::State::Writing, {4096, 2000, 7, 42}, true},
      {"WritingOlderThanItsMaking", LeftoverEntry::State::Writing, {4096, 999, 7, 42}, false},
      {"WritingOtherInode", LeftoverEntry::State::Writing, {0, 1000, 7, 43}, false},
      {"WritingOtherDisk", LeftoverEntry::State::Writing, {0, 1000, 8, 42}, false},
      {"KeptAsKept", LeftoverEntry::State::Kept, {0, 1000, 7, 42}, true},
      {"KeptChangedSize", LeftoverEntry::State::Kept, {1, 1000, 7, 42}, false},
      {"KeptTouched", LeftoverEntry::State::Kept, {0, 1001, 7, 42}, false},
      {"KeptOtherInode", LeftoverEntry::State::Kept, {0, 1000, 7, 43}, false},
      {"LargerAsMade", LeftoverEntry::State::Larger, {0, 1000, 7, 42}, true},
      {"LargerTouched", LeftoverEntry::State::Larger, {0, 1001, 7, 42}, false},
      {"LargerChangedSize", LeftoverEntry::State::Larger, {1, 1000, 7, 42}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(still_matches(entry("/a.tmp.mkv", c.state, recorded), c.now), c.matches) << c.name;
  }
}

}  // namespace
}  // namespace zephrane
