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

// CRC-32 bit by bit, the slow way, to check the program's own.
std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

// An element that opens with the CRC-32 of the rest of its contents, as
// ffmpeg writes each top-level element: the CRC in four bytes, least
// significant first.
std::string with_crc(std::uint32_t id, const std::string& contents) {
  const std::uint32_t crc = crc32(contents);
  std::string stored;
  for (int shift = 0; shift < 32; shift += 8) stored += static_cast<char>((crc >> shift) & 0xFF);
  return element(id, std::string("\xBF\x84", 2) + stored + contents);
}

const std::string kHeader = element(0x1A45DFA3, element(0x4282, "matroska"));
// As ffmpeg writes them: each opens with its CRC-32.
const std::string kInfo = with_crc(0x1549A966, element(0x4489, "\x40\x24\x00\x00"));
const std::string kCluster = with_crc(0x1F43B675, element(0xE7, std::string(1, '\0')) + element(0xA3, "frame"));
const std::string kCues = with_crc(0x1C53BB6B, element(0xBB, element(0xB3, std::string(1, '\0'))));
// Space the muxer keeps free, which has no CRC-32.
const std::string kVoid = element(0xEC, std::string(20, '\0'));

std::string file(const std::string& segment_contents) { return kHeader + element(0x18538067, segment_contents); }

// A cluster long enough that the check reads it in more than one piece.
const std::string kBigFrame = [] {
  std::string frame(1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<char>((i * 131) >> 3);
  return frame;
}();
const std::string kCrcCluster = with_crc(0x1F43B675, element(0xE7, std::string(1, '\0')) + element(0xA3, kBigFrame));
const std::string kCrcCues = with_crc(0x1C53BB6B, element(0xBB, element(0xB3, std::string(1, '\0'))));
const std::string kCrcInfo = with_crc(0x1549A966, element(0x4489, "\x40\x24\x00\x00"));
const std::string kCrcWhole = file(kCrcInfo + kCrcCluster + kCrcCues);
// Where the segment info (its ID, size, then the CRC-32 element: 0xBF, its
// size, the four bytes of the CRC from byte 14 on, then its contents from
// byte 18 on) and the cluster of kCrcWhole begin, and a byte in the middle
// of the cluster's frame.
const std::size_t kCrcInfoAt = kHeader.size() + 12;
const std::size_t kCrcClusterAt = kCrcInfoAt + kCrcInfo.size();
const std::size_t kInTheFrame = kCrcClusterAt + kCrcCluster.size() / 2;

std::string changed(std::string bytes, std::size_t at, std::size_t count, char to) {
  for (std::size_t i = at; i < at + count; ++i) bytes[i] = to;
  return bytes;
}

std::string flipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
  return bytes;
}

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
        IndexCase{"SpaceKeptFree", file(kVoid + kInfo + kCluster + kVoid + kCues), std::nullopt},
        // Every element but the free space must open with its CRC-32: one
        // without, or whose CRC-32 lost its ID (here to a Void of the same
        // size, which a reader passes over), would go unchecked.
        IndexCase{"AClusterWithoutItsCrc",
                  file(kInfo + element(0x1F43B675, element(0xE7, std::string(1, '\0'))) + kCues),
                  "Output is damaged: the cluster at byte " + std::to_string(kHeader.size() + 12 + kInfo.size()) +
                      " has no CRC-32"},
        IndexCase{"ACrcWhoseIdChanged", changed(kCrcWhole, kCrcClusterAt + 12, 1, '\xEC'),
                  "Output is damaged: the cluster at byte " + std::to_string(kCrcClusterAt) + " has no CRC-32"},
        // ffmpeg begins each top-level element with a CRC-32.
        IndexCase{"EveryElementWithItsCrc", kCrcWhole, std::nullopt},
        IndexCase{"AZeroedBlockInACluster", changed(kCrcWhole, kInTheFrame, 4096, '\0'),
                  "Output is damaged: the CRC-32 of the cluster at byte " + std::to_string(kCrcClusterAt) +
                      " does not match its contents"},
        IndexCase{"OneBitChanged", flipped(kCrcWhole, kInTheFrame + 1),
                  "Output is damaged: the CRC-32 of the cluster at byte " + std::to_string(kCrcClusterAt) +
                      " does not match its contents"},
        IndexCase{"TheLastByteOfTheCuesChanged", flipped(kCrcWhole, kCrcWhole.size() - 1),
                  "Output is damaged: the CRC-32 of the cues at byte " +
                      std::to_string(kCrcClusterAt + kCrcCluster.size()) + " does not match its contents"},
        IndexCase{"TheStoredCrcChanged", flipped(kCrcWhole, kCrcInfoAt + 15),
                  "Output is damaged: the CRC-32 of the segment info at byte " +
                      std::to_string(kCrcInfoAt) + " does not match its contents"},
        // Damage before the place where a file was cut is damage all the
        // same; the cut element itself cannot be checked.
        IndexCase{"DamagedThenCut", flipped(kCrcWhole, kCrcInfoAt + 20).substr(0, kInTheFrame),
                  "Output is damaged: the CRC-32 of the segment info at byte " +
                      std::to_string(kCrcInfoAt) + " does not match its contents"},
        IndexCase{"CutInsideACheckedCluster", kCrcWhole.substr(0, kInTheFrame),
                  "Output is cut short: the file ends inside its segment"},
        IndexCase{"NoCues", file(kInfo + kCluster), kNoCues},
        IndexCase{"CuesWithoutAPoint", file(kInfo + kCluster + with_crc(0x1C53BB6B, "")), kNoCues},
        IndexCase{"SegmentSizeUnknown", kHeader + element(0x18538067, kInfo + kCluster, false), kUnfinished},
        IndexCase{"ClusterSizeUnknown", file(kInfo + element(0x1F43B675, "x", false) + kCues), kUnfinished},
        IndexCase{"CutInsideTheSegment", kWhole.substr(0, kWhole.size() - 3),
                  "Output is cut short: the file ends inside its segment"},
        // The last cluster claims one byte more than it has (24).
        IndexCase{"ElementPastTheSegment",
                  file(kInfo + kCues + kCluster.substr(0, 11) + static_cast<char>(kCluster[11] + 1) + kCluster.substr(12)),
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
