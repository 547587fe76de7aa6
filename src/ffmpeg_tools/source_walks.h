// The walks of each container that account_source_bytes() chooses from, and
// what they share. Each reads the container's own structure and judges the
// rest against the packets ffmpeg read; each returns the first stretch that
// is neither, nullopt when there is none. Pure over the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ffmpeg_tools/source_structure.h"

namespace zephrane::source_walks {

// The packets ffmpeg read, sorted by position, for the questions the walks
// ask of a stretch of the file.
class Packets {
 public:
  explicit Packets(std::vector<PacketBytes> packets);
  // The bytes of the packets whose position lies in [begin, end).
  std::uint64_t held(std::uint64_t begin, std::uint64_t end) const;
  bool any(std::uint64_t begin, std::uint64_t end) const;
  // How many packets lie at positions in [begin, end).
  std::uint64_t count(std::uint64_t begin, std::uint64_t end) const;
  bool at(std::uint64_t pos) const { return any(pos, pos + 1); }
  // The packets' bytes (position to position + size) merged into ranges.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges() const { return ranges_; }
  bool empty() const { return sorted_.empty(); }
  std::uint64_t last_pos() const { return sorted_.empty() ? 0 : sorted_.back().pos; }

 private:
  // The indexes in sorted_ of the first packet at or past `begin` and of the
  // first at or past `end`.
  std::pair<std::size_t, std::size_t> between(std::uint64_t begin, std::uint64_t end) const;

  std::vector<PacketBytes> sorted_;
  std::vector<std::uint64_t> running_;  // the sizes summed up to each packet
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_;
};

// Reads `length` (at most 8) bytes as a big- or little-endian number.
std::optional<std::uint64_t> big_endian(ByteReader& in, std::uint64_t at, std::size_t length);
std::optional<std::uint64_t> little_endian(ByteReader& in, std::uint64_t at, std::size_t length);

// The first byte of [begin, end) that `ranges` (sorted, merged) do not
// cover, with the end of that gap; nullopt when every byte is covered.
std::optional<std::pair<std::uint64_t, std::uint64_t>> first_gap(
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges, std::uint64_t begin, std::uint64_t end);

// Sorts and merges ranges (begin, end) that touch or overlap.
std::vector<std::pair<std::uint64_t, std::uint64_t>> merged(std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges);

std::string hex(std::uint64_t value);

// The first byte of [begin, end) that is not zero or cannot be read; `end`
// when every byte is zero. Reads the stretch a block at a time.
std::uint64_t first_nonzero(ByteReader& in, std::uint64_t begin, std::uint64_t end);

// Whether the bytes begin as each container does.
bool looks_like_matroska(ByteReader& in);
bool looks_like_mp4(ByteReader& in);
bool looks_like_flv(ByteReader& in);
// How a transport stream's packets lie in the file: their size (188, or 192
// for M2TS; 0 where the bytes are no transport stream) and where the first
// whole one begins, past the tail of a packet cut off by the file's start (a
// recording begun mid-packet, a file split by bytes).
struct TransportPackets {
  std::size_t size = 0;
  std::uint64_t first = 0;
};
TransportPackets transport_packets(ByteReader& in);
bool looks_like_avi(ByteReader& in);
bool looks_like_asf(ByteReader& in);

// The walks of Matroska, MP4 and AVI also note in `account` what ffmpeg
// carries into no copy (SourceAccount::not_carried, hidden_by_edits).
std::optional<UnreadStretch> walk_matroska_source(ByteReader& in, const Packets& packets, SourceAccount& account);
std::optional<UnreadStretch> walk_mp4_source(ByteReader& in, const Packets& packets, SourceAccount& account);
std::optional<UnreadStretch> walk_flv_source(ByteReader& in, const Packets& packets);
std::optional<UnreadStretch> walk_transport_stream(ByteReader& in, const Packets& packets, TransportPackets layout);
std::optional<UnreadStretch> walk_avi_source(ByteReader& in, const Packets& packets, SourceAccount& account);
std::optional<UnreadStretch> walk_asf_source(ByteReader& in, const Packets& packets);

}  // namespace zephrane::source_walks
