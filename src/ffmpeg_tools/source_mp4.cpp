// MP4 and QuickTime: every top-level box but the media data (mdat) is the
// container's own (ftyp, moov, free, skip, wide, moof, sidx, uuid, ...).
// Each byte of the media data must be a packet ffmpeg read, or a sample
// the tracks' sample tables place there: ffmpeg leaves out the samples an
// edit list does not play (an .mp4 cut without re-encoding keeps the audio
// before its cut), which are in no copy nor in any player's output. A
// second ftyp or moov is a second recording joined on; ffmpeg reads only
// the first. An XMP packet (a top-level uuid box of XMP's UUID, as cameras
// and Adobe's tools write it, or QuickTime's XMP_ box in the user data) is
// structure too, but ffmpeg carries it into no copy.
#include <algorithm>
#include <array>

#include "ffmpeg_tools/source_walks.h"

namespace zephrane::source_walks {

namespace {

constexpr std::uint32_t fourcc(const char (&text)[5]) {
  return std::uint32_t(std::uint8_t(text[0])) << 24 | std::uint32_t(std::uint8_t(text[1])) << 16 |
         std::uint32_t(std::uint8_t(text[2])) << 8 | std::uint32_t(std::uint8_t(text[3]));
}

struct Box {
  std::uint32_t type = 0;
  std::uint64_t at = 0;
  std::uint64_t data = 0;
  std::uint64_t end = 0;  // may lie past the file's end, for a file cut off
};

bool printable_type(std::uint32_t type) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    const std::uint8_t c = static_cast<std::uint8_t>(type >> shift);
    // "©" (0xA9) opens QuickTime's own names.
    if ((c < 0x20 || c > 0x7E) && c != 0xA9) return false;
  }
  return true;
}

std::optional<Box> read_box(ByteReader& in, std::uint64_t at, std::uint64_t limit) {
  const auto size = big_endian(in, at, 4);
  const auto type = big_endian(in, at + 4, 4);
  if (!size || !type) return std::nullopt;
  Box box;
  box.type = static_cast<std::uint32_t>(*type);
  box.at = at;
  box.data = at + 8;
  if (*size == 1) {
    const auto large = big_endian(in, at + 8, 8);
    if (!large || *large < 16) return std::nullopt;
    box.data = at + 16;
    box.end = at + *large;
  } else if (*size == 0) {
    box.end = limit;  // to the end of what holds it
  } else {
    if (*size < 8) return std::nullopt;
    box.end = at + *size;
  }
  if (box.end < box.data) return std::nullopt;
  return box;
}

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The bytes one track's sample table places in the file: each chunk from
// its offset, as long as its samples' sizes add up to.
void add_samples(ByteReader& in, const Box& stbl, Ranges& out) {
  std::optional<Box> stsz, stsc, stco;
  bool large_offsets = false;
  for (std::uint64_t at = stbl.data; at + 8 <= stbl.end;) {
    const std::optional<Box> box = read_box(in, at, stbl.end);
    if (!box || box->end > stbl.end || box->end <= at) return;
    if (box->type == fourcc("stsz")) stsz = box;
    if (box->type == fourcc("stsc")) stsc = box;
    if (box->type == fourcc("stco")) stco = box;
    if (box->type == fourcc("co64")) {
      stco = box;
      large_offsets = true;
    }
    at = box->end;
  }
  if (!stsz || !stsc || !stco) return;
  const auto fixed = big_endian(in, stsz->data + 4, 4);
  const auto samples = big_endian(in, stsz->data + 8, 4);
  const auto chunks = big_endian(in, stco->data + 4, 4);
  const auto entries = big_endian(in, stsc->data + 4, 4);
  if (!fixed || !samples || !chunks || !entries) return;
  // Counts no bigger than their box can hold: a damaged table costs no time.
  if (*fixed == 0 && stsz->data + 12 + *samples * 4 > stsz->end) return;
  if (stco->data + 8 + *chunks * (large_offsets ? 8 : 4) > stco->end) return;
  if (stsc->data + 8 + *entries * 12 > stsc->end) return;
  std::uint64_t sample = 0;
  for (std::uint64_t entry = 0; entry < *entries; ++entry) {
    const std::uint64_t row = stsc->data + 8 + entry * 12;
    const auto first = big_endian(in, row, 4);
    const auto per_chunk = big_endian(in, row + 4, 4);
    const auto next = entry + 1 < *entries ? big_endian(in, row + 12, 4) : std::optional<std::uint64_t>(*chunks + 1);
    if (!first || !per_chunk || !next || *first == 0) return;
    for (std::uint64_t chunk = *first; chunk < *next && chunk <= *chunks; ++chunk) {
      const auto offset = big_endian(in, stco->data + 8 + (chunk - 1) * (large_offsets ? 8 : 4), large_offsets ? 8 : 4);
      if (!offset) return;
      std::uint64_t bytes = 0;
      for (std::uint64_t k = 0; k < *per_chunk && sample < *samples; ++k, ++sample) {
        if (*fixed != 0) {
          bytes += *fixed;
        } else if (const auto size = big_endian(in, stsz->data + 12 + sample * 4, 4)) {
          bytes += *size;
        } else {
          return;
        }
      }
      if (bytes > 0) out.emplace_back(*offset, *offset + bytes);
    }
  }
}

// The sample tables under `parent` (moov, trak, mdia, minf), depth first.
void find_sample_tables(ByteReader& in, const Box& parent, Ranges& out, int depth) {
  if (depth > 4) return;
  for (std::uint64_t at = parent.data; at + 8 <= parent.end;) {
    const std::optional<Box> box = read_box(in, at, parent.end);
    if (!box || box->end > parent.end || box->end <= at) return;
    if (box->type == fourcc("stbl")) {
      add_samples(in, *box, out);
    } else if (box->type == fourcc("trak") || box->type == fourcc("mdia") || box->type == fourcc("minf")) {
      find_sample_tables(in, *box, out, depth + 1);
    }
    at = box->end;
  }
}

// XMP's UUID, which opens the data of its uuid box.
constexpr std::array<std::uint8_t, 16> kXmpUuid = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                                    0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};

bool xmp_uuid(ByteReader& in, const Box& box) {
  std::array<std::uint8_t, 16> user_type{};
  return box.type == fourcc("uuid") && box.end >= box.data + user_type.size() &&
         in.read(box.data, user_type.data(), user_type.size()) && user_type == kXmpUuid;
}

// Whether `parent` (moov, a trak or their user data) holds an XMP packet.
bool holds_xmp(ByteReader& in, const Box& parent, int depth) {
  if (depth > 2) return false;
  for (std::uint64_t at = parent.data; at + 8 <= parent.end;) {
    const std::optional<Box> box = read_box(in, at, parent.end);
    if (!box || box->end > parent.end || box->end <= at) return false;
    if (xmp_uuid(in, *box) || (box->type == fourcc("XMP_") && box->end > box->data)) return true;
    if ((box->type == fourcc("udta") || box->type == fourcc("trak")) && holds_xmp(in, *box, depth + 1)) return true;
    at = box->end;
  }
  return false;
}

// The bytes of `samples` (sorted, merged) that no packet ffmpeg read covers.
std::uint64_t unread_sample_bytes(const Ranges& samples, const Packets& packets, std::uint64_t size) {
  std::uint64_t bytes = 0;
  for (const auto& [begin, sample_end] : samples) {
    const std::uint64_t end = std::min(sample_end, size);
    for (std::uint64_t at = begin; at < end;) {
      const auto gap = first_gap(packets.ranges(), at, end);
      if (!gap) break;
      bytes += gap->second - gap->first;
      at = gap->second;
    }
  }
  return bytes;
}

}  // namespace

bool looks_like_mp4(ByteReader& in) {
  const auto type = big_endian(in, 4, 4);
  if (!type) return false;
  for (const std::uint32_t opening : {fourcc("ftyp"), fourcc("moov"), fourcc("mdat"), fourcc("free"),
                                      fourcc("skip"), fourcc("wide"), fourcc("pnot"), fourcc("styp")}) {
    if (*type == opening) return true;
  }
  return false;
}

std::optional<UnreadStretch> walk_mp4_source(ByteReader& in, const Packets& packets, SourceAccount& account) {
  const std::uint64_t size = in.size();
  std::vector<Box> media;
  Ranges samples;
  bool ftyp = false;
  bool moov = false;
  for (std::uint64_t at = 0; at < size;) {
    const std::optional<Box> box = read_box(in, at, size);
    if (!box || !printable_type(box->type)) {
      // A box header cut off by the end of a file whose writer stopped.
      if (size - at < 8) break;
      return UnreadStretch{at, size - at, "bytes that are no MP4 box"};
    }
    if ((box->type == fourcc("ftyp") && ftyp) || (box->type == fourcc("moov") && moov)) {
      return UnreadStretch{at, size - at,
                           std::string("a second ") + (box->type == fourcc("ftyp") ? "ftyp" : "moov") +
                               " box: another recording joined on"};
    }
    ftyp = ftyp || box->type == fourcc("ftyp");
    if (box->type == fourcc("moov")) {
      moov = true;
      if (box->end <= size) {
        find_sample_tables(in, *box, samples, 0);
        if (!account.not_carried && holds_xmp(in, *box, 0)) account.not_carried = "XMP metadata";
      }
    }
    if (!account.not_carried && xmp_uuid(in, *box)) account.not_carried = "XMP metadata";
    if (box->type == fourcc("mdat")) media.push_back(*box);
    at = box->end;
  }
  samples = merged(std::move(samples));
  account.hidden_by_edits = unread_sample_bytes(samples, packets, size);
  Ranges read = packets.ranges();
  read.insert(read.end(), samples.begin(), samples.end());
  read = merged(std::move(read));
  for (const Box& mdat : media) {
    if (const auto gap = first_gap(read, mdat.data, std::min(mdat.end, size))) {
      return UnreadStretch{gap->first, gap->second - gap->first,
                           "media data no track holds, in the mdat box at byte " + std::to_string(mdat.at)};
    }
  }
  return std::nullopt;
}

}  // namespace zephrane::source_walks
