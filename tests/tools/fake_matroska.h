// The stand-in video files of the fake tools are lines of text; an output
// the fake ffmpeg writes is that text inside the smallest finished Matroska
// file (an EBML header, a segment that states its size, the text in a Void
// element, and cues that open with their CRC-32, as ffmpeg writes them), so the program's check of the Matroska structure reads
// it as it reads a real one. The fake ffprobe reads the lines as they are:
// the text begins on a line of its own.
#pragma once

#include <cstdint>
#include <string>

namespace zephrane::tools {

inline void put_size(std::string& out, std::uint64_t size) {
  out += static_cast<char>(0x01);  // an eight-byte size
  for (int shift = 48; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xFF);
}

inline constexpr std::size_t kFakeMatroskaTextStart = 5 + 12 + 9 + 1;
inline const std::string kFakeCues("\x1C\x53\xBB\x6B\x88\xBF\x84\xAC\xE6\x50\xAB\xBB\x80", 13);

// `text` as a finished Matroska file; `finished` false gives one whose end
// was never written: the segment's size unknown, no cues.
inline std::string as_fake_matroska(const std::string& text, bool finished = true) {
  std::string out("\x1A\x45\xDF\xA3\x80\x18\x53\x80\x67", 9);
  const std::uint64_t void_size = 1 + text.size();
  if (finished) {
    put_size(out, 9 + void_size + kFakeCues.size());
  } else {
    out += std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);
  }
  out += static_cast<char>(0xEC);
  put_size(out, void_size);
  out += '\n';
  out += text;
  if (finished) out += kFakeCues;
  return out;
}

// The text of a file made by as_fake_matroska; other bytes as they are.
inline std::string text_of_fake_matroska(const std::string& bytes) {
  if (bytes.size() < kFakeMatroskaTextStart || bytes.compare(0, 4, "\x1A\x45\xDF\xA3") != 0) return bytes;
  std::string text = bytes.substr(kFakeMatroskaTextStart);
  if (text.size() >= kFakeCues.size() && text.compare(text.size() - kFakeCues.size(), kFakeCues.size(), kFakeCues) == 0) {
    text.erase(text.size() - kFakeCues.size());
  }
  return text;
}

// The fake ffprobe lists a stream that ends at `end` seconds as packets of
// 40 ms from 0, each a key packet; the fake ffmpeg's decode reads as many.
inline constexpr double kFakePacketDuration = 0.04;
inline int fake_packet_count(double end) {
  const int count = static_cast<int>(end / kFakePacketDuration + 0.5);
  return count > 0 ? count : 1;
}

}  // namespace zephrane::tools
