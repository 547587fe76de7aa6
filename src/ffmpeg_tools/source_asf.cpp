// ASF (.wmv, .wma): the header object, the data object's own header and
// the index objects after it are the container's own. The data object is a
// row of packets of one fixed size; ffprobe places each packet ffmpeg read
// at the data packet its payload begins in, and a large frame runs on over
// data packets that then hold no position of their own, so the walk does
// not judge the packets between: it asks that ffmpeg read on to the last
// data packet, and that nothing but index objects follow. A second header
// object is a second recording joined on.
#include <array>

#include "ffmpeg_tools/source_walks.h"

namespace zephrane::source_walks {

namespace {

using Guid = std::array<std::uint8_t, 16>;

constexpr Guid kHeader = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kData = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                        0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                  0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

std::optional<Guid> guid_at(ByteReader& in, std::uint64_t at) {
  Guid guid{};
  if (!in.read(at, guid.data(), guid.size())) return std::nullopt;
  return guid;
}

// The data packets' size from the file properties in the header object;
// nullopt when it states none, or packets of more than one size.
std::optional<std::uint64_t> packet_size(ByteReader& in, std::uint64_t header, std::uint64_t end) {
  for (std::uint64_t at = header + 30; at + 24 <= end;) {
    const auto guid = guid_at(in, at);
    const auto length = little_endian(in, at + 16, 8);
    if (!guid || !length || *length < 24 || *length > end - at) return std::nullopt;
    if (*guid == kFileProperties) {
      const auto min = little_endian(in, at + 92, 4);
      const auto max = little_endian(in, at + 96, 4);
      if (!min || !max || *min != *max || *min == 0) return std::nullopt;
      return *min;
    }
    at += *length;
  }
  return std::nullopt;
}

}  // namespace

bool looks_like_asf(ByteReader& in) { return guid_at(in, 0) == kHeader; }

std::optional<UnreadStretch> walk_asf_source(ByteReader& in, const Packets& packets) {
  const std::uint64_t size = in.size();
  std::optional<std::uint64_t> packet;
  bool header = false;
  bool data = false;
  for (std::uint64_t at = 0; at < size;) {
    const auto guid = guid_at(in, at);
    const auto length = little_endian(in, at + 16, 8);
    if (!guid || !length || *length < 24) {
      return UnreadStretch{at, size - at, "bytes that are no ASF object"};
    }
    // An object said to run past the end of the file (cut off, or a
    // garbled length) ends where the file does.
    const std::uint64_t end = *length > size - at ? size : at + *length;
    if (*guid == kHeader) {
      if (header) return UnreadStretch{at, size - at, "a second ASF header: another recording joined on"};
      header = true;
      packet = packet_size(in, at, end);
    } else if (*guid == kData) {
      if (data) return UnreadStretch{at, size - at, "a second ASF data object"};
      data = true;
      const std::uint64_t first = at + 50;
      const std::uint64_t data_end = end;
      if (!packet) return UnreadStretch{at, data_end - at, "data packets of no stated size"};
      // The last whole data packet, where ffmpeg's reading must arrive.
      if (data_end >= first + *packet) {
        const std::uint64_t last = first + (data_end - first) / *packet * *packet - *packet;
        if (packets.empty() || packets.last_pos() < last) {
          const std::uint64_t from = packets.empty() ? first : std::max(first, packets.last_pos() + *packet);
          return UnreadStretch{from, data_end - from, "data packets ffmpeg did not read"};
        }
      }
    }
    // Anything else, after the data as before it, is an index or
    // another of the container's own objects.
    at = end;
  }
  return std::nullopt;
}

}  // namespace zephrane::source_walks
