#include "ffmpeg_tools/source_structure.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "ffmpeg_tools/source_walks.h"
#include "platform/platform.h"

namespace zephrane {

bool MemoryReader::read(std::uint64_t at, std::uint8_t* into, std::size_t length) {
  if (at > bytes_.size() || length > bytes_.size() - at) return false;
  std::memcpy(into, bytes_.data() + at, length);
  return true;
}

namespace {
// Large enough to hold the headers of many small packets at once, small
// enough that a skip over a video frame reads little of it.
constexpr std::size_t kWindow = 64 * 1024;
}  // namespace

FileReader::FileReader(const std::filesystem::path& path, std::uint64_t size)
    : in_(long_path(path), std::ios::binary), size_(size) {}

bool FileReader::read(std::uint64_t at, std::uint8_t* into, std::size_t length) {
  if (at > size_ || length > size_ - at) return false;
  if (length > kWindow) {
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(at));
    in_.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(length));
    return in_.gcount() == static_cast<std::streamsize>(length);
  }
  if (at < window_at_ || at + length > window_at_ + window_.size()) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size_ - at));
    window_.resize(want);
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(at));
    in_.read(reinterpret_cast<char*>(window_.data()), static_cast<std::streamsize>(want));
    window_.resize(static_cast<std::size_t>(std::max<std::streamsize>(in_.gcount(), 0)));
    window_at_ = at;
    if (window_.size() < length) return false;
  }
  std::memcpy(into, window_.data() + (at - window_at_), length);
  return true;
}

namespace source_walks {

Packets::Packets(std::vector<PacketBytes> packets) : sorted_(std::move(packets)) {
  std::sort(sorted_.begin(), sorted_.end(), [](const PacketBytes& a, const PacketBytes& b) { return a.pos < b.pos; });
  running_.reserve(sorted_.size() + 1);
  running_.push_back(0);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  ranges.reserve(sorted_.size());
  for (const PacketBytes& p : sorted_) {
    running_.push_back(running_.back() + p.size);
    if (p.size > 0 && p.pos + p.size > p.pos) ranges.emplace_back(p.pos, p.pos + p.size);
  }
  ranges_ = merged(std::move(ranges));
}

std::pair<std::size_t, std::size_t> Packets::between(std::uint64_t begin, std::uint64_t end) const {
  const auto by_pos = [](const PacketBytes& p, std::uint64_t pos) { return p.pos < pos; };
  const auto first = std::lower_bound(sorted_.begin(), sorted_.end(), begin, by_pos);
  const auto last = std::lower_bound(first, sorted_.end(), end, by_pos);
  return {static_cast<std::size_t>(first - sorted_.begin()), static_cast<std::size_t>(last - sorted_.begin())};
}

std::uint64_t Packets::held(std::uint64_t begin, std::uint64_t end) const {
  const auto [first, last] = between(begin, end);
  return running_[last] - running_[first];
}

bool Packets::any(std::uint64_t begin, std::uint64_t end) const { return count(begin, end) != 0; }

std::uint64_t Packets::count(std::uint64_t begin, std::uint64_t end) const {
  const auto [first, last] = between(begin, end);
  return last - first;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> merged(std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges) {
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const auto& r : ranges) {
    if (!out.empty() && r.first <= out.back().second) {
      out.back().second = std::max(out.back().second, r.second);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> first_gap(
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges, std::uint64_t begin, std::uint64_t end) {
  // The last range that begins at or before `begin`, then on.
  auto it = std::upper_bound(ranges.begin(), ranges.end(), begin,
                             [](std::uint64_t value, const auto& r) { return value < r.first; });
  if (it != ranges.begin()) --it;
  std::uint64_t at = begin;
  for (; it != ranges.end() && at < end; ++it) {
    if (it->second <= at) continue;
    if (it->first > at) return std::pair{at, std::min(it->first, end)};
    at = it->second;
  }
  if (at < end) return std::pair{at, end};
  return std::nullopt;
}

std::optional<std::uint64_t> big_endian(ByteReader& in, std::uint64_t at, std::size_t length) {
  std::uint8_t bytes[8];
  if (length > 8 || !in.read(at, bytes, length)) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < length; ++i) value = value << 8 | bytes[i];
  return value;
}

std::optional<std::uint64_t> little_endian(ByteReader& in, std::uint64_t at, std::size_t length) {
  std::uint8_t bytes[8];
  if (length > 8 || !in.read(at, bytes, length)) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = length; i > 0; --i) value = value << 8 | bytes[i - 1];
  return value;
}

std::uint64_t first_nonzero(ByteReader& in, std::uint64_t begin, std::uint64_t end) {
  std::array<std::uint8_t, 16 * 1024> block{};
  for (std::uint64_t at = begin; at < end;) {
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - at));
    if (!in.read(at, block.data(), length)) return at;
    const auto end_of_block = block.begin() + static_cast<std::ptrdiff_t>(length);
    const auto nonzero = std::find_if(block.begin(), end_of_block, [](std::uint8_t byte) { return byte != 0; });
    if (nonzero != end_of_block) return at + static_cast<std::uint64_t>(nonzero - block.begin());
    at += length;
  }
  return end;
}

std::string hex(std::uint64_t value) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  if (out.size() % 2 != 0) out.insert(out.begin(), '0');
  return "0x" + out;
}

}  // namespace source_walks

namespace {
// Zero bytes from `at` to the end of the file, after all the container
// holds: space a recorder set aside ahead of what it wrote, or a download
// cut short. They hold nothing a copy could lose. A stretch of zeros
// between a container's parts is no such thing: it is a hole where data was
// lost or has not yet arrived (a download that fetches its pieces out of
// order), and what follows it a reader finds only where it happens to pick
// up again; that stays a stretch unread.
bool zeros_to_the_end(ByteReader& in, std::uint64_t at) {
  return source_walks::first_nonzero(in, at, in.size()) == in.size();
}
}  // namespace

SourceAccount account_source_bytes(ByteReader& in, std::vector<PacketBytes> packets) {
  using namespace source_walks;
  const Packets read(std::move(packets));
  SourceAccount account;
  if (in.size() == 0) return account;
  if (looks_like_matroska(in)) {
    account.container = "Matroska";
    account.unread = walk_matroska_source(in, read, account);
  } else if (looks_like_mp4(in)) {
    account.container = "MP4";
    account.unread = walk_mp4_source(in, read, account);
  } else if (looks_like_flv(in)) {
    account.container = "FLV";
    account.unread = walk_flv_source(in, read);
  } else if (looks_like_avi(in)) {
    account.container = "AVI";
    account.unread = walk_avi_source(in, read, account);
  } else if (looks_like_asf(in)) {
    account.container = "ASF";
    account.unread = walk_asf_source(in, read);
  } else if (const TransportPackets layout = transport_packets(in); layout.size != 0) {
    account.container = "MPEG-TS";
    account.unread = walk_transport_stream(in, read, layout);
  } else {
    // A container no walk knows (raw streams, say): accounted only where
    // ffmpeg's packets cover every byte.
    const auto gap = first_gap(read.ranges(), 0, in.size());
    account.unknown = gap && !zeros_to_the_end(in, gap->first);
  }
  if (account.unread && account.unread->at + account.unread->length == in.size() &&
      zeros_to_the_end(in, account.unread->at)) {
    account.unread.reset();
  }
  return account;
}

}  // namespace zephrane
