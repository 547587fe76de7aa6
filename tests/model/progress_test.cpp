/*
 * Checks which field values make a progress message malformed and that the queue hands messages
 * back in the order they were pushed. The messages are alternatives of one variant, so the queue
 * test mixes three kinds in a single queue, asks which kind came out and only then reads its
 * fields.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/progress.h"

namespace zephrane {
namespace {

TEST(ProgressMessage, MalformedWhenFieldsDoNotFitTheKind) {
  // NaN compares false with any bound, so a test for "eta < 0" alone would let it through; NaN and
  // infinity therefore have rows of their own. Percentages are tried at both edges: 0 and 100
  // pass, -1 and 101 do not.
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    ProgressMessage message;
    bool malformed;
  } cases[] = {
      {"file 0", FileProgressMsg{0, "", 0.0}, false},
      {"file 100", FileProgressMsg{100, "clip.mp4", 3600.5}, false},
      {"file -1", FileProgressMsg{-1, "clip.mp4", 0.0}, true},
      {"file 101", FileProgressMsg{101, "clip.mp4", 0.0}, true},
      {"file eta negative", FileProgressMsg{50, "clip.mp4", -0.1}, true},
      {"file eta NaN", FileProgressMsg{50, "clip.mp4", std::nan("")}, true},
      {"file eta infinite", FileProgressMsg{50, "clip.mp4", kInf}, true},
      {"overall 0", OverallProgressMsg{0, "Overall: 0/3 files"}, false},
      {"overall 100", OverallProgressMsg{100, ""}, false},
      {"overall -1", OverallProgressMsg{-1, ""}, true},
      {"overall 101", OverallProgressMsg{101, ""}, true},
      {"file tree", FileTreeMsg{}, false},
      {"stats", StatsMsg{}, false},
      {"unknown kind", UnknownMsg{"colour"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_malformed(c.message), c.malformed) << c.name;
}

TEST(ProgressQueue, FirstInFirstOut) {
  ProgressQueue queue;
  // An empty queue answers at once with nullopt instead of waiting for a message.
  EXPECT_EQ(queue.pop(), std::nullopt);
  queue.push(FileProgressMsg{10, "a.mp4", 1.0});
  queue.push(FileTreeMsg{});
  queue.push(OverallProgressMsg{50, "half"});
  EXPECT_EQ(queue.size(), 3u);
  auto first = queue.pop();
  // ASSERT stops here on a wrong kind, before std::get would throw.
  ASSERT_TRUE(first && std::holds_alternative<FileProgressMsg>(*first));
  EXPECT_EQ(std::get<FileProgressMsg>(*first).file_name, "a.mp4");
  auto second = queue.pop();
  ASSERT_TRUE(second && std::holds_alternative<FileTreeMsg>(*second));
  auto third = queue.pop();
  ASSERT_TRUE(third && std::holds_alternative<OverallProgressMsg>(*third));
  EXPECT_EQ(std::get<OverallProgressMsg>(*third).text, "half");
  EXPECT_EQ(queue.pop(), std::nullopt);
  EXPECT_EQ(queue.size(), 0u);
}

}  // namespace
}  // namespace zephrane
