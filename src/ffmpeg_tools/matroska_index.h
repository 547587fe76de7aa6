// Whether a Matroska file was finished and is as its muxer wrote it: its
// segment states its size, every element in it is whole and matches its
// CRC-32, and it holds its index (the cues), without which a player cannot
// seek. ffmpeg writes the segment's size and the cues only at
// the end of the encode, so a file whose end was never written (a full disk,
// a killed encoder) lacks them even where every packet before the cut reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>

namespace zephrane {

// What a walk of a Matroska file found wrong; both empty when nothing.
struct MatroskaWalk {
  // A top-level element whose CRC-32 does not match its contents: bytes
  // changed after the muxer wrote them ("Output is damaged: the CRC-32 of
  // the cluster at byte 90112 does not match its contents").
  std::optional<std::string> damage;
  // The file's shape: not Matroska, not finished, cut short, no cues.
  std::optional<std::string> problem;
};

// Walks the top-level elements of the Matroska bytes `in` holds (`size` of
// them): the EBML header, then the segment, then each element inside it by
// its stated size. The problem is what is wrong with the shape ("Output
// lacks its index: the file was not finished", "Output is cut short: ..."),
// none when the segment is whole and holds cues. ffmpeg's muxer opens each
// element of the segment (clusters, cues, tracks, ...) with a CRC-32 of the
// rest of it, so the walk reads every byte of every whole element that has
// one and checks it: a block of bytes zeroed or scattered bytes changed show
// there, where a decode may pass over them without a word. Any thread.
MatroskaWalk walk_matroska(std::istream& in, std::uint64_t size);

// The same for the file at `path`; a file that cannot be opened or read is a
// problem too. Any thread.
MatroskaWalk walk_matroska(const std::filesystem::path& path);

// The damage, else the problem, of walk_matroska. Any thread.
std::optional<std::string> matroska_index_problem(std::istream& in, std::uint64_t size);
std::optional<std::string> matroska_index_problem(const std::filesystem::path& path);

}  // namespace zephrane
