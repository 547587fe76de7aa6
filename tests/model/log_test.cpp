/*
 * Runs a Logger against real files in a temporary folder and checks the stamp, the copy given to
 * the sink and the moment lines reach the disk. The logger takes a callable that returns the path,
 * so a test can move or break the log by what that callable answers. A line goes to the sink
 * without a line ending and to the file with line_ending() added. Most tests call flush before
 * reading the file, since lines may still be held in memory; the burst test leaves it out on
 * purpose.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/log.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace zephrane {
namespace {

using testing::read_bytes;
using testing::TempDir;

// The message is captured as group 1. It is matched with [\s\S] because a dot stops at line
// breaks, and a logged message may contain them.
const std::regex kStamped(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} - ([\s\S]*))");

// A closing eol adds no empty piece, so "a\nb\n" gives two lines and an empty text gives none;
// that lets the tests compare the size with the number of messages logged. An unfinished last line
// is still returned. The eol must not be empty, or the search would never move forward.
std::vector<std::string> split(const std::string& text, std::string_view eol) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(eol, start)) != std::string::npos; start = at + eol.size()) {
    out.push_back(text.substr(start, at - start));
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

TEST(Logger, FormatsLocalDateAndTime) {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  // Months count from 0 in std::tm, so 4 is May, printed as 05.
  tm.tm_mon = 4;
  tm.tm_mday = 1;
  tm.tm_hour = 14;
  tm.tm_min = 3;
  tm.tm_sec = 7;
  // With -1, mktime works out daylight saving itself, so the hour stays 14 in whatever zone the
  // test runs.
  tm.tm_isdst = -1;
  // The 999 milliseconds show that the stamp is cut, not rounded: 14:03:07.999 must still print as
  // 14:03:07.
  const auto when = std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(999);
  EXPECT_EQ(Logger::format_line(when, "Found 12 video files."), "2024-05-01 14:03:07 - Found 12 video files.");
  EXPECT_EQ(Logger::format_line(when, ""), "2024-05-01 14:03:07 - ");
}

TEST(Logger, AppendsOneStampedLinePerMessageAndHandsItToTheSink) {
  TempDir dir;
  const std::string path = path_to_utf8(dir.path() / path_from_utf8("journal \xC3\xA9.log"));
  // The log already holds a line, so a logger that emptied the file on opening would fail the
  // comparison at the end.
  dir.write("journal \xC3\xA9.log", "earlier line" + std::string(line_ending()));
  Logger logger([&] { return path; });
  std::vector<std::string> sink;
  logger.set_sink([&](const std::string& line) { sink.push_back(line); });

  // Mixed line breaks inside a message must come through unchanged. It still counts as one
  // message: one stamp, one call of the sink.
  const std::string multi = "first\nsecond\r\nthird";
  logger.log("Scan started");
  logger.log(multi);
  logger.log("caf\xC3\xA9 \xF0\x9F\x8E\xAC");
  logger.flush();

  ASSERT_EQ(sink.size(), 3u);
  const std::string messages[] = {"Scan started", multi, "caf\xC3\xA9 \xF0\x9F\x8E\xAC"};
  std::string expected_file = "earlier line" + std::string(line_ending());
  for (std::size_t i = 0; i < 3; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(sink[i], m, kStamped)) << sink[i];
    EXPECT_EQ(m[1].str(), messages[i]);
    // The expected file is built from the lines the sink received, so both copies must carry the
    // same stamp even if the clock moves on to the next second during the test.
    expected_file += sink[i] + std::string(line_ending());
  }
  EXPECT_EQ(read_bytes(path_from_utf8(path)), expected_file)
      << "messages are written as they are, with one line ending added";
}

TEST(Logger, WorksWithoutASink) {
  TempDir dir;
  const std::string path = path_to_utf8(dir.path() / "a.log");
  Logger logger([&] { return path; });
  logger.log("one");
  logger.set_sink([](const std::string&) {});
  // An empty sink set after a real one must bring back the state without a sink: "two" still has
  // to reach the file.
  logger.set_sink({});
  logger.log("two");
  logger.flush();
  const auto lines = split(read_bytes(dir.path() / "a.log"), line_ending());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(" - one"));
  EXPECT_TRUE(lines[1].ends_with(" - two"));
}

TEST(Logger, UnwritableFileCostsOnlyTheFileCopy) {
  TempDir dir;
  const auto blocker = dir.write("file_not_folder", "x");
  // Three ways to fail: the parent folder is missing, the parent is a regular file, and the path
  // itself is a folder.
  const std::string paths[] = {
      path_to_utf8(dir.path() / "missing" / "ffmpeg_encode.log"),
      path_to_utf8(blocker / "ffmpeg_encode.log"),
      path_to_utf8(dir.path()),  // a folder
  };
  for (const auto& path : paths) {
    Logger logger([&] { return path; });
    std::vector<std::string> sink;
    logger.set_sink([&](const std::string& line) { sink.push_back(line); });
    ::testing::internal::CaptureStdout();
    logger.log("one");
    logger.log("two");
    logger.log("three");
    // Flushing before the capture ends makes sure that failures of lines still held are printed
    // into it.
    logger.flush();
    const std::string out = ::testing::internal::GetCapturedStdout();

    ASSERT_EQ(sink.size(), 3u) << path;
    EXPECT_TRUE(sink[2].ends_with(" - three"));
    const auto lines = split(out, "\n");
    // Three messages give three reports: a failure is told again for each lost line, and each
    // report needs a reason that fits on one line.
    ASSERT_EQ(lines.size(), 3u) << out;
    for (const auto& line : lines) {
      EXPECT_TRUE(std::regex_match(line, std::regex("Failed to write to log file: [^\r\n]+"))) << line;
    }
  }
  EXPECT_EQ(read_bytes(blocker), "x");
  // The logger must not create a missing folder to make room for its log.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST(Logger, ChangedPathSendsFollowingLinesToTheNewFile) {
  TempDir dir;
  std::string path = path_to_utf8(dir.path() / "old.log");
  Logger logger([&] { return path; });
  logger.log("before");
  // The callable captures path by reference, so this assignment alone redirects the logger. No
  // flush comes first, yet "before" must end up in the old file.
  path = path_to_utf8(dir.path() / "new.log");
  logger.log("after 1");
  logger.log("after 2");
  logger.flush();

  const auto old_lines = split(read_bytes(dir.path() / "old.log"), line_ending());
  const auto new_lines = split(read_bytes(dir.path() / "new.log"), line_ending());
  ASSERT_EQ(old_lines.size(), 1u);
  EXPECT_TRUE(old_lines[0].ends_with(" - before"));
  ASSERT_EQ(new_lines.size(), 2u);
  EXPECT_TRUE(new_lines[0].ends_with(" - after 1"));
  EXPECT_TRUE(new_lines[1].ends_with(" - after 2"));
}

// The file stays open between lines, yet others may add to it or delete it
// meanwhile: their lines stay in order, and a deleted log is made again by
// the next line rather than written into a file that no longer has a name.
TEST(Logger, SharesItsFileAndMakesItAgainWhenDeleted) {
  TempDir dir;
  const std::filesystem::path file = dir.path() / "a.log";
  Logger logger([&] { return path_to_utf8(file); });
  logger.log("one");
  {
    // There is no flush before this write, so "one" must already be in the file for the order
    // below to hold. Binary mode keeps line_ending() from being translated.
    std::ofstream other(file, std::ios::binary | std::ios::app);
    other << "from elsewhere" << line_ending();
  }
  logger.log("two");
  logger.flush();
  auto lines = split(read_bytes(file), line_ending());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with(" - one"));
  EXPECT_EQ(lines[1], "from elsewhere");
  EXPECT_TRUE(lines[2].ends_with(" - two"));

  std::filesystem::remove(file);
  logger.log("three");
  logger.flush();
  lines = split(read_bytes(file), line_ending());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" - three"));
}

// Lines logged in a burst are held back and written together: by the log's
// own thread soon after, by flush at once, and by the logger as it goes.
TEST(Logger, LinesOfABurstReachTheFileUnasked) {
  TempDir dir;
  const std::filesystem::path file = dir.path() / "a.log";
  const auto logged = [&] { return split(read_bytes(file), line_ending()); };
  {
    Logger logger([&] { return path_to_utf8(file); });
    for (const char* message : {"one", "two", "three"}) logger.log(message);
    // The loop polls without flush, which would hide whether the lines arrive by themselves. The
    // deadline turns lines that never come into a failed check instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (logged().size() < 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(Logger::kGather);
    }
    const auto lines = logged();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].ends_with(" - one"));
    EXPECT_TRUE(lines[2].ends_with(" - three"));

    // These two are neither flushed nor waited for: the logger is destroyed at the end of the
    // block, and by then both must be in the file.
    logger.log("four");
    logger.log("five");
  }
  const auto lines = logged();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(lines[3].ends_with(" - four"));
  EXPECT_TRUE(lines[4].ends_with(" - five"));
}

TEST(ConsoleLine, PrintsOneLine) {
  ::testing::internal::CaptureStdout();
  console_line("Failed to load settings: oops");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed to load settings: oops\n");
}

}  // namespace
}  // namespace zephrane
