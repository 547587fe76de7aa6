// ASF (.wmv, .wma): the header object, the data object's own header and
// the index objects after it are the container's own. The data object is a
// row of packets of one fixed size; ffprobe places each packet ffmpeg read
// at the data packet its payload begins in, and a large frame runs on over
// data packets that then hold no position of their own, so the walk does
// not judge the packets between: it asks that ffmpeg read on to the last
// data packet (or, where that packet holds only the tail of a frame, to the
// one the frame begins in), and that nothing but index objects follow. A second header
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

// A field of a data packet's header whose width its flags give in two bits:
// none, a byte, a word or a double word.
std::optional<std::uint64_t> field(ByteReader& in, std::uint64_t& at, std::uint64_t end, unsigned type) {
  static constexpr std::array<std::size_t, 4> kWidth = {0, 1, 2, 4};
  const std::size_t width = kWidth[type & 3];
  if (width > end - at) return std::nullopt;
  const auto value = width == 0 ? std::optional<std::uint64_t>{0} : little_endian(in, at, width);
  at += width;
  return value;
}

// Whether every payload of the data packet at `at` continues a frame that
// began in an earlier data packet (its offset into the frame is not 0), as
// the tail of a large frame does. nullopt when its header cannot be read.
std::optional<bool> only_continues(ByteReader& in, std::uint64_t at, std::uint64_t packet) {
  const std::uint64_t end = at + packet;
  std::uint8_t byte = 0;
  if (!in.read(at, &byte, 1)) return std::nullopt;
  // The error correction data, where its flag says there is some.
  if (byte & 0x80) {
    at += 1 + (byte & 0x0F);
    if (at >= end || !in.read(at, &byte, 1)) return std::nullopt;
  }
  const unsigned length_flags = byte;
  std::uint8_t properties = 0;
  if (at + 2 > end || !in.read(at + 1, &properties, 1)) return std::nullopt;
  at += 2;
  // The packet's length, its sequence, its padding; the send time and the
  // duration.
  if (!field(in, at, end, length_flags >> 5) || !field(in, at, end, length_flags >> 1) ||
      !field(in, at, end, length_flags >> 3) || end - at < 6) {
    return std::nullopt;
  }
  at += 6;
  const bool multiple = length_flags & 1;
  std::uint64_t payloads = 1;
  unsigned payload_length_type = 0;
  if (multiple) {
    std::uint8_t payload_flags = 0;
    if (at >= end || !in.read(at, &payload_flags, 1)) return std::nullopt;
    ++at;
    payloads = payload_flags & 0x3F;
    payload_length_type = payload_flags >> 6;
  }
  if (payloads == 0) return std::nullopt;
  for (std::uint64_t i = 0; i < payloads; ++i) {
    if (end - at < 1) return std::nullopt;
    ++at;  // the stream number
    const auto object = field(in, at, end, properties >> 4);
    const auto offset = field(in, at, end, properties >> 2);
    const auto replicated = field(in, at, end, properties);
    if (!object || !offset || !replicated || *replicated > end - at) return std::nullopt;
    // Replicated data of one byte marks a payload of whole frames, where
    // the offset field holds a time instead.
    if (*offset == 0 || *replicated == 1) return false;
    at += *replicated;
    if (!multiple) break;
    const auto length = field(in, at, end, payload_length_type);
    if (!length || *length > end - at) return std::nullopt;
    at += *length;
  }
  return true;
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
      // The last whole data packet, where ffmpeg's reading must arrive; or
      // where the frame begins whose tail alone fills the last packets:
      // ffprobe places a frame at the data packet it begins in.
      if (data_end >= first + *packet) {
        std::uint64_t last = first + (data_end - first) / *packet * *packet - *packet;
        while (last > first && only_continues(in, last, *packet) == true) last -= *packet;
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
