// Whether every byte of a source is accounted for before its copy may
// replace it: each byte lies in a packet ffmpeg read, or in the container's
// own structure (headers, indexes, padding). A stretch that is neither is
// data an encode would drop without a word: a second recording joined on, a
// cluster whose ID lost a bit, blocks of a track nobody declared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephrane {

// Where a packet ffmpeg read lies in the file, as ffprobe reports it: its
// position and size. What the position names differs by container (the
// block's data in Matroska, the tag in FLV, the chunk's data in AVI, the
// transport stream packet where the PES begins in MPEG-TS, the data packet
// in ASF); each walk knows its own.
struct PacketBytes {
  std::uint64_t pos = 0;
  std::uint64_t size = 0;
};

// Random access to the bytes of a file. read() is false when the bytes
// cannot all be read (past the end, an I/O error).
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual std::uint64_t size() const = 0;
  virtual bool read(std::uint64_t at, std::uint8_t* into, std::size_t length) = 0;
};

// Bytes held in memory (tests, the fuzzer).
class MemoryReader : public ByteReader {
 public:
  explicit MemoryReader(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read(std::uint64_t at, std::uint8_t* into, std::size_t length) override;

 private:
  std::string_view bytes_;
};

// A file read through a window of its own: the walks read small headers
// forward with skips over payloads, which one read of the window serves
// where they lie close together.
class FileReader : public ByteReader {
 public:
  // `size` is the file's size as its identity gave it.
  FileReader(const std::filesystem::path& path, std::uint64_t size);
  bool open() const { return static_cast<bool>(in_); }
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t at, std::uint8_t* into, std::size_t length) override;

 private:
  std::ifstream in_;
  std::uint64_t size_;
  std::vector<std::uint8_t> window_;
  std::uint64_t window_at_ = 0;
};

// A stretch of the file that is neither read nor structure.
struct UnreadStretch {
  std::uint64_t at = 0;
  std::uint64_t length = 0;
  std::string what;  // "a second FLV header: another recording joined on"
};

struct SourceAccount {
  // "Matroska", "MP4", "FLV", "MPEG-TS", "AVI", "ASF"; empty when the bytes
  // are none of these.
  std::string container;
  // The first stretch that is neither; nullopt when every byte is
  // accounted for, or where the container was not recognised (see
  // `unknown`).
  std::optional<UnreadStretch> unread;
  // The container was not recognised and ffmpeg's packets leave bytes
  // uncovered: whether those are structure or lost data cannot be told.
  bool unknown = false;
  // The first thing the container holds that ffmpeg reads into no copy,
  // in words that follow "its" ("XMP metadata", "binary tag THUMBNAIL");
  // nullopt when none was found. Only the original keeps it.
  std::optional<std::string> not_carried;
  // MP4: the bytes of the samples that its edit lists hide from play and
  // ffmpeg reads no packet of. They count as the container's own: no
  // player plays them, and no copy holds them.
  std::uint64_t hidden_by_edits = 0;
  // Matroska: the tracks whose frames are stored compressed (`method`
  // "zlib", "bzlib", "LZO") and whose packets hold exactly the stored bytes
  // of each of their blocks, as an ffmpeg that cannot undo that compression
  // hands them on. A frame ffmpeg restored is of another size but by chance.
  struct HeldCompressed {
    std::uint64_t track = 0;  // its TrackNumber
    std::string method;
  };
  std::vector<HeldCompressed> held_compressed;
};

// Accounts for every byte `in` holds against the packets ffmpeg read
// (`packets`, any order). Reads only the headers where the container lets
// payloads be skipped. Pure over the reader; any thread.
SourceAccount account_source_bytes(ByteReader& in, std::vector<PacketBytes> packets);

}  // namespace zephrane
