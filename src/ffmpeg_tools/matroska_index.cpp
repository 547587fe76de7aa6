#include "ffmpeg_tools/matroska_index.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <vector>

#include "ffmpeg_tools/ebml_header.h"
#include "platform/file_identity.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace zephrane {

namespace {

// Read by hand: only a few element IDs, the sizes of the segment's children
// and their CRC-32s are needed, not a Matroska library (none is packaged for
// the Windows build, and the file is walked, not parsed).
constexpr std::uint32_t kEbmlHeader = 0x1A45DFA3;
constexpr std::uint32_t kSegment = 0x18538067;
constexpr std::uint32_t kCues = 0x1C53BB6B;
constexpr std::uint32_t kCuePoint = 0xBB;
constexpr std::uint32_t kCrc32 = 0xBF;
constexpr std::uint32_t kCluster = 0x1F43B675;
constexpr std::uint32_t kVoid = 0xEC;

const char* const kUnfinished = "Output lacks its index: the file was not finished";

struct Element {
  std::uint32_t id = 0;
  std::optional<std::uint64_t> size;  // nullopt: "unknown", as a file still being written states it
  std::uint64_t data = 0;             // where its contents begin
  std::uint64_t end() const { return data + *size; }
};

// The element header at `at`, nullopt when the bytes there are none.
std::optional<Element> read_element(std::istream& in, std::uint64_t at, std::uint64_t size) {
  if (at >= size) return std::nullopt;
  std::array<std::uint8_t, 12> bytes{};
  const std::uint64_t available = std::min<std::uint64_t>(bytes.size(), size - at);
  in.clear();
  in.seekg(static_cast<std::streamoff>(at));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(available));
  if (static_cast<std::uint64_t>(in.gcount()) != available) return std::nullopt;
  const std::optional<EbmlHeader> header = parse_ebml_header(bytes.data(), static_cast<std::size_t>(available));
  if (!header) return std::nullopt;
  Element element;
  element.id = header->id;
  element.size = header->size;
  element.data = at + header->length;
  return element;
}

// Whether `cues` hold a point; ffmpeg puts a CRC-32 element before them.
bool holds_a_cue_point(std::istream& in, const Element& cues, std::uint64_t size) {
  std::uint64_t at = cues.data;
  while (at < cues.end()) {
    const std::optional<Element> child = read_element(in, at, size);
    if (!child || !child->size) return false;
    if (child->id == kCuePoint) return true;
    at = child->end();
  }
  return false;
}

// CRC-32 as EBML uses it (the polynomial of zlib and Ethernet), written here
// rather than taken from zlib, which the Windows build does not have: eight
// bytes a step through eight tables, so the check runs at the speed the
// file is read rather than behind it.
class Crc32 {
 public:
  Crc32() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      tables_[0][i] = c;
    }
    for (std::size_t t = 1; t < tables_.size(); ++t) {
      for (std::size_t i = 0; i < 256; ++i) {
        tables_[t][i] = (tables_[t - 1][i] >> 8) ^ tables_[0][tables_[t - 1][i] & 0xFF];
      }
    }
  }
  std::uint32_t update(std::uint32_t crc, const std::uint8_t* data, std::size_t length) const {
    crc = ~crc;
    while (length >= 8) {
      const std::uint32_t low = crc ^ (std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 |
                                       std::uint32_t{data[2]} << 16 | std::uint32_t{data[3]} << 24);
      crc = tables_[7][low & 0xFF] ^ tables_[6][(low >> 8) & 0xFF] ^ tables_[5][(low >> 16) & 0xFF] ^
            tables_[4][low >> 24] ^ tables_[3][data[4]] ^ tables_[2][data[5]] ^ tables_[1][data[6]] ^
            tables_[0][data[7]];
      data += 8;
      length -= 8;
    }
    while (length-- > 0) crc = tables_[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
    return ~crc;
  }

 private:
  std::array<std::array<std::uint32_t, 256>, 8> tables_{};
};

const char* name_of(std::uint32_t id) {
  switch (id) {
    case kCluster: return "cluster";
    case kCues: return "cues";
    case 0x114D9B74: return "seek head";
    case 0x1549A966: return "segment info";
    case 0x1654AE6B: return "tracks";
    case 0x1043A770: return "chapters";
    case 0x1254C367: return "tags";
    case 0x1941A469: return "attachments";
    default: return "element";
  }
}

// Whether `element` opens with a CRC-32 that does not match the rest of its
// contents. Sets `missing` when it opens with none, and `unreadable` when
// the bytes could not be read.
bool crc_mismatch(std::istream& in, const Element& element, std::uint64_t size, bool& missing, bool& unreadable) {
  const std::optional<Element> crc = read_element(in, element.data, size);
  if (!crc || crc->id != kCrc32 || !crc->size || *crc->size != 4 || crc->end() > element.end()) {
    missing = true;
    return false;
  }
  static const Crc32 table;
  std::array<std::uint8_t, 4> stored{};
  in.clear();
  in.seekg(static_cast<std::streamoff>(crc->data));
  in.read(reinterpret_cast<char*>(stored.data()), 4);
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  std::uint64_t left = element.end() - crc->end();
  std::uint32_t value = 0;
  while (in && left > 0) {
    const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(left, buffer.size()));
    in.read(reinterpret_cast<char*>(buffer.data()), want);
    if (in.gcount() != want) break;
    value = table.update(value, buffer.data(), static_cast<std::size_t>(want));
    left -= static_cast<std::uint64_t>(want);
  }
  if (!in || left > 0) {
    unreadable = true;
    return false;
  }
  // Stored little-endian, unlike every other EBML number.
  const std::uint32_t expected = std::uint32_t{stored[0]} | std::uint32_t{stored[1]} << 8 |
                                 std::uint32_t{stored[2]} << 16 | std::uint32_t{stored[3]} << 24;
  return value != expected;
}

}  // namespace

MatroskaWalk walk_matroska(std::istream& in, std::uint64_t size) {
  MatroskaWalk walk;
  const std::optional<Element> header = read_element(in, 0, size);
  if (!header || header->id != kEbmlHeader || !header->size) {
    walk.problem = "Output is not a Matroska file";
    return walk;
  }
  const std::optional<Element> segment = read_element(in, header->end(), size);
  if (!segment || segment->id != kSegment) {
    walk.problem = "Output is not a Matroska file";
    return walk;
  }
  if (!segment->size) {
    walk.problem = kUnfinished;
    return walk;
  }
  // The elements that are there are checked all the same: a file cut short
  // may also be damaged before the cut.
  const std::uint64_t end = std::min(segment->end(), size);
  if (segment->end() > size) walk.problem = "Output is cut short: the file ends inside its segment";

  bool cues = false;
  std::uint64_t at = segment->data;
  // Each step moves on by a whole element, header included: the walk ends.
  while (at < end) {
    const std::optional<Element> element = read_element(in, at, end);
    if (!element) {
      if (!walk.problem) walk.damage = "Output is damaged: no element at byte " + std::to_string(at);
      return walk;
    }
    if (!element->size) {
      if (!walk.problem) walk.problem = kUnfinished;
      return walk;
    }
    if (element->end() > end) {
      if (!walk.problem) {
        walk.problem = "Output is cut short: an element at byte " + std::to_string(at) + " ends past the segment";
      }
      return walk;
    }
    // ffmpeg's muxer opens every element of the segment but the space it
    // keeps free (Void) with a CRC-32, in every version from 4.2 on: one
    // without is damage as surely as one that does not match (a byte of
    // its ID changed, and the element would go unchecked).
    if (element->id == kVoid) {
      at = element->end();
      continue;
    }
    bool missing = false;
    bool unreadable = false;
    if (crc_mismatch(in, *element, end, missing, unreadable)) {
      walk.damage = std::string("Output is damaged: the CRC-32 of the ") + name_of(element->id) + " at byte " +
                    std::to_string(at) + " does not match its contents";
      return walk;
    }
    if (unreadable) {
      walk.damage = "Output cannot be read: the read failed at the element at byte " + std::to_string(at);
      return walk;
    }
    if (missing) {
      walk.damage = std::string("Output is damaged: the ") + name_of(element->id) + " at byte " + std::to_string(at) +
                    " has no CRC-32";
      return walk;
    }
    if (element->id == kCues) cues = cues || holds_a_cue_point(in, *element, element->end());
    at = element->end();
  }
  if (!walk.problem && !cues) walk.problem = "Output lacks its index (no cues)";
  return walk;
}

MatroskaWalk walk_matroska(const std::filesystem::path& path) {
  std::string error;
  const std::optional<FileIdentity> identity = file_identity(path, error);
  std::ifstream in(long_path(path), std::ios::binary);
  if (!identity || !in) {
    MatroskaWalk walk;
    walk.problem =
        "Output cannot be read: " + path_to_utf8(path.filename()) + (identity ? std::string() : ": " + error);
    return walk;
  }
  return walk_matroska(in, identity->size);
}

std::optional<std::string> matroska_index_problem(std::istream& in, std::uint64_t size) {
  MatroskaWalk walk = walk_matroska(in, size);
  return walk.damage ? std::move(walk.damage) : std::move(walk.problem);
}

std::optional<std::string> matroska_index_problem(const std::filesystem::path& path) {
  MatroskaWalk walk = walk_matroska(path);
  return walk.damage ? std::move(walk.damage) : std::move(walk.problem);
}

}  // namespace zephrane
