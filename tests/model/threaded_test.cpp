// Behaviour under two threads at once, run by the ThreadSanitizer build.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "model/history.h"
#include "model/log.h"
#include "model/progress.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace zephrane {
namespace {

using testing::read_bytes;
using testing::TempDir;

// The history test gives thread 1 a special part, so at least two are needed; the pattern below
// reads the thread number as a single digit, so at most ten.
constexpr int kThreads = 2;

// Checks that every line is whole ("t{thread} line {n}" after the stamp) and
// that each thread's lines arrive in the order they were logged.
void expect_whole_and_ordered(const std::vector<std::string>& lines, int per_thread, const char* where) {
  // The run of 40 x's closes the line, so one that was cut short or mixed with another does not
  // match.
  const std::regex whole(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} - t(\d) line (\d+) [x]{40})");
  // An ASSERT in a helper returns from the helper alone; the calling test goes on, which is why
  // each message carries "where".
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * per_thread)) << where;
  std::vector<int> next(kThreads, 0);
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << where << ": " << line;
    const int thread = std::stoi(m[1].str());
    // Guards the index into next used below.
    ASSERT_LT(thread, kThreads);
    // The two threads may interleave in any way, but within one thread the numbers must run 0, 1,
    // 2 without a gap or a repeat.
    EXPECT_EQ(std::stoi(m[2].str()), next[thread]++) << where << ": " << line;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], per_thread) << where;
}

TEST(LoggerThreaded, LinesFromTwoThreadsArriveWholeAndInOrder) {
  constexpr int kPerThread = 200;
  TempDir dir;
  const std::string path = path_to_utf8(dir.path() / "ffmpeg_encode.log");
  Logger logger([&] { return path; });
  std::mutex sink_mutex;
  std::vector<std::string> sink;
  // The lock lets the sink be called from any thread, since push_back on a shared vector is not
  // thread-safe.
  logger.set_sink([&](const std::string& line) {
    std::lock_guard lock(sink_mutex);
    sink.push_back(line);
  });

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Built by append: GCC 12 at -O3 warns falsely (-Wrestrict) on a chain of "+".
        std::string message = "t";
        message.append(std::to_string(t)).append(" line ").append(std::to_string(i)).append(" ");
        message.append(40, 'x');
        logger.log(message);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The sink and the file are read right after this, the sink without its lock, so flush has to
  // return with every logged line delivered to both.
  logger.flush();

  expect_whole_and_ordered(sink, kPerThread, "sink");
  const std::string file = read_bytes(dir.path() / "ffmpeg_encode.log");
  const std::string eol(line_ending());
  // The loop below collects lines up to each line ending and would silently drop a last line that
  // has none.
  ASSERT_TRUE(file.ends_with(eol));
  std::vector<std::string> lines;
  for (std::size_t start = 0, at; (at = file.find(eol, start)) != std::string::npos; start = at + eol.size()) {
    lines.push_back(file.substr(start, at - start));
  }
  expect_whole_and_ordered(lines, kPerThread, "file");
}

TEST(ProgressQueueThreaded, EachProducersMessagesArriveInOrder) {
  constexpr int kPerProducer = 5000;
  ProgressQueue queue;
  std::vector<std::thread> producers;
  for (int p = 0; p < kThreads; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        // The text carries the producer and its running number, as in "1:4999", and i % 101 keeps
        // the percentage within 0 to 100.
        queue.push(OverallProgressMsg{i % 101, std::to_string(p) + ":" + std::to_string(i)});
      }
    });
  }
  std::vector<int> next(kThreads, 0);
  int received = 0;
  // The consumer starts while the producers are still pushing, so an empty queue means "not yet"
  // and it yields and tries again. It stops by count, at 2 * 5000 messages.
  while (received < kThreads * kPerProducer) {
    auto message = queue.pop();
    if (!message) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<OverallProgressMsg>(*message));
    const auto& overall = std::get<OverallProgressMsg>(*message);
    const int producer = std::stoi(overall.text.substr(0, overall.text.find(':')));
    const int index = std::stoi(overall.text.substr(overall.text.find(':') + 1));
    ASSERT_EQ(index, next[producer]) << overall.text;
    EXPECT_EQ(overall.progress, index % 101);
    ++next[producer];
    ++received;
  }
  for (auto& producer : producers) producer.join();
  EXPECT_EQ(queue.size(), 0u);
}

TEST(HistoryThreaded, RecordsAndClearsFromTwoThreadsKeepTheFileWhole) {
  constexpr int kPerThread = 25;
  TempDir dir;
  const auto file = dir.path() / "conversion_history.json";
  ConversionHistory history(file);
  const HistoryValues values{.codec = "libx265", .cq = 28, .preset = "medium", .audio_codec = "copy"};

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string key = "/v/t" + std::to_string(t) + "-" + std::to_string(i) + ".mkv";
        // A returned value is an error text, so a true condition counts as a failure. The count is
        // atomic because both threads add to it.
        if (history.record_and_save(key, values, "/v/clip.mp4", std::chrono::system_clock::now())) ++failures;
        // The clear button may be pressed while the worker records.
        if (t == 1 && i == kPerThread / 2 && history.clear_and_save()) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);

  // A second object reads the file afresh, so the checks below see what was saved and not what the
  // first one holds in memory.
  ConversionHistory reloaded(file);
  ASSERT_EQ(reloaded.load(), std::nullopt);
  EXPECT_EQ(reloaded.entries(), history.entries()) << "the last save wrote the whole map";
  // Thread 1 clears right after recording its entry 12 (25 / 2), so its entries 13 to 24 must
  // survive and its entry 0 must be gone, however the threads interleave.
  EXPECT_TRUE(reloaded.matches("/v/t1-" + std::to_string(kPerThread - 1) + ".mkv", values, "/v/clip.mp4"));
  EXPECT_TRUE(reloaded.matches("/v/t1-" + std::to_string(kPerThread / 2 + 1) + ".mkv", values, "/v/clip.mp4"));
  EXPECT_FALSE(reloaded.matches("/v/t1-0.mkv", values, "/v/clip.mp4")) << "recorded before the clear";
  // Thread 1 alone leaves 12 entries, which meets this bound of 11; how many thread 0 adds depends
  // on timing.
  EXPECT_GE(reloaded.size(), static_cast<std::size_t>(kPerThread / 2 - 1));
  std::size_t temporary = 0;
  // Adds 1 for each name other than the history file, so a leftover temporary file makes the sum
  // nonzero.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) temporary += entry.path() != file;
  EXPECT_EQ(temporary, 0u);
}

}  // namespace
}  // namespace zephrane
