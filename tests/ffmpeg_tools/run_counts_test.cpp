/*
 * Checks, on stored log text rather than a live run, how ffmpeg's closing account is turned into
 * numbers. run_counts_of takes the whole text and gives counts for each stream, looked up by
 * stream number, together with the frames duplicated and dropped and whether the input and output
 * accounts are complete. The two long strings hold the two layouts it has to cope with: bare lines
 * with the input first, and prefixed lines with the output first. The table at the end tests
 * without_prefix_and_level, which handles a single line, returning its words and handing back its
 * level through a reference.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "ffmpeg_tools/run_counts.h"

namespace zephrane {
namespace {

// The end of a libx265 encode of a .ts (H.264 and MP2) with its sound
// encoded to AAC, as ffmpeg 4.2.1 (Windows) and 5.1 print it at the verbose
// level; the progress output is merged in, as the program reads it.
const std::string kEncode51 =
    "frame=  175 fps=0.0 q=36.0 Lsize=      96kB time=00:00:07.00 bitrate= 112.6kbits/s speed=10.1x    \n"
    "dup_frames=0\n"
    "drop_frames=1\n"
    "progress=end\n"
    "video:34kB audio:61kB subtitle:0kB other streams:0kB global headers:2kB muxing overhead: 1.9%\n"
    "Input file #0 (holes.ts):\n"
    "  Input stream #0:0 (video): 175 packets read (109192 bytes); 175 frames decoded; \n"
    "  Input stream #0:1 (audio): 269 packets read (337292 bytes); 269 frames decoded (309888 samples); \n"
    "  Total: 444 packets (446484 bytes) demuxed\n"
    "Output file #0 (w.mkv):\n"
    "  Output stream #0:0 (video): 175 frames encoded; 175 packets muxed (34172 bytes); \n"
    "  Output stream #0:1 (audio): 303 frames encoded (309888 samples); 304 packets muxed (62108 bytes); \n"
    "  Total: 479 packets (96280 bytes) muxed\n"
    "[AVIOContext @ 0000000000cc2440] Statistics: 1154200 bytes read, 2 seeks\n";

// ffmpeg 7.1: each line behind the prefix of the file it speaks of, the
// output first, the decode errors counted; the sound copied, a subtitle
// converted and an attached file.
const std::string kEncode71 =
    "[out#0/matroska @ 0x55558dc0b1c0] Output file #0 (out7.mkv):\r\n"
    "[out#0/matroska @ 0x55558dc0b1c0]   Output stream #0:0 (video): 75 frames encoded; 75 packets muxed "
    "(15167 bytes); \r\n"
    "[out#0/matroska @ 0x55558dc0b1c0]   Output stream #0:1 (audio): 131 packets muxed (26296 bytes); \r\n"
    "[out#0/matroska @ 0x55558dc0b1c0]   Output stream #0:2 (subtitle): 2 frames encoded; 2 packets muxed "
    "(10 bytes); \r\n"
    "[out#0/matroska @ 0x55558dc0b1c0]   Output stream #0:3 (attachment): 0 packets muxed (0 bytes); \r\n"
    "[out#0/matroska @ 0x55558dc0b1c0]   Total: 208 packets (41583 bytes) muxed\r\n"
    "[in#0/mov,mp4,m4a,3gp,3g2,mj2 @ 0x55558dbbe640] Input file #0 (src.mp4):\r\n"
    "[in#0/mov,mp4,m4a,3gp,3g2,mj2 @ 0x55558dbbe640]   Input stream #0:0 (video): 75 packets read (46475 bytes); "
    "75 frames decoded; 0 decode errors; \r\n"
    "[in#0/mov,mp4,m4a,3gp,3g2,mj2 @ 0x55558dbbe640]   Input stream #0:1 (audio): 131 packets read (26296 "
    "bytes); \r\n"
    "[in#0/mov,mp4,m4a,3gp,3g2,mj2 @ 0x55558dbbe640]   Input stream #0:2 (subtitle): 4 packets read (18 bytes); "
    "2 frames decoded; 0 decode errors; \r\n"
    "[in#0/mov,mp4,m4a,3gp,3g2,mj2 @ 0x55558dbbe640]   Total: 210 packets (72789 bytes) demuxed\r\n";

TEST(RunCounts, ReadsTheAccountOfFfmpeg5) {
  const RunCounts c = run_counts_of(kEncode51);
  // The account counts as whole because its "Total:" line is there; the cut account further down
  // has none and gives false.
  EXPECT_TRUE(c.inputs_whole);
  EXPECT_TRUE(c.outputs_whole);
  ASSERT_EQ(c.inputs.size(), 2u);
  EXPECT_EQ(c.inputs.at(0).packets, 175);
  EXPECT_EQ(c.inputs.at(0).frames, 175);
  // A count the line does not print stays nullopt, so it can be told from a printed zero.
  EXPECT_EQ(c.inputs.at(0).samples, std::nullopt);
  EXPECT_EQ(c.inputs.at(1).packets, 269);
  EXPECT_EQ(c.inputs.at(1).frames, 269);
  // The 269 MP2 frames of 1152 samples each make 309888, the number in parentheses after the
  // frames.
  EXPECT_EQ(c.inputs.at(1).samples, 309888);
  EXPECT_EQ(c.inputs.at(1).decode_errors, std::nullopt);
  ASSERT_EQ(c.outputs.size(), 2u);
  EXPECT_EQ(c.outputs.at(0).frames, 175);
  EXPECT_EQ(c.outputs.at(0).packets, 175);
  EXPECT_EQ(c.outputs.at(1).frames, 303);
  EXPECT_EQ(c.outputs.at(1).samples, 309888);
  // Frames and packets are separate numbers on the line, here 303 and 304, so neither can stand in
  // for the other.
  EXPECT_EQ(c.outputs.at(1).packets, 304);
  // These two come from the progress output's dup_frames and drop_frames lines, not from the
  // stream lines.
  EXPECT_EQ(c.duplicated, 0);
  EXPECT_EQ(c.dropped, 1);
}

TEST(RunCounts, ReadsTheAccountOfFfmpeg7) {
  const RunCounts c = run_counts_of(kEncode71);
  // Here the output's lines come first and every line ends in \r\n; neither may keep an account
  // from being whole.
  EXPECT_TRUE(c.inputs_whole);
  EXPECT_TRUE(c.outputs_whole);
  // This ffmpeg prints "0 decode errors", so the value is a real 0, where the older text gives
  // nullopt.
  EXPECT_EQ(c.inputs.at(0).decode_errors, 0);
  EXPECT_EQ(c.inputs.at(1).packets, 131);
  EXPECT_EQ(c.inputs.at(1).frames, std::nullopt) << "copied, not decoded";
  EXPECT_EQ(c.inputs.at(2).frames, 2);
  EXPECT_EQ(c.outputs.at(1).frames, std::nullopt);
  EXPECT_EQ(c.outputs.at(1).packets, 131);
  EXPECT_EQ(c.outputs.at(2).packets, 2);
  // The attachment has a line of its own with zero packets, so its entry must exist; at(3) would
  // throw if it were left out.
  EXPECT_EQ(c.outputs.at(3).packets, 0);
}

// The sample count in parentheses follows the decode errors here, not the frames, so a reader
// expecting it right after "frames decoded" would miss it.
TEST(RunCounts, ANumberAfterTheSamplesOfFfmpeg7sDecodeErrors) {
  const RunCounts c = run_counts_of(
      "[in#0/mov @ 0x1]   Input stream #0:1 (audio): 263 packets read (52770 bytes); 246 frames decoded; 0 decode "
      "errors (251850 samples); \n");
  EXPECT_EQ(c.inputs.at(1).frames, 246);
  EXPECT_EQ(c.inputs.at(1).decode_errors, 0);
  EXPECT_EQ(c.inputs.at(1).samples, 251850);
  EXPECT_FALSE(c.inputs_whole) << "no total: the account was cut";
}

// Only ffmpeg's own lines count: a title that reads like its account, the
// streams of a second input, and a cut account change nothing.
TEST(RunCounts, OnlyFfmpegsOwnLinesOfTheFirstFiles) {
  const RunCounts c = run_counts_of(
      "    title           : Input stream #0:0 (video): 9 packets read (1 bytes);\n"
      "  Input stream #1:0 (video): 7 packets read (1 bytes); 7 frames decoded; \n"
      "  Output stream #0:0 (video): 5 frames encoded; \n"
      "dup_frames=N/A\n");
  // The first line has "title" before the familiar words and the second belongs to input #1, so
  // neither adds an entry.
  EXPECT_TRUE(c.inputs.empty());
  ASSERT_EQ(c.outputs.size(), 1u);
  EXPECT_EQ(c.outputs.at(0).frames, 5);
  // The line ends before any packet count, which leaves packets at 0, unlike a missing frame
  // count, which is nullopt.
  EXPECT_EQ(c.outputs.at(0).packets, 0);
  // "N/A" is no number, so the count stays at 0.
  EXPECT_EQ(c.duplicated, 0);
}

// One line of output and what should be left of it; an empty level means none was found. The name
// becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct PrefixCase {
  const char* name;
  const char* line;
  const char* text;
  const char* level;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PrefixCase; it makes a failure show the case's name instead of raw bytes.
void PrintTo(const PrefixCase& c, std::ostream* os) { *os << c.name; }

class PrefixAndLevel : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(PrefixAndLevel, StripsOnlyWhatFfmpegPutsBeforeItsWords) {
  std::string_view level;
  // This call fills level, so it has to come before the check of level below.
  EXPECT_EQ(without_prefix_and_level(GetParam().line, level), GetParam().text);
  EXPECT_EQ(level, GetParam().level);
}

// Stripping ends at the level: "[info]" goes, but the title's spaces and its own "[error]" stay.
// It also ends at a bracket that is neither a context with an address nor a level: "[x265]" stays,
// and so does the "[error]" behind it, with level left empty.
INSTANTIATE_TEST_SUITE_P(
    Lines, PrefixAndLevel,
    ::testing::Values(PrefixCase{"Bare", "Conversion failed!", "Conversion failed!", ""},
                      PrefixCase{"LevelOnly", "[error] Error while decoding", "Error while decoding", "error"},
                      PrefixCase{"Context", "[hevc @ 0x55d0c8a1e800] [error] Could not find ref",
                                 "Could not find ref", "error"},
                      PrefixCase{"TwoContexts", "[in#0/matroska @ 0x1] [hevc @ 0x2] [warning] late", "late",
                                 "warning"},
                      PrefixCase{"ContextWithoutLevel", "[hevc @ 0x2] late", "late", ""},
                      PrefixCase{"TitleQuotingALevel", "[info]     title           : [error] handling talk",
                                 "    title           : [error] handling talk", "info"},
                      PrefixCase{"NotALevel", "[x265] [error] y", "[x265] [error] y", ""}),
    [](const ::testing::TestParamInfo<PrefixCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zephrane
