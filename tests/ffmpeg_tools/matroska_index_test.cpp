#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include "ffmpeg_tools/matroska_index.h"

namespace zephrane {
namespace {

// An element: its ID in as many bytes as it has, an eight-byte size (or the
// size "unknown"), its contents.
std::string element(std::uint32_t id, const std::string& contents, bool known_size = true) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if ((id >> shift) != 0) out += static_cast<char>((id >> shift) & 0xFF);
  }
  out += static_cast<char>(0x01);
  for (int shift = 48; shift >= 0; shift -= 8) {
    out += static_cast<char>(known_size ? (contents.size() >> shift) & 0xFF : 0xFF);
  }
  return out + contents;
}

const std::string kHeader = element(0x1A45DFA3, element(0x4282, "matroska"));
const std::string kInfo = element(0x1549A966, element(0x4489, "\x40\x24\x00\x00"));
const std::string kCluster = element(0x1F43B675, element(0xE7, std::string(1, '\0')) + element(0xA3, "frame"));
const std::string kCues = element(0x1C53BB6B, element(0xBB, element(0xB3, std::string(1, '\0'))));

std::string file(const std::string& segment_contents) { return kHeader + element(0x18538067, segment_contents); }

struct IndexCase {
  const char* name;
  std::string bytes;
  std::optional<std::string> problem;
};

void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }

class MatroskaIndex : public ::testing::TestWithParam<IndexCase> {};

TEST_P(MatroskaIndex, FindsTheIndexOfAFinishedFileOnly) {
  const IndexCase& c = GetParam();
  std::istringstream in(c.bytes);
  EXPECT_EQ(matroska_index_problem(in, c.bytes.size()), c.problem);
}

const std::string kWhole = file(kInfo + kCluster + kCluster + kCues);
const std::string kUnfinished = "Output lacks its index: the file was not finished";
const std::string kNoCues = "Output lacks its index (no cues)";
const std::string kNotMatroska = "Output is not a Matroska file";

INSTANTIATE_TEST_SUITE_P(
    Files, MatroskaIndex,
    ::testing::Values(
        IndexCase{"Whole", kWhole, std::nullopt},
        IndexCase{"CuesBeforeTheClusters", file(kInfo + kCues + kCluster), std::nullopt},
        // ffmpeg begins each top-level element with a CRC-32.
        IndexCase{"CuesAfterTheirCrc",
                  file(kInfo + kCluster + element(0x1C53BB6B, element(0xBF, "\x01\x02\x03\x04") +
                                                                  element(0xBB, element(0xB3, std::string(1, '\0'))))),
                  std::nullopt},
        IndexCase{"NoCues", file(kInfo + kCluster), kNoCues},
        IndexCase{"CuesWithoutAPoint", file(kInfo + kCluster + element(0x1C53BB6B, "")), kNoCues},
        IndexCase{"SegmentSizeUnknown", kHeader + element(0x18538067, kInfo + kCluster, false), kUnfinished},
        IndexCase{"ClusterSizeUnknown", file(kInfo + element(0x1F43B675, "x", false) + kCues), kUnfinished},
        IndexCase{"CutInsideTheSegment", kWhole.substr(0, kWhole.size() - 3),
                  "Output is cut short: the file ends inside its segment"},
        // The last cluster claims one byte more than it has (24).
        IndexCase{"ElementPastTheSegment", file(kInfo + kCues + kCluster.substr(0, 11) + "\x19" + kCluster.substr(12)),
                  "Output is cut short: an element at byte " +
                      std::to_string(kHeader.size() + 12 + kInfo.size() + kCues.size()) + " ends past the segment"},
        IndexCase{"NoElementInside", file(kInfo + std::string(4, '\0') + kCues),
                  "Output is damaged: no element at byte " + std::to_string(kHeader.size() + 12 + kInfo.size())},
        IndexCase{"Text", "codec_name=hevc\n", kNotMatroska},
        IndexCase{"Empty", "", kNotMatroska},
        IndexCase{"HeaderAlone", kHeader, kNotMatroska}),
    [](const ::testing::TestParamInfo<IndexCase>& info) { return std::string(info.param.name); });

TEST(MatroskaIndexFile, AFileThatIsNotThereCannotBeRead) {
  const auto problem = matroska_index_problem(std::filesystem::path("no such folder") / "out.tmp.mkv");
  ASSERT_TRUE(problem.has_value());
  EXPECT_EQ(problem->rfind("Output cannot be read: out.tmp.mkv", 0), 0u) << *problem;
}

}  // namespace
}  // namespace zephrane
