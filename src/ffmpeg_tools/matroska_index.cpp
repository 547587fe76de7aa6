#include "ffmpeg_tools/matroska_index.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

#include "model/paths.h"

namespace zephrane {

namespace {

// Read by hand: only four element IDs and the sizes of the segment's
// children are needed, not a Matroska library (none is packaged for the
// Windows build, and the file is walked, not parsed).
constexpr std::uint32_t kEbmlHeader = 0x1A45DFA3;
constexpr std::uint32_t kSegment = 0x18538067;
constexpr std::uint32_t kCues = 0x1C53BB6B;
constexpr std::uint32_t kCuePoint = 0xBB;

const char* const kUnfinished = "Output lacks its index: the file was not finished";

struct Element {
  std::uint32_t id = 0;
  std::optional<std::uint64_t> size;  // nullopt: "unknown", as a file still being written states it
  std::uint64_t data = 0;             // where its contents begin
  std::uint64_t end() const { return data + *size; }
};

// The length of a variable-size integer from its first byte (1 to `max`),
// 0 when the byte starts none.
int vint_length(std::uint8_t first, int max) {
  for (int length = 1; length <= max; ++length) {
    if (first & (0x80 >> (length - 1))) return length;
  }
  return 0;
}

// The element header at `at`, nullopt when the bytes there are none.
std::optional<Element> read_element(std::istream& in, std::uint64_t at, std::uint64_t size) {
  if (at >= size) return std::nullopt;
  std::array<std::uint8_t, 12> bytes{};
  const std::uint64_t available = std::min<std::uint64_t>(bytes.size(), size - at);
  in.clear();
  in.seekg(static_cast<std::streamoff>(at));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(available));
  if (static_cast<std::uint64_t>(in.gcount()) != available) return std::nullopt;

  const int id_length = vint_length(bytes[0], 4);
  if (id_length == 0 || static_cast<std::uint64_t>(id_length) >= available) return std::nullopt;
  Element element;
  for (int i = 0; i < id_length; ++i) element.id = (element.id << 8) | bytes[static_cast<std::size_t>(i)];

  const std::uint8_t first = bytes[static_cast<std::size_t>(id_length)];
  const int size_length = vint_length(first, 8);
  if (size_length == 0 || static_cast<std::uint64_t>(id_length + size_length) > available) return std::nullopt;
  std::uint64_t value = first & (0xFFu >> size_length);
  bool all_ones = value == (0xFFu >> size_length);
  for (int i = 1; i < size_length; ++i) {
    const std::uint8_t byte = bytes[static_cast<std::size_t>(id_length + i)];
    value = (value << 8) | byte;
    all_ones = all_ones && byte == 0xFF;
  }
  if (!all_ones) element.size = value;
  element.data = at + static_cast<std::uint64_t>(id_length + size_length);
  return element;
}

// Whether `cues` hold a point; ffmpeg puts a CRC-32 element before them.
bool holds_a_cue_point(std::istream& in, const Element& cues, std::uint64_t size) {
  std::uint64_t at = cues.data;
  while (at < cues.end()) {
    const std::optional<Element> child = read_element(in, at, size);
    if (!child || !child->size) return false;
    if (child->id == kCuePoint) return true;
    at = child->end();
  }
  return false;
}

}  // namespace

std::optional<std::string> matroska_index_problem(std::istream& in, std::uint64_t size) {
  const std::optional<Element> header = read_element(in, 0, size);
  if (!header || header->id != kEbmlHeader || !header->size) return std::string("Output is not a Matroska file");
  const std::optional<Element> segment = read_element(in, header->end(), size);
  if (!segment || segment->id != kSegment) return std::string("Output is not a Matroska file");
  if (!segment->size) return std::string(kUnfinished);
  if (segment->end() > size) return std::string("Output is cut short: the file ends inside its segment");

  bool cues = false;
  std::uint64_t at = segment->data;
  // Each step moves on by a whole element, header included: the walk ends.
  while (at < segment->end()) {
    const std::optional<Element> element = read_element(in, at, segment->end());
    if (!element) return "Output is damaged: no element at byte " + std::to_string(at);
    if (!element->size) return std::string(kUnfinished);
    if (element->end() > segment->end()) {
      return "Output is cut short: an element at byte " + std::to_string(at) + " ends past the segment";
    }
    if (element->id == kCues) cues = cues || holds_a_cue_point(in, *element, element->end());
    at = element->end();
  }
  if (!cues) return std::string("Output lacks its index (no cues)");
  return std::nullopt;
}

std::optional<std::string> matroska_index_problem(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  if (ec || !in) {
    return "Output cannot be read: " + path_to_utf8(path.filename()) + (ec ? ": " + ec.message() : std::string());
  }
  return matroska_index_problem(in, size);
}

}  // namespace zephrane
