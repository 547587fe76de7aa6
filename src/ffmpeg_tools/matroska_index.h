// Whether a Matroska file was finished: its segment states its size, every
// element in it is whole, and it holds its index (the cues), without which a
// player cannot seek. ffmpeg writes the segment's size and the cues only at
// the end of the encode, so a file whose end was never written (a full disk,
// a killed encoder) lacks them even where every packet before the cut reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>

namespace zephrane {

// Walks the top-level elements of the Matroska bytes `in` holds (`size` of
// them): the EBML header, then the segment, then each element inside it by
// its stated size. Returns what is wrong ("Output lacks its index: the file
// was not finished", "Output is cut short: ..."), nullopt when the segment
// is whole and holds cues. Reads a few bytes per element, never the
// clusters' contents. Any thread.
std::optional<std::string> matroska_index_problem(std::istream& in, std::uint64_t size);

// The same for the file at `path`; a file that cannot be opened is a problem
// too. Any thread.
std::optional<std::string> matroska_index_problem(const std::filesystem::path& path);

}  // namespace zephrane
