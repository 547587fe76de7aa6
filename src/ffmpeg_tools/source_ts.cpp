// MPEG transport streams (.ts, and .m2ts with its 4-byte time before each
// packet), accounted by transport packet and PID, since ffprobe places a
// packet only at the transport packet where its PES begins. The
// container's own: null packets, the tables (the PAT, the PMTs it names,
// and the PIDs below 0x20 that carry the other tables), packets with no
// payload (an adaptation field alone: a clock reference, stuffing), those
// the sender marked as damaged, and the sections other PIDs carry. Every PES that begins in the file
// must begin at a packet ffmpeg read, and the packets that continue it
// belong to it. A PID's packets before its first PES start continue one
// that began before the recording did: no program can read them, nor the
// tail of a packet the file's start cut off.
#include <algorithm>
#include <array>
#include <set>

#include "ffmpeg_tools/source_walks.h"

namespace zephrane::source_walks {

namespace {

constexpr std::uint8_t kSync = 0x47;
constexpr unsigned kNullPid = 0x1FFF;
constexpr unsigned kAtscBasePid = 0x1FFB;

// The PMT PIDs a PAT section in `payload` names (the network PID too).
void read_pat(const std::uint8_t* payload, std::size_t length, std::set<unsigned>& tables) {
  if (length < 1) return;
  const std::size_t pointer = payload[0];
  std::size_t at = 1 + pointer;
  if (at + 8 > length || payload[at] != 0x00) return;
  const std::size_t section_length = (std::size_t{payload[at + 1]} & 0x0F) << 8 | payload[at + 2];
  // After the 5 bytes past the length come the programs, then the CRC.
  const std::size_t end = std::min(length, at + 3 + section_length);
  if (end < 4) return;
  for (std::size_t row = at + 8; row + 4 <= end - 4; row += 4) {
    tables.insert((unsigned{payload[row + 2]} & 0x1F) << 8 | payload[row + 3]);
  }
}

}  // namespace

TransportPackets transport_packets(ByteReader& in) {
  // Whether a sync byte begins each of `count` packets of `size` from
  // `sync` on, as far as the file goes; false where it holds fewer than
  // `least`.
  const auto in_step = [&](std::size_t size, std::uint64_t sync, int count, int least) {
    int seen = 0;
    for (std::uint64_t at = sync; seen < count && at < in.size(); at += size, ++seen) {
      std::uint8_t byte = 0;
      if (!in.read(at, &byte, 1) || byte != kSync) return false;
    }
    return seen >= least;
  };
  if (in_step(188, 0, 3, 1)) return {188, 0};
  if (in_step(192, 4, 3, 1)) return {192, 0};
  // The tail of a packet cut off by the file's start, which no program can
  // read (as the end's cut-off packet), then packets in step. More of them
  // must agree here, since a byte anywhere may happen to be a sync byte.
  for (const std::size_t size : {std::size_t{188}, std::size_t{192}}) {
    const std::size_t prefix = size - 188;
    for (std::uint64_t sync = 0; sync < size; ++sync) {
      // A packet whose 4-byte time alone is cut is whole to ffmpeg, which
      // reads it but can place none of it: it is judged as a packet begun
      // before the file, like the tail of one.
      if (in_step(size, sync, 8, 2)) return {size, sync >= prefix ? sync - prefix : sync + 188};
    }
  }
  return {};
}

std::optional<UnreadStretch> walk_transport_stream(ByteReader& in, const Packets& packets, TransportPackets layout) {
  const std::uint64_t size = in.size();
  const std::size_t packet_size = layout.size;
  const std::size_t prefix = packet_size - 188;
  std::set<unsigned> tables;
  // Whether each PID's PES now going on began at a packet ffmpeg read.
  std::array<std::int8_t, 8192> started{};  // 0: none seen yet
  std::array<std::uint8_t, 188> ts{};
  for (std::uint64_t at = layout.first; at < size; at += packet_size) {
    // A packet cut off by the end of the file.
    if (size - at < packet_size) break;
    if (!in.read(at + prefix, ts.data(), ts.size())) return UnreadStretch{at, size - at, "bytes that cannot be read"};
    if (ts[0] != kSync) {
      // Nothing but zero bytes to the end of the file, which hold nothing
      // (as account_source_bytes() judges them, here read only once).
      if (first_nonzero(in, at, size) == size) return std::nullopt;
      // ffmpeg looks for the next packet and passes over what lies between.
      std::uint64_t next = at + 1;
      for (; next + prefix < size; ++next) {
        std::uint8_t byte = 0;
        if (in.read(next + prefix, &byte, 1) && byte == kSync) break;
      }
      if (next + prefix >= size) next = size;
      return UnreadStretch{at, next - at, "bytes that are no transport stream packet"};
    }
    const unsigned pid = (unsigned{ts[1]} & 0x1F) << 8 | ts[2];
    const bool damaged = ts[1] & 0x80;
    const bool starts = ts[1] & 0x40;
    const unsigned control = ts[3] >> 4 & 3;
    const bool payload = control & 1;
    if (damaged || !payload || pid == kNullPid || pid == kAtscBasePid || pid < 0x20 || tables.count(pid) != 0) {
      if (pid == 0 && payload && starts && !damaged) {
        std::size_t from = 4;
        if (control & 2) from += 1 + ts[4];
        if (from < ts.size()) read_pat(ts.data() + from, ts.size() - from, tables);
      }
      continue;
    }
    if (starts) {
      std::size_t from = 4;
      if (control & 2) from += 1 + ts[4];
      // A payload that opens with no PES start code carries sections: the
      // tables a broadcast sends besides its programme (splice cues, data
      // carousels), the container's own like the PAT.
      const bool pes = from + 3 <= ts.size() && ts[from] == 0 && ts[from + 1] == 0 && ts[from + 2] == 1;
      started[pid] = !pes || packets.at(at) ? 1 : -1;
    }
    if (started[pid] < 0) {
      return UnreadStretch{at, packet_size, "a PES packet of PID " + hex(pid) + " that ffmpeg did not read"};
    }
  }
  return std::nullopt;
}

}  // namespace zephrane::source_walks
