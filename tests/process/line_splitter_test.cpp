/*
 * Pins down how bytes arriving in arbitrary chunks become lines of valid UTF-8, first through
 * LineSplitter alone, then through PipeLines on top of a read callback. Splitter cases go through
 * split(), which feeds the chunks in order and then finishes; pipe cases go through scripted(),
 * which stands in for the operating system's pipe. Many inputs cut a CRLF or a multi-byte
 * character in two, because the result must not depend on where a read happens to end.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "process/line_splitter.h"
#include "process/pipe_lines.h"

namespace zephrane {
namespace {

const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD

std::vector<std::string> split(const std::vector<std::string>& chunks) {
  LineSplitter splitter;
  std::deque<std::string> lines;
  for (const auto& chunk : chunks) splitter.feed(chunk, lines);
  // Must follow the last feed: "last" in "one\nlast" has no ending, and feed cannot hand it over
  // while another chunk might continue it.
  splitter.finish(lines);
  return {lines.begin(), lines.end()};
}

// The replacement counts follow how far a sequence could still be valid. E2 82 is the start of a
// real character, so the pair becomes one U+FFFD; A0 can never follow ED, so ED A0 80 becomes
// three.
TEST(LineSplitter, ChunksToLines) {
  const struct {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  } cases[] = {
      {"LF", {"a\nb\n"}, {"a", "b"}},
      {"CRLF", {"a\r\nb\r\n"}, {"a", "b"}},
      {"lone CR", {"frame=1\rframe=2\r"}, {"frame=1", "frame=2"}},
      {"CRLF split across feeds is one ending", {"a\r", "\nb\n"}, {"a", "b"}},
      {"an empty feed between CR and LF", {"a\r", "", "\nb"}, {"a", "b"}},
      {"CR, CR, LF in three feeds", {"\r", "\r", "\n"}, {"", ""}},
      {"CR CR LF is two endings", {"a\r\r\nb"}, {"a", "", "b"}},
      {"LF CR is two endings", {"a\n\rb"}, {"a", "", "b"}},
      {"partial line completed by the next feed", {"par", "tial\n"}, {"partial"}},
      {"last line without ending", {"one\nlast"}, {"one", "last"}},
      {"nothing after the last ending adds no line", {"a\n"}, {"a"}},
      {"trailing CR adds no line", {"a\r"}, {"a"}},
      {"empty lines kept", {"\n\n"}, {"", ""}},
      {"no input", {""}, {}},
      {"invalid byte replaced", {"x\xFFy\n"}, {"x" + kBad + "y"}},
      {"multi-byte split across feeds", {"caf\xC3", "\xA9\n"}, {"caf\xC3\xA9"}},
      {"truncated sequence is one replacement", {"\xE2\x82\n"}, {kBad}},
      {"truncated sequence at the very end", {"ok\xE2\x82"}, {"ok" + kBad}},
      {"surrogate half: one per byte", {"\xED\xA0\x80\n"}, {kBad + kBad + kBad}},
      {"overlong slash", {"\xC0\xAF\n"}, {kBad + kBad}},
      {"beyond U+10FFFF", {"\xF4\x90\x80\x80\n"}, {kBad + kBad + kBad + kBad}},
      {"four-byte character kept", {"\xF0\x9F\x98\x80\n"}, {"\xF0\x9F\x98\x80"}},
      {"lone continuation byte", {"\x80z"}, {kBad + "z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.chunks), c.lines) << c.what;
}

TEST(LineSplitter, ByteByByteGivesTheSameLines) {
  // The literal is broken before "e" because a hex escape takes in every hex digit after it, so
  // \x9F and e would otherwise merge.
  const std::string text = "out_time_us=1\r\nGr\xC3\xBC\xC3\x9F" "e\rbad\xFF\r\n\r\nend";
  std::vector<std::string> bytes;
  for (char c : text) bytes.emplace_back(1, c);
  EXPECT_EQ(split(bytes), split({text}));
  // Comparing the two splits alone would pass if both were wrong in the same way, so the lines are
  // also spelled out.
  EXPECT_EQ(split({text}), (std::vector<std::string>{"out_time_us=1", "Gr\xC3\xBC\xC3\x9F" "e", "bad" + kBad, "",
                                                     "end"}));
}

TEST(SanitizeUtf8, ValidTextUnchangedAndNothingFails) {
  const std::string valid = "plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";
  EXPECT_EQ(sanitize_utf8(valid), valid);
  // The length is given because a string built from the bare literal would stop at the NUL and be
  // empty.
  EXPECT_EQ(sanitize_utf8(std::string("\0a", 2)), std::string("\0a", 2));
  EXPECT_EQ(sanitize_utf8("\xFF\xFE"), kBad + kBad);
}

// A pipe that hands out scripted chunks, then its end.
PipeLines scripted(std::vector<std::string> chunks) {
  // The list and the position outlive this function inside the callback, and copies of the
  // callback share one position.
  auto state = std::make_shared<std::pair<std::vector<std::string>, std::size_t>>(std::move(chunks), 0);
  return PipeLines([state](char* buffer, std::size_t size) -> std::size_t {
    auto& [list, next] = *state;
    // The position stays put here, so every later read reports the end again. An empty chunk would
    // also return 0 and look like the end.
    if (next == list.size()) return 0;
    const std::string chunk = list[next++];
    EXPECT_LE(chunk.size(), size);
    chunk.copy(buffer, chunk.size());
    return chunk.size();
  });
}

TEST(PipeLines, ReadsLinesThenTheEnd) {
  auto pipe = scripted({"a\r", "\nb", "\rc"});
  std::string line;
  std::vector<std::string> lines;
  while (pipe.read_line(line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(pipe.read_line(line));
  EXPECT_EQ(pipe.read_all(), "");
}

TEST(PipeLines, ReadAllIsRawWhenNothingWasSplit) {
  auto pipe = scripted({"one\r\ntwo\rthr", "ee \xE2\x82", "\xAC\xFF"});
  // Raw applies to the line endings only: the euro sign cut after E2 82 is joined again, and the
  // stray FF is still replaced.
  EXPECT_EQ(pipe.read_all(), "one\r\ntwo\rthree \xE2\x82\xAC" + kBad);
}

TEST(PipeLines, ReadAllAfterReadLineKeepsTheRest) {
  // The first chunk is split at once; its lines not yet returned come back
  // with LF, the unfinished one and everything after as written.
  auto pipe = scripted({"first\nsecond\nthi", "rd\r\nfourth"});
  std::string line;
  ASSERT_TRUE(pipe.read_line(line));
  EXPECT_EQ(line, "first");
  EXPECT_EQ(pipe.read_all(), "second\nthird\r\nfourth");
  EXPECT_FALSE(pipe.read_line(line));
}

TEST(PipeLines, ReadAllDropsTheLfOfASplitCrlf) {
  auto pipe = scripted({"a\r", "\nb"});
  std::string line;
  ASSERT_TRUE(pipe.read_line(line));
  EXPECT_EQ(line, "a");
  // The LF belongs to the ending of "a", which was already returned; keeping it would add an empty
  // line before "b".
  EXPECT_EQ(pipe.read_all(), "b");
}

}  // namespace
}  // namespace zephrane
