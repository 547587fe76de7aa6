// AVI (and OpenDML's AVIX extensions): the RIFF headers, every list but
// the media list (movi), the index (idx1), JUNK, the chunk headers and
// their padding byte, OpenDML's index chunks (ix00, 00ix) and the empty
// chunks that stand for a dropped frame are the container's own (a Nikon
// camera's list of its own, ncdt, too: ffmpeg reads the maker, model and
// date of its tags, and carries its thumbnail and preview pictures into no
// copy). Every
// other chunk in movi must be one ffmpeg read: ffprobe places each packet
// at the start of its chunk's data. A second RIFF 'AVI ' is a second
// recording joined on.
#include <array>

#include "ffmpeg_tools/source_walks.h"

namespace zephrane::source_walks {

namespace {

constexpr std::uint32_t fourcc(const char (&text)[5]) {
  return std::uint32_t(std::uint8_t(text[0])) | std::uint32_t(std::uint8_t(text[1])) << 8 |
         std::uint32_t(std::uint8_t(text[2])) << 16 | std::uint32_t(std::uint8_t(text[3])) << 24;
}

bool digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

class Walk {
 public:
  Walk(ByteReader& in, const Packets& packets, SourceAccount& account)
      : in_(in), packets_(packets), account_(account) {}

  std::optional<UnreadStretch> run() {
    const std::uint64_t size = in_.size();
    bool first = true;
    for (std::uint64_t at = 0; at < size;) {
      const auto id = little_endian(in_, at, 4);
      const auto length = little_endian(in_, at + 4, 4);
      const auto form = little_endian(in_, at + 8, 4);
      if (!id || !length || !form || *id != fourcc("RIFF")) {
        return UnreadStretch{at, size - at, "bytes that are no part of the AVI file"};
      }
      if (*form == fourcc("AVI ") && !first) {
        return UnreadStretch{at, size - at, "a second AVI header: another recording joined on"};
      }
      if (*form != fourcc("AVI ") && *form != fourcc("AVIX")) {
        return UnreadStretch{at, size - at, "bytes that are no part of the AVI file"};
      }
      first = false;
      const std::uint64_t end = std::min(size, at + 8 + *length);
      if (auto stretch = chunks(at + 12, end, false)) return stretch;
      at = at + 8 + *length + (*length & 1);
    }
    return std::nullopt;
  }

 private:
  std::optional<UnreadStretch> chunks(std::uint64_t at, std::uint64_t end, bool media) {
    while (at + 8 <= end) {
      std::array<std::uint8_t, 4> id{};
      const auto length = little_endian(in_, at + 4, 4);
      if (!in_.read(at, id.data(), id.size()) || !length) break;
      const std::uint64_t data = at + 8;
      const std::uint64_t chunk_end = data + *length;
      // Cut off by the end of the file: what was written of it no program reads.
      if (chunk_end > in_.size()) return std::nullopt;
      const std::uint32_t type = std::uint32_t{id[0]} | std::uint32_t{id[1]} << 8 | std::uint32_t{id[2]} << 16 |
                                 std::uint32_t{id[3]} << 24;
      if (type == fourcc("LIST")) {
        const auto form = little_endian(in_, data, 4);
        if (form == fourcc("movi") || (media && form == fourcc("rec "))) {
          if (auto stretch = chunks(data + 4, std::min(chunk_end, end), true)) return stretch;
        } else if (form == fourcc("ncdt") && !account_.not_carried && holds_picture(data + 4, std::min(chunk_end, end))) {
          account_.not_carried = "camera thumbnail";
        }
      } else if (media && *length > 0 && digit(id[0]) && digit(id[1]) && !(id[2] == 'i' && id[3] == 'x') &&
                 !packets_.any(data, chunk_end)) {
        return UnreadStretch{at, chunk_end - at, "a chunk ffmpeg did not read, in the media list"};
      } else if (media && !digit(id[0]) && !(id[0] == 'i' && id[1] == 'x') && type != fourcc("JUNK")) {
        return UnreadStretch{at, chunk_end - at, "a chunk of unknown kind in the media list"};
      }
      at = chunk_end + (*length & 1);
    }
    return std::nullopt;
  }

  // Whether a Nikon list holds its thumbnail (ncth) or preview (ncvw).
  bool holds_picture(std::uint64_t at, std::uint64_t end) {
    while (at + 8 <= end) {
      const auto id = little_endian(in_, at, 4);
      const auto length = little_endian(in_, at + 4, 4);
      if (!id || !length) return false;
      if ((*id == fourcc("ncth") || *id == fourcc("ncvw")) && *length > 0) return true;
      at += 8 + *length + (*length & 1);
    }
    return false;
  }

  ByteReader& in_;
  const Packets& packets_;
  SourceAccount& account_;
};

}  // namespace

bool looks_like_avi(ByteReader& in) {
  return little_endian(in, 0, 4) == fourcc("RIFF") && little_endian(in, 8, 4) == fourcc("AVI ");
}

std::optional<UnreadStretch> walk_avi_source(ByteReader& in, const Packets& packets, SourceAccount& account) {
  return Walk(in, packets, account).run();
}

}  // namespace zephrane::source_walks
