// The header of an EBML element (Matroska's building block): its ID and its
// size, each a variable-length number. Shared by the walk of a finished
// copy and the account of a source's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zephrane {

struct EbmlHeader {
  std::uint32_t id = 0;
  std::optional<std::uint64_t> size;  // nullopt: "unknown", as a live recording writes it
  std::size_t length = 0;             // of the ID and the size together
};

// The length of a variable-size number from its first byte (1 to `max`), 0
// when the byte starts none. Pure.
inline int ebml_vint_length(std::uint8_t first, int max) {
  for (int length = 1; length <= max; ++length) {
    if (first & (0x80 >> (length - 1))) return length;
  }
  return 0;
}

// The header the `available` bytes at `bytes` begin with (an ID of up to 4
// bytes, a size of up to 8); nullopt when they begin none. Pure.
inline std::optional<EbmlHeader> parse_ebml_header(const std::uint8_t* bytes, std::size_t available) {
  if (available == 0) return std::nullopt;
  const int id_length = ebml_vint_length(bytes[0], 4);
  if (id_length == 0 || static_cast<std::size_t>(id_length) >= available) return std::nullopt;
  EbmlHeader header;
  for (int i = 0; i < id_length; ++i) header.id = header.id << 8 | bytes[i];
  const std::uint8_t first = bytes[id_length];
  const int size_length = ebml_vint_length(first, 8);
  if (size_length == 0 || static_cast<std::size_t>(id_length + size_length) > available) return std::nullopt;
  std::uint64_t value = first & (0xFFu >> size_length);
  bool all_ones = value == (0xFFu >> size_length);
  for (int i = 1; i < size_length; ++i) {
    const std::uint8_t byte = bytes[id_length + i];
    value = value << 8 | byte;
    all_ones = all_ones && byte == 0xFF;
  }
  if (!all_ones) header.size = value;
  header.length = static_cast<std::size_t>(id_length + size_length);
  return header;
}

}  // namespace zephrane
