// The lock that tells a file being worked on from one left behind: held on
// the open file, past its data, by one open of it at a time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/work_lock.h"
#include "support/temp_dir.h"

namespace zephrane {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::TempDir;

WorkLockProbe probe(const fs::path& path) {
  std::string error;
  const WorkLockProbe result = probe_work_lock(path, error);
  EXPECT_TRUE(result != WorkLockProbe::Unknown) << error;
  return result;
}

// One open of the file holds it at a time, in one process as between two;
// a look does not take it from the holder; once let go, it is free.
TEST(WorkLock, OneHolderAtATimeUntilItLetsGo) {
  TempDir dir;
  const fs::path path = dir.write("clip.tmp.mkv", "");
  EXPECT_EQ(probe(path), WorkLockProbe::Free);
  auto first = std::make_unique<WorkLock>(path);
  ASSERT_EQ(first->state(), WorkLock::State::Held) << first->error();
  EXPECT_EQ(probe(path), WorkLockProbe::Held);
  EXPECT_EQ(probe(path), WorkLockProbe::Held) << "a look takes nothing from the holder";
  {
    WorkLock second(path);
    EXPECT_EQ(second.state(), WorkLock::State::Busy) << second.error();
  }
  EXPECT_EQ(probe(path), WorkLockProbe::Held) << "a refused lock takes nothing from the holder";
  first->release();
  EXPECT_EQ(first->state(), WorkLock::State::Failed);
  EXPECT_EQ(probe(path), WorkLockProbe::Free);
  WorkLock after(path);
  EXPECT_EQ(after.state(), WorkLock::State::Held) << after.error();
}

// The holder's file is written by another program (ffmpeg), closed flushed
// and dated by this one, renamed: none of it loses or hinders the lock.
TEST(WorkLock, TheFileStaysUsableAndTheLockFollowsItsRenames) {
  TempDir dir;
  const fs::path path = dir.write("clip.tmp.mkv", "");
  WorkLock lock(path);
  ASSERT_EQ(lock.state(), WorkLock::State::Held) << lock.error();
  {
    std::ofstream writer(path, std::ios::binary | std::ios::trunc);
    writer << std::string(100000, 'v');
    ASSERT_TRUE(writer.good());
  }
  EXPECT_EQ(read_bytes(path).size(), 100000u);
  EXPECT_EQ(flush_file(path), std::nullopt);
  EXPECT_EQ(copy_file_times(dir.write("source.mp4", "s"), path), std::nullopt);
  EXPECT_EQ(probe(path), WorkLockProbe::Held) << "closing another open of the file keeps the lock";
  const fs::path renamed = dir.path() / "clip.mkv";
  ASSERT_EQ(rename_no_replace(path, renamed), std::nullopt);
  EXPECT_EQ(probe(path), WorkLockProbe::Missing);
  EXPECT_EQ(probe(renamed), WorkLockProbe::Held);
  lock.release();
  EXPECT_EQ(probe(renamed), WorkLockProbe::Free);
  EXPECT_EQ(remove_file(renamed), std::nullopt);
}

TEST(WorkLock, AFileThatCannotBeOpenedFailsWithTheReason) {
  TempDir dir;
  WorkLock lock(dir.path() / "missing.tmp.mkv");
  EXPECT_EQ(lock.state(), WorkLock::State::Failed);
  EXPECT_FALSE(lock.error().empty());
  EXPECT_EQ(probe(dir.path() / "missing.tmp.mkv"), WorkLockProbe::Missing);
}

}  // namespace
}  // namespace zephrane
