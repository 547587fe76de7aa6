// Matroska's elements built by hand for the tests of the byte account: an
// ID, a size of eight bytes (the longest form, which every reader takes) and
// the data.
#pragma once

#include <cstdint>
#include <string>

namespace zephrane::testing {

inline std::string ebml(std::uint32_t id, const std::string& data) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if ((id >> shift) != 0) out += static_cast<char>((id >> shift) & 0xFF);
  }
  out += '\x01';
  for (int shift = 48; shift >= 0; shift -= 8) out += static_cast<char>((data.size() >> shift) & 0xFF);
  return out + data;
}

// An element of one byte's number (a track's number, a flag, an algorithm).
inline std::string ebml_byte(std::uint32_t id, std::uint8_t value) {
  return ebml(id, std::string(1, static_cast<char>(value)));
}

}  // namespace zephrane::testing
