// FLV: the file header, each tag's header and the size of the tag before
// it, script tags (onMetaData) and the tags that only configure a decoder
// (AAC's and AVC's sequence headers, an end of sequence) are the
// container's own. Every other audio or video tag must be one ffmpeg read:
// ffprobe places each packet at the start of its tag. Two recordings
// joined end to end put a second file header where a tag belongs; ffmpeg
// stops there without a word.
#include <array>

#include "ffmpeg_tools/source_walks.h"

namespace zephrane::source_walks {

namespace {

constexpr std::uint8_t kAudio = 8;
constexpr std::uint8_t kVideo = 9;
constexpr std::uint8_t kScript = 18;

// Whether a tag's first bytes say it only configures the decoder.
bool configures_only(std::uint8_t type, const std::array<std::uint8_t, 2>& head) {
  if (type == kAudio) return (head[0] >> 4) == 10 && head[1] == 0;  // AAC sequence header
  if (head[0] & 0x80) {
    // The extended video header: sequence start, sequence end, metadata.
    const std::uint8_t packet_type = head[0] & 0x0F;
    return packet_type == 0 || packet_type == 2 || packet_type == 4;
  }
  const std::uint8_t codec = head[0] & 0x0F;
  // AVC and HEVC (12, as some writers use): sequence header or end.
  return (codec == 7 || codec == 12) && (head[1] == 0 || head[1] == 2);
}

}  // namespace

bool looks_like_flv(ByteReader& in) {
  std::array<std::uint8_t, 3> magic{};
  return in.read(0, magic.data(), magic.size()) && magic == std::array<std::uint8_t, 3>{'F', 'L', 'V'};
}

std::optional<UnreadStretch> walk_flv_source(ByteReader& in, const Packets& packets) {
  const std::uint64_t size = in.size();
  const auto header_size = big_endian(in, 5, 4);
  if (!header_size || *header_size < 9) return UnreadStretch{0, size, "an FLV header that cannot be read"};
  // The header, then the size of the tag before the first: none, 0.
  for (std::uint64_t at = *header_size + 4; at < size;) {
    std::array<std::uint8_t, 11> tag{};
    if (!in.read(at, tag.data(), tag.size())) break;  // a header cut off by the end of the file
    if (tag[0] == 'F' && tag[1] == 'L' && tag[2] == 'V') {
      return UnreadStretch{at, size - at, "a second FLV header: another recording joined on"};
    }
    const std::uint8_t type = tag[0] & 0x1F;
    const std::uint64_t data_size = std::uint64_t{tag[1]} << 16 | std::uint64_t{tag[2]} << 8 | tag[3];
    const std::uint64_t end = at + 11 + data_size + 4;
    if (type != kAudio && type != kVideo && type != kScript) {
      return UnreadStretch{at, size - at, "bytes that are no FLV tag"};
    }
    // A tag cut off by the end of the file (a recorder stopped by a crash):
    // the part written can be read by no program.
    if (end > size) break;
    // A tag of one byte holds only its codec's header: no frame.
    if (type != kScript && data_size > 1 && !packets.any(at, end)) {
      std::array<std::uint8_t, 2> head{};
      if (!in.read(at + 11, head.data(), head.size()) || !configures_only(type, head)) {
        return UnreadStretch{at, end - at,
                             std::string(type == kAudio ? "an audio" : "a video") + " tag ffmpeg did not read"};
      }
    }
    at = end;
  }
  return std::nullopt;
}

}  // namespace zephrane::source_walks
