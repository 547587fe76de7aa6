// The account of every byte of a source on small crafted files of each
// container: what is structure, what must be a packet, and the stretch named
// when a byte is neither.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ffmpeg_tools/source_structure.h"
#include "support/ebml_bytes.h"

namespace zephrane {
namespace {

std::string big(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::string little(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

SourceAccount account(const std::string& bytes, const std::vector<PacketBytes>& packets) {
  MemoryReader in(bytes);
  return account_source_bytes(in, packets);
}

// --- FLV: a header, then tags each followed by the size of the one before.

std::string flv_tag(std::uint8_t type, const std::string& data) {
  return std::string(1, static_cast<char>(type)) + big(data.size(), 3) + std::string(7, '\0') + data +
         big(11 + data.size(), 4);
}

std::string flv_header() { return std::string("FLV\x01\x05", 5) + big(9, 4) + big(0, 4); }

TEST(FlvBytes, TagsReadAndTagsOfStructureAreWhole) {
  const std::string script = flv_tag(18, "onMetaData");
  const std::string aac_config = flv_tag(8, std::string("\xAF\x00\x12\x10", 4));
  const std::string audio = flv_tag(8, std::string("\xAF\x01", 2) + std::string(50, 'a'));
  const std::string video = flv_tag(9, std::string("\x22", 1) + std::string(80, 'v'));
  const std::string file = flv_header() + script + aac_config + audio + video;
  const std::uint64_t audio_at = flv_header().size() + script.size() + aac_config.size();
  const std::uint64_t video_at = audio_at + audio.size();
  const SourceAccount whole = account(file, {{audio_at, 50}, {video_at, 80}});
  EXPECT_EQ(whole.container, "FLV");
  EXPECT_FALSE(whole.unread);

  const SourceAccount missing = account(file, {{audio_at, 50}});
  ASSERT_TRUE(missing.unread);
  EXPECT_EQ(missing.unread->at, video_at);
  EXPECT_EQ(missing.unread->length, video.size());
  EXPECT_EQ(missing.unread->what, "a video tag ffmpeg did not read");
}

TEST(FlvBytes, ASecondHeaderIsARecordingJoinedOn) {
  const std::string audio = flv_tag(8, std::string("\x2F", 1) + std::string(40, 'a'));
  const std::string first = flv_header() + audio;
  const std::string file = first + flv_header() + audio;
  const SourceAccount a = account(file, {{flv_header().size(), 40}});
  ASSERT_TRUE(a.unread);
  EXPECT_EQ(a.unread->at, first.size());
  EXPECT_EQ(a.unread->length, file.size() - first.size());
  EXPECT_EQ(a.unread->what, "a second FLV header: another recording joined on");
}

TEST(FlvBytes, ATagCutOffByTheEndOfTheFileIsNoLoss) {
  const std::string audio = flv_tag(8, std::string("\x2F", 1) + std::string(40, 'a'));
  const std::string file = flv_header() + audio + audio.substr(0, 20);
  EXPECT_FALSE(account(file, {{flv_header().size(), 40}}).unread);
}

// --- Matroska: elements of an ID and a size, clusters of blocks.

using testing::ebml;
using testing::ebml_byte;

std::string unknown_size(std::uint32_t id) { return big(id, 4) + "\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF"; }

// A SimpleBlock of track 1 holding `frame`, no lacing.
std::string simple_block(const std::string& frame) { return ebml(0xA3, std::string("\x81\x00\x00\x80", 4) + frame); }

constexpr std::uint64_t kHeaderLength = 12;

struct Mkv {
  std::string bytes;
  std::vector<std::uint64_t> blocks;  // where each block's data begins
};

// The EBML header, then a segment of a given size holding `before`, the
// clusters of `clusters` blocks each, and `after`.
Mkv matroska(const std::string& before, const std::vector<int>& clusters, const std::string& after) {
  const std::string header = ebml(0x1A45DFA3, ebml(0x4282, "matroska"));
  Mkv mkv;
  std::string segment = before;
  const std::uint64_t segment_data = header.size() + 12;
  for (const int count : clusters) {
    std::string content = ebml(0xE7, std::string(1, '\0'));
    std::vector<std::uint64_t> offsets;
    for (int k = 0; k < count; ++k) {
      offsets.push_back(content.size() + 9);  // past the block's ID and size
      content += simple_block(std::string(30, static_cast<char>('a' + k)));
    }
    const std::uint64_t cluster_data = segment_data + segment.size() + kHeaderLength;
    for (const std::uint64_t o : offsets) mkv.blocks.push_back(cluster_data + o);
    segment += ebml(0x1F43B675, content);
  }
  segment += after;
  mkv.bytes = header + ebml(0x18538067, segment);
  return mkv;
}

std::vector<PacketBytes> each_block(const Mkv& mkv, std::uint64_t size = 30) {
  std::vector<PacketBytes> packets;
  for (const std::uint64_t at : mkv.blocks) packets.push_back({at, size});
  return packets;
}

TEST(MatroskaBytes, BlocksReadAndElementsOfStructureAreWhole) {
  // An attachment after the clusters and the cues, as a tag editor appends
  // one, is the container's own too.
  const Mkv mkv = matroska(ebml(0x1549A966, "info") + ebml(0x1654AE6B, "tracks") + ebml(0xEC, std::string(20, '\0')),
                           {3, 2}, ebml(0x1C53BB6B, "cues") + ebml(0x1941A469, std::string(500, 'F')));
  const SourceAccount a = account(mkv.bytes, each_block(mkv));
  EXPECT_EQ(a.container, "Matroska");
  EXPECT_FALSE(a.unread);
}

// What of the tags, chapters and tracks ffmpeg carries into no copy: a
// binary tag value, nested chapters, a second edition, a chapter's second
// name, an IETF language tag that says more than its language. Text tags,
// one edition of chapters and bare IETF languages it carries.
TEST(MatroskaBytes, TagsAndChaptersFfmpegDropsAreNamed) {
  const auto simple_tag = [](const char* name, std::uint32_t value_id, const std::string& value,
                             const std::string& nested = "") {
    return ebml(0x67C8, ebml(0x45A3, name) + ebml(value_id, value) + nested);
  };
  const auto tags = [](const std::string& simple_tags) {
    return ebml(0x1254C367, ebml(0x7373, ebml(0x63C0, "") + simple_tags));
  };
  const auto atom = [](const char* title, const std::string& inner = "") {
    return ebml(0xB6, ebml(0x73C4, std::string(1, '\x01')) + ebml(0x91, std::string(1, '\0')) +
                          ebml(0x80, ebml(0x85, title)) + inner);
  };
  const auto tracks = [](const std::vector<std::string>& entries) {
    std::string content;
    for (const std::string& entry : entries) content += ebml(0xAE, ebml(0xD7, std::string(1, '\x01')) + entry);
    return ebml(0x1654AE6B, content);
  };
  const auto chapters = [](const std::vector<std::string>& editions) {
    std::string content;
    for (const std::string& edition : editions) content += ebml(0x45B9, edition);
    return ebml(0x1043A770, content);
  };
  const struct {
    const char* name;
    std::string elements;
    std::optional<std::string> not_carried;
  } cases[] = {
      {"text tags and chapters side by side",
       tags(simple_tag("TITLE", 0x4487, "A film", simple_tag("SORT_WITH", 0x4487, "Film, A"))) +
           chapters({atom("One") + atom("Two")}),
       std::nullopt},
      {"an empty binary value", tags(simple_tag("COVER", 0x4485, "")), std::nullopt},
      {"a binary tag", tags(simple_tag("TITLE", 0x4487, "A film") + simple_tag("THUMBNAIL", 0x4485, "\x89PNG")),
       "binary tag THUMBNAIL"},
      {"a binary tag nested in a text tag",
       tags(simple_tag("ARTIST", 0x4487, "Someone", simple_tag("PORTRAIT", 0x4485, "jpeg"))), "binary tag PORTRAIT"},
      {"chapters within a chapter", chapters({atom("Part", atom("Scene 1") + atom("Scene 2"))}),
       "chapters within chapters"},
      {"two editions", chapters({atom("One"), atom("Director's one")}), "second edition of chapters"},
      {"a second edition without chapters", chapters({atom("One"), ""}), std::nullopt},
      // The copy's one edition is its default too; an order is not kept.
      {"one edition marked default and not ordered",
       chapters({ebml(0x45DB, std::string(1, '\x01')) + ebml(0x45DD, std::string(1, '\0')) + atom("One")}),
       std::nullopt},
      {"an ordered edition", chapters({ebml(0x45DD, std::string(1, '\x01')) + atom("One") + atom("Two")}),
       "ordered chapters"},
      {"a chapter that plays another file",
       chapters({atom("One", ebml(0x6E67, std::string(16, '\x07'))) + atom("Two")}),
       "chapters that play another file"},
      {"a chapter named in two languages",
       chapters({atom("Intro", ebml(0x80, ebml(0x85, "Anfang") + ebml(0x437C, "ger")))}),
       "chapter names in several languages"},
      {"a chapter name's bare IETF language",
       chapters({ebml(0xB6, ebml(0x73C4, std::string(1, '\x01')) +
                                ebml(0x80, ebml(0x85, "Intro") + ebml(0x437C, "eng") + ebml(0x437D, "en")))}),
       std::nullopt},
      {"a chapter name's IETF language with a region",
       chapters({ebml(0xB6, ebml(0x73C4, std::string(1, '\x01')) +
                                ebml(0x80, ebml(0x85, "Intro") + ebml(0x437C, "por") + ebml(0x437D, "pt-BR")))}),
       "language tag pt-BR"},
      {"tracks' bare IETF languages",
       tracks({ebml(0x22B59C, "eng") + ebml(0x22B59D, "en"), ebml(0x22B59D, "und")}), std::nullopt},
      {"a track's IETF language with a script",
       tracks({ebml(0x22B59D, "en"), ebml(0x22B59C, "chi") + ebml(0x22B59D, std::string("zh-Hant\0", 8))}),
       "language tag zh-Hant"},
  };
  for (const auto& c : cases) {
    const Mkv mkv = matroska(ebml(0x1549A966, "info") + c.elements, {2}, "");
    const SourceAccount a = account(mkv.bytes, each_block(mkv));
    EXPECT_FALSE(a.unread) << c.name;
    EXPECT_EQ(a.not_carried, c.not_carried) << c.name;
    // After the clusters, where a tag editor appends them, the same.
    const Mkv after = matroska(ebml(0x1549A966, "info"), {2}, c.elements);
    EXPECT_EQ(account(after.bytes, each_block(after)).not_carried, c.not_carried) << c.name;
  }
}

// Zero bytes after all the file holds are no loss; the same zeros between
// the segment and what follows it are a hole, which stays unread, and so do
// zeros with one other byte among them.
TEST(MatroskaBytes, ZeroBytesAreNoLossOnlyAtTheEnd) {
  const Mkv mkv = matroska(ebml(0x1549A966, "info"), {2}, "");
  const std::string zeros(20000, '\0');
  EXPECT_FALSE(account(mkv.bytes + zeros, each_block(mkv)).unread);

  const SourceAccount hole = account(mkv.bytes + zeros + ebml(0xEC, "void"), each_block(mkv));
  ASSERT_TRUE(hole.unread);
  EXPECT_EQ(hole.unread->at, mkv.bytes.size());

  std::string spoiled = zeros;
  spoiled[19999] = '\x01';
  const SourceAccount last = account(mkv.bytes + spoiled, each_block(mkv));
  ASSERT_TRUE(last.unread);
  EXPECT_EQ(last.unread->at, mkv.bytes.size());
  EXPECT_EQ(last.unread->length, zeros.size());
}

TEST(MatroskaBytes, ABlockNotReadOrReadInPartIsNamed) {
  const Mkv mkv = matroska("", {2, 2}, "");
  std::vector<PacketBytes> packets = each_block(mkv);
  packets.erase(packets.begin() + 2);
  const SourceAccount unread = account(mkv.bytes, packets);
  ASSERT_TRUE(unread.unread);
  EXPECT_EQ(unread.unread->at, mkv.blocks[2] - 9);
  EXPECT_EQ(unread.unread->length, 9u + 4 + 30);
  EXPECT_EQ(unread.unread->what.rfind("a block ffmpeg did not read, in the cluster at byte ", 0), 0u);

  packets = each_block(mkv);
  packets[1].size = 29;
  const SourceAccount part = account(mkv.bytes, packets);
  ASSERT_TRUE(part.unread);
  EXPECT_EQ(part.unread->at, mkv.blocks[1] - 9);
  EXPECT_EQ(part.unread->what.rfind("part of a block ffmpeg did not read", 0), 0u);
}

TEST(MatroskaBytes, AClusterWhoseIdLostABitIsAnElementOfUnknownKind) {
  Mkv mkv = matroska("", {2, 2, 2}, ebml(0x1C53BB6B, "cues"));
  const std::size_t second = mkv.bytes.find("\x1F\x43\xB6\x75", mkv.bytes.find("\x1F\x43\xB6\x75") + 1);
  mkv.bytes[second + 3] = '\x74';
  std::vector<PacketBytes> packets = each_block(mkv);
  packets.erase(packets.begin() + 2, packets.begin() + 4);  // ffmpeg passes over it
  const SourceAccount a = account(mkv.bytes, packets);
  ASSERT_TRUE(a.unread);
  EXPECT_EQ(a.unread->at, second);
  EXPECT_EQ(a.unread->what, "an element of unknown kind (ID 0x1F43B674)");
}

TEST(MatroskaBytes, LacedFramesShareTheirBlocksPosition) {
  // Xiph lacing: 3 frames of 10, 20 and 5 bytes, two sizes stated.
  const std::string laced = ebml(0xA3, std::string("\x81\x00\x00\x82\x02\x0A\x14", 7) + std::string(35, 'x'));
  const std::string header = ebml(0x1A45DFA3, "");
  const std::string cluster = ebml(0x1F43B675, laced);
  const std::string file = header + ebml(0x18538067, cluster);
  const std::uint64_t block_data = header.size() + 12 + 12 + 9;
  EXPECT_FALSE(account(file, {{block_data, 10}, {block_data, 20}, {block_data, 5}}).unread);
  EXPECT_TRUE(account(file, {{block_data, 10}, {block_data, 20}}).unread);
}

// A file of one track, whose entry holds `entry` besides its number, and one
// block of it holding `frames` (its flags, lace sizes and frames), in a block
// group with its duration, as ffmpeg and mkvmerge write subtitles.
struct OneBlock {
  std::string bytes;
  std::uint64_t block_data = 0;  // where the block's data begins
};

OneBlock one_block(const std::string& entry, const std::string& frames) {
  const std::string tracks = ebml(0x1654AE6B, ebml(0xAE, ebml(0xD7, std::string(1, '\x01')) + entry));
  const std::string group =
      ebml(0xA0, ebml(0xA1, std::string("\x81\x00\x00", 3) + frames) + ebml(0x9B, std::string(1, '\x10')));
  const std::string header = ebml(0x1A45DFA3, "");
  return {header + ebml(0x18538067, tracks + ebml(0x1F43B675, group)), header.size() + 12 + tracks.size() + 12 + 9 + 9};
}

// A WebVTT cue: ffmpeg's packet holds its text, not the identifier and
// settings lines before it (side data) nor the line breaks after it.
struct CueCase {
  const char* codec;
  std::string cue;
  std::optional<std::uint64_t> packet;  // its size; nullopt: none
  const char* unread;                   // the stretch's kind; nullptr: whole
};

TEST(MatroskaBytes, AWebVttCuesPacketHoldsItsTextAlone) {
  const std::vector<CueCase> cases = {
      {"D_WEBVTT/SUBTITLES", "\n\nHello", 5, nullptr},
      {"D_WEBVTT/CAPTIONS", "cue2\r\nalign:start\r\nWorld\r\n\n", 5, nullptr},
      {"D_WEBVTT/SUBTITLES", "\n\n\n", std::nullopt, nullptr},
      {"D_WEBVTT/SUBTITLES", "\n\nHello", 4, "part of a block"},
      {"D_WEBVTT/SUBTITLES", "\n\nHello", std::nullopt, "a block"},
      // Without its two lines ffmpeg drops the cue.
      {"D_WEBVTT/SUBTITLES", "Hello\n", std::nullopt, "a block"},
      {"D_WEBVTT/SUBTITLES", "id\rx\nHello", std::nullopt, "a block"},
      // Another codec's packet holds the whole block.
      {"S_TEXT/UTF8", "\n\nHello", 5, "part of a block"},
      {"S_TEXT/UTF8", "\n\nHello", 7, nullptr},
  };
  for (const CueCase& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " " + ::testing::PrintToString(c.cue));
    const OneBlock file = one_block(ebml(0x86, c.codec), std::string(1, '\0') + c.cue);
    const std::uint64_t block_data = file.block_data;
    std::vector<PacketBytes> packets;
    if (c.packet) packets.push_back({block_data, *c.packet});
    const SourceAccount a = account(file.bytes, packets);
    if (c.unread == nullptr) {
      EXPECT_FALSE(a.unread) << a.unread->what;
      continue;
    }
    ASSERT_TRUE(a.unread);
    EXPECT_EQ(a.unread->at, block_data - 9);
    EXPECT_EQ(a.unread->what.rfind(std::string(c.unread) + " ffmpeg did not read", 0), 0u) << a.unread->what;
  }
}

// A track whose frames are stored compressed (ContentEncodings): ffmpeg's
// packet holds the frame it restored, whose size the block does not tell.
std::string content_encoding(std::string settings) { return ebml(0x6240, settings); }
std::string compression(std::string settings) { return ebml(0x5034, settings); }
std::string encodings(const std::string& encoding) { return ebml(0x6D80, encoding); }

// The block's flags, lace sizes and frames: one frame unlaced, or Xiph lacing.
std::string frames_of(const std::vector<std::string>& frames) {
  if (frames.size() == 1) return std::string(1, '\0') + frames[0];
  std::string out = {'\x02', static_cast<char>(frames.size() - 1)};
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) out += static_cast<char>(frames[i].size());
  for (const std::string& f : frames) out += f;
  return out;
}

struct EncodingCase {
  const char* what;
  std::string entry;                // the track entry's elements besides its number
  std::vector<std::string> frames;  // as stored in the block
  std::vector<std::uint64_t> packets;  // their sizes, each at the block's data
  const char* unread;                  // the stretch's words; nullptr: whole
};

TEST(MatroskaBytes, APacketOfACompressedFrameHoldsItRestored) {
  const std::string zlib = encodings(content_encoding(compression("")));  // every setting its default
  const std::string stripped =
      encodings(content_encoding(compression(ebml_byte(0x4254, 3) + ebml(0x4255, std::string("\x00\x00\x01", 3)))));
  const std::string subtitles = ebml(0x86, "S_TEXT/UTF8");
  const std::string frame(13, 'z');
  const std::vector<EncodingCase> cases = {
      // zlib, bzlib and LZO: a packet of each frame, smaller or larger.
      {"zlib", subtitles + zlib, {frame}, {5}, nullptr},
      {"zlib, larger", subtitles + zlib, {frame}, {400}, nullptr},
      {"zlib, no packet: it did not decompress", subtitles + zlib, {frame}, {}, "a block ffmpeg did not read"},
      {"bzlib", encodings(content_encoding(compression(ebml_byte(0x4254, 1)))), {frame}, {5}, nullptr},
      {"LZO", encodings(content_encoding(compression(ebml_byte(0x4254, 2)))), {frame}, {5}, nullptr},
      {"zlib, laced", zlib, {frame, frame, frame}, {100, 100, 100}, nullptr},
      {"zlib, laced, the last frame dropped", zlib, {frame, frame, frame}, {100, 100}, "part of a block"},
      {"zlib WebVTT: the text is known only decompressed", ebml(0x86, "D_WEBVTT/SUBTITLES") + zlib, {frame}, {2},
       nullptr},
      // Header stripping: each frame with the three bytes in front again.
      {"header stripped", stripped, {frame}, {16}, nullptr},
      {"header stripped, packet without it", stripped, {frame}, {13}, "part of a block"},
      {"header stripped, laced", stripped, {frame, frame}, {16, 16}, nullptr},
      {"header stripped, laced, one header short", stripped, {frame, frame}, {16, 13}, "part of a block"},
      // The codec's private data alone is compressed: frames stored whole.
      {"scope: private data", encodings(content_encoding(ebml_byte(0x5032, 2) + compression(""))), {frame}, {5},
       "part of a block"},
      // ffmpeg hands these on as stored, unreadable to any decoder.
      {"encrypted", encodings(content_encoding(ebml_byte(0x5033, 1) + ebml(0x5035, ebml_byte(0x47E1, 5)))), {frame},
       {13}, "a block of an encrypted track, which ffmpeg cannot decrypt"},
      {"unknown algorithm", encodings(content_encoding(compression(ebml_byte(0x4254, 4)))), {frame}, {13},
       "a block of a track compressed in a way ffmpeg does not know (algorithm 4)"},
      {"two encodings", encodings(content_encoding(compression("")) + content_encoding(compression(""))), {frame},
       {5}, "a block of a track of encodings combined, which ffmpeg does not undo"},
      // An encodings element that runs past its entry: the entry is read as
      // none, and its frames as stored whole.
      {"damaged", subtitles + ebml(0x6D80, content_encoding(compression(""))).substr(0, 11), {frame}, {5},
       "part of a block"},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.what);
    const OneBlock file = one_block(c.entry, frames_of(c.frames));
    std::vector<PacketBytes> packets;
    for (const std::uint64_t size : c.packets) packets.push_back({file.block_data, size});
    const SourceAccount a = account(file.bytes, packets);
    if (c.unread == nullptr) {
      EXPECT_FALSE(a.unread) << a.unread->what;
      continue;
    }
    ASSERT_TRUE(a.unread);
    EXPECT_EQ(a.unread->at, file.block_data - 9);
    EXPECT_EQ(a.unread->what.rfind(c.unread, 0), 0u) << a.unread->what;
  }
}

// An ffmpeg built without zlib or bzlib hands those frames on as they are
// stored: every packet of the track holds exactly its frame's stored bytes.
// A frame it restored is of another size.
struct HeldCompressedCase {
  const char* what;
  int algorithm;
  std::vector<std::string> frames;
  std::vector<std::uint64_t> packets;
  const char* held;  // the method named; nullptr: none
};

TEST(MatroskaBytes, ACompressedTrackWhosePacketsHoldItsStoredFramesIsNamed) {
  const std::string frame(13, 'z');
  const std::vector<HeldCompressedCase> cases = {
      {"zlib, as stored", 0, {frame}, {13}, "zlib"},
      {"bzlib, as stored", 1, {frame}, {13}, "bzlib"},
      {"bzlib, laced, as stored", 1, {frame, frame, frame}, {13, 13, 13}, "bzlib"},
      {"zlib, restored", 0, {frame}, {40}, nullptr},
      {"bzlib, laced, restored", 1, {frame, frame, frame}, {40, 40, 40}, nullptr},
  };
  for (const HeldCompressedCase& c : cases) {
    SCOPED_TRACE(c.what);
    const OneBlock file = one_block(
        encodings(content_encoding(compression(ebml_byte(0x4254, static_cast<std::uint8_t>(c.algorithm))))),
        frames_of(c.frames));
    std::vector<PacketBytes> packets;
    for (const std::uint64_t size : c.packets) packets.push_back({file.block_data, size});
    const SourceAccount a = account(file.bytes, packets);
    EXPECT_FALSE(a.unread) << a.unread->what;
    if (c.held == nullptr) {
      EXPECT_TRUE(a.held_compressed.empty());
      continue;
    }
    ASSERT_EQ(a.held_compressed.size(), 1u);
    EXPECT_EQ(a.held_compressed[0].track, 1u);
    EXPECT_EQ(a.held_compressed[0].method, c.held);
  }
}

TEST(MatroskaBytes, ALiveRecordingOfUnknownSizesCutOffByACrash) {
  const std::string header = ebml(0x1A45DFA3, "");
  std::string file = header + unknown_size(0x18538067) + ebml(0x1654AE6B, "tracks");
  std::vector<PacketBytes> packets;
  for (int cluster = 0; cluster < 2; ++cluster) {
    file += unknown_size(0x1F43B675) + ebml(0xE7, std::string(1, '\0'));
    for (int k = 0; k < 2; ++k) {
      packets.push_back({file.size() + 9, 30});
      file += simple_block(std::string(30, 'b'));
    }
  }
  EXPECT_FALSE(account(file, packets).unread);
  // The last block cut in its middle: no program reads its frame.
  EXPECT_FALSE(account(file.substr(0, file.size() - 10), packets).unread);
  // A second recording after the first.
  const SourceAccount joined = account(file + header, packets);
  ASSERT_TRUE(joined.unread);
  EXPECT_EQ(joined.unread->at, file.size());
}

// --- MPEG-TS: 188-byte packets by PID.

std::string ts_packet(unsigned pid, bool start, const std::string& payload, bool adaptation_only = false) {
  std::string p = {'\x47', static_cast<char>((start ? 0x40 : 0) | (pid >> 8)), static_cast<char>(pid & 0xFF),
                   static_cast<char>(adaptation_only ? 0x20 : 0x10)};
  p += payload;
  p.resize(188, '\xFF');
  return p;
}

std::string pat(unsigned pmt_pid) {
  // Pointer, table 0, length 13, stream id, version, sections, one program, CRC.
  return std::string("\x00\x00\xB0\x0D\x00\x01\xC1\x00\x00\x00\x01", 11) +
         std::string(1, static_cast<char>(0xE0 | (pmt_pid >> 8))) + std::string(1, static_cast<char>(pmt_pid & 0xFF)) +
         std::string(4, '\0');
}

TEST(TransportStreamBytes, TablesNullPacketsAndPesReadAreWhole) {
  const std::string pes = std::string("\x00\x00\x01\xE0", 4);
  const std::string file = ts_packet(0, true, pat(0x1000)) + ts_packet(0x1000, true, "pmt") + ts_packet(0x11, true, "sdt") +
                           ts_packet(0x100, true, pes) + ts_packet(0x100, false, "more") + ts_packet(0x1FFF, false, "") +
                           ts_packet(0x100, false, "", true) + ts_packet(0x100, true, pes);
  const SourceAccount a = account(file, {{3 * 188, 300}, {7 * 188, 100}});
  EXPECT_EQ(a.container, "MPEG-TS");
  EXPECT_FALSE(a.unread);

  const SourceAccount b = account(file, {{3 * 188, 300}});
  ASSERT_TRUE(b.unread);
  EXPECT_EQ(b.unread->at, 7u * 188);
  EXPECT_EQ(b.unread->what, "a PES packet of PID 0x0100 that ffmpeg did not read");
}

TEST(TransportStreamBytes, SectionsOnAPidOfTheirOwnAreStructure) {
  // A splice cue's table, pointer field first: no PES, nothing ffmpeg's
  // packets need to hold.
  const std::string file = ts_packet(0x1F0, true, std::string("\x00\xFC\x30\x11", 4)) +
                           ts_packet(0x100, true, std::string("\x00\x00\x01\xE0", 4));
  EXPECT_FALSE(account(file, {{188, 100}}).unread);
  EXPECT_TRUE(account(file, {}).unread);
}

TEST(TransportStreamBytes, ThePesBeforeTheFirstStartAndLostSync) {
  // A recording that begins in the middle of a PES: its rest no program reads.
  const std::string pes = std::string("\x00\x00\x01\xC0", 4);
  const std::string file = ts_packet(0x101, false, "tail") + ts_packet(0x101, true, pes) + ts_packet(0x1FFF, false, "");
  EXPECT_FALSE(account(file, {{188, 100}}).unread);
  // Bytes between packets, which ffmpeg passes over to find the next.
  const std::string damaged = file + std::string(50, '\0') + ts_packet(0x1FFF, false, "");
  const SourceAccount a = account(damaged, {{188, 100}});
  ASSERT_TRUE(a.unread);
  EXPECT_EQ(a.unread->at, 564u);
  EXPECT_EQ(a.unread->length, 50u);
  EXPECT_EQ(a.unread->what, "bytes that are no transport stream packet");
}

// A file cut by bytes begins with the tail of a packet, which no program
// can read, then packets in step; an M2TS file may be cut within a packet's
// time, ahead of a whole transport packet.
TEST(TransportStreamBytes, AFileCutWithinAPacketBeginsAtTheNextOne) {
  const std::string pes = std::string("\x00\x00\x01\xE0", 4);
  std::string packets;
  for (int k = 0; k < 8; ++k) packets += ts_packet(0x100, k % 4 == 0, k % 4 == 0 ? pes : "more");
  // The tail's first byte happens to be a sync byte.
  const std::string ts = std::string(1, '\x47') + ts_packet(0x100, true, pes).substr(101);
  const SourceAccount a = account(ts + packets, {{88, 100}, {88 + 4 * 188, 100}});
  EXPECT_EQ(a.container, "MPEG-TS");
  EXPECT_FALSE(a.unread);
  // The PES that begins in the first whole packet must still be read.
  const SourceAccount b = account(ts + packets, {{88 + 4 * 188, 100}});
  ASSERT_TRUE(b.unread);
  EXPECT_EQ(b.unread->at, 88u);

  std::string m2ts;
  for (int k = 0; k < 9; ++k) m2ts += std::string(4, '\x01') + ts_packet(0x100, k % 3 == 0, k % 3 == 0 ? pes : "more");
  for (const std::size_t cut : {1, 4, 150, 191}) {
    // The whole packets from the second on; a PES begins in the third and
    // the sixth.
    const std::uint64_t first = 192 - cut;
    const std::string file = m2ts.substr(cut);
    const SourceAccount c = account(file, {{first + 2 * 192, 100}, {first + 5 * 192, 100}});
    EXPECT_EQ(c.container, "MPEG-TS") << cut;
    EXPECT_FALSE(c.unread) << cut;
    const SourceAccount d = account(file, {{first + 2 * 192, 100}});
    ASSERT_TRUE(d.unread) << cut;
    EXPECT_EQ(d.unread->at, first + 5 * 192) << cut;
  }
  // A few bytes 188 apart that happen to be sync bytes make no transport
  // stream of a file they do not begin.
  std::string other(3000, 'x');
  other[10] = other[198] = other[386] = '\x47';
  EXPECT_EQ(account(other, {}).container, "");
}

TEST(TransportStreamBytes, M2tsPacketsCarryATimeInFront) {
  const std::string pes = std::string("\x00\x00\x01\xE0", 4);
  const std::string file = std::string(4, '\0') + ts_packet(0, true, pat(0x100)) + std::string(4, '\0') +
                           ts_packet(0x1011, true, pes);
  EXPECT_FALSE(account(file, {{192, 100}}).unread);
  EXPECT_TRUE(account(file, {}).unread);
}

// --- MP4: boxes; the media data held by packets or by the sample tables.

std::string box(const char* type, const std::string& data) { return big(8 + data.size(), 4) + type + data; }

// A moov whose one track places `sizes` as samples, one chunk of them at `offset`.
std::string moov(std::uint64_t offset, const std::vector<std::uint32_t>& sizes) {
  std::string stsz = big(0, 4) + big(0, 4) + big(sizes.size(), 4);
  for (const std::uint32_t s : sizes) stsz += big(s, 4);
  const std::string stsc = big(0, 4) + big(1, 4) + big(1, 4) + big(sizes.size(), 4) + big(1, 4);
  const std::string stco = big(0, 4) + big(1, 4) + big(offset, 4);
  const std::string stbl = box("stbl", box("stsz", stsz) + box("stsc", stsc) + box("stco", stco));
  return box("moov", box("mvhd", std::string(100, '\0')) + box("trak", box("mdia", box("minf", stbl))));
}

TEST(Mp4Bytes, MediaDataHeldByPacketsOrSampleTables) {
  const std::string ftyp = box("ftyp", "isom");
  const std::string mdat = box("mdat", std::string(100, 'm'));
  const std::uint64_t media = ftyp.size() + 8;
  // Packets for the first 60 bytes; the last 40 only in the sample table,
  // as the samples an edit list leaves out.
  const std::string file = ftyp + mdat + moov(media, {60, 40});
  const SourceAccount a = account(file, {{media, 60}});
  EXPECT_EQ(a.container, "MP4");
  EXPECT_FALSE(a.unread);

  const std::string unindexed = ftyp + box("mdat", std::string(150, 'm')) + moov(media, {60, 40});
  const SourceAccount b = account(unindexed, {{media, 60}});
  ASSERT_TRUE(b.unread);
  EXPECT_EQ(b.unread->at, media + 100);
  EXPECT_EQ(b.unread->length, 50u);
  EXPECT_EQ(b.unread->what, "media data no track holds, in the mdat box at byte " + std::to_string(ftyp.size()));
}

// The samples only the sample tables hold are those an edit list hides:
// counted, not lost.
TEST(Mp4Bytes, SamplesNoPacketHoldsAreCountedAsHidden) {
  const std::string ftyp = box("ftyp", "isom");
  const std::uint64_t media = ftyp.size() + 8;
  const std::string file = ftyp + box("mdat", std::string(100, 'm')) + moov(media, {60, 40});
  EXPECT_EQ(account(file, {{media, 60}}).hidden_by_edits, 40u);
  EXPECT_EQ(account(file, {{media, 20}, {media + 60, 40}}).hidden_by_edits, 40u);
  EXPECT_EQ(account(file, {{media, 60}, {media + 60, 40}}).hidden_by_edits, 0u);
}

// An XMP packet, at the top or in the user data, is structure ffmpeg
// carries into no copy; a uuid box of another kind is not taken for one.
TEST(Mp4Bytes, AnXmpPacketIsNamed) {
  const std::string xmp_uuid("\xBE\x7A\xCF\xCB\x97\xA9\x42\xE8\x9C\x71\x99\x94\x91\xE3\xAF\xAC", 16);
  const std::string other_uuid(16, '\x11');
  const std::string packet = "<?xpacket begin=''?><x:xmpmeta/>";
  const std::string ftyp = box("ftyp", "isom");
  const std::uint64_t media = ftyp.size() + 8;
  const std::string movie = ftyp + box("mdat", std::string(10, 'm')) + moov(media, {10});
  // QuickTime's XMP_ in the movie's user data.
  std::string with_udta = movie;
  const std::string udta = box("udta", box("XMP_", packet));
  const std::size_t moov_at = ftyp.size() + 18;
  with_udta += udta;
  with_udta.replace(moov_at, 4, big(with_udta.size() - moov_at, 4));
  const struct {
    const char* name;
    std::string file;
    std::optional<std::string> not_carried;
  } cases[] = {
      {"no uuid box", movie, std::nullopt},
      {"an XMP uuid box", movie + box("uuid", xmp_uuid + packet), "XMP metadata"},
      {"an XMP uuid box before the media", ftyp + box("uuid", xmp_uuid + packet) + box("mdat", std::string(10, 'm')) +
                                               moov(media + 8 + 16 + packet.size(), {10}),
       "XMP metadata"},
      {"a uuid box of another kind", movie + box("uuid", other_uuid + "data"), std::nullopt},
      {"XMP_ in the movie's user data", with_udta, "XMP metadata"},
  };
  for (const auto& c : cases) {
    const std::uint64_t at = c.file.find(std::string(10, 'm'));
    const SourceAccount a = account(c.file, {{at, 10}});
    EXPECT_FALSE(a.unread) << c.name;
    EXPECT_EQ(a.not_carried, c.not_carried) << c.name;
  }
}

TEST(Mp4Bytes, ASecondMoovIsARecordingJoinedOn) {
  const std::string ftyp = box("ftyp", "isom");
  const std::string first = ftyp + box("mdat", std::string(10, 'm')) + moov(ftyp.size() + 8, {10});
  const SourceAccount a = account(first + moov(0, {}), {});
  ASSERT_TRUE(a.unread);
  EXPECT_EQ(a.unread->at, first.size());
  EXPECT_EQ(a.unread->what, "a second moov box: another recording joined on");
  const SourceAccount b = account(first + std::string(30, '\x01'), {});
  ASSERT_TRUE(b.unread);
  EXPECT_EQ(b.unread->what, "bytes that are no MP4 box");
  // Zeros after the last box are space set aside, no box and no loss.
  EXPECT_FALSE(account(first + std::string(30, '\0'), {}).unread);
}

// --- AVI: RIFF chunks; the media list's chunks read.

std::string chunk(const char* id, const std::string& data) {
  std::string out = id + little(data.size(), 4) + data;
  if (data.size() % 2 != 0) out += '\0';
  return out;
}

std::string riff(const char* form, const std::string& data) { return "RIFF" + little(4 + data.size(), 4) + form + data; }

TEST(AviBytes, ChunksReadIndexesAndJunkAreWhole) {
  const std::string hdrl = chunk("LIST", "hdrl" + chunk("avih", std::string(56, '\0')));
  const std::string frames = chunk("00dc", std::string(9, 'v')) + chunk("00dc", "") + chunk("JUNK", "jj") +
                             chunk("01wb", std::string(6, 'a'));
  const std::string movi_head = "LIST" + little(4 + frames.size(), 4) + "movi";
  const std::string file = riff("AVI ", hdrl + movi_head + frames + chunk("idx1", std::string(32, '\0')));
  const std::uint64_t first = 12 + hdrl.size() + movi_head.size() + 8;
  const std::uint64_t audio = first + 10 + 8 + 8 + 10;
  const SourceAccount a = account(file, {{first, 9}, {audio, 6}});
  EXPECT_EQ(a.container, "AVI");
  EXPECT_FALSE(a.unread) << a.unread->what;

  const SourceAccount b = account(file, {{first, 9}});
  ASSERT_TRUE(b.unread);
  EXPECT_EQ(b.unread->at, audio - 8);
  EXPECT_EQ(b.unread->what, "a chunk ffmpeg did not read, in the media list");

  const SourceAccount c = account(file + file, {{first, 9}, {audio, 6}});
  ASSERT_TRUE(c.unread);
  EXPECT_EQ(c.unread->at, file.size());
  EXPECT_EQ(c.unread->what, "a second AVI header: another recording joined on");
}

// A Nikon camera's list: ffmpeg reads the maker, model and date of its
// tags (nctg) and carries its thumbnail into no copy.
TEST(AviBytes, ACameraThumbnailIsNamed) {
  const std::string hdrl = chunk("LIST", "hdrl" + chunk("avih", std::string(56, '\0')));
  const std::string tags = chunk("nctg", little(3, 2) + little(6, 2) + "NIKON\0");
  const std::string frames = chunk("00dc", std::string(9, 'v'));
  const std::string movi = chunk("LIST", "movi" + frames);
  // (What is not carried as a plain pointer: MinGW's GCC 12 takes an empty
  // optional string in this list for one used uninitialised.)
  for (const auto& [list, not_carried] :
       {std::pair<std::string, const char*>{chunk("LIST", "ncdt" + tags), nullptr},
        std::pair<std::string, const char*>{chunk("LIST", "ncdt" + tags + chunk("ncth", std::string(300, 'j'))),
                                            "camera thumbnail"},
        std::pair<std::string, const char*>{chunk("LIST", "INFO" + chunk("INAM", "A film")), nullptr}}) {
    const std::string file = riff("AVI ", hdrl + list + movi);
    const SourceAccount a = account(file, {{12 + hdrl.size() + list.size() + 12 + 8, 9}});
    EXPECT_FALSE(a.unread) << list.substr(8, 4);
    EXPECT_EQ(a.not_carried, not_carried ? std::optional<std::string>(not_carried) : std::nullopt) << list.substr(8, 4);
  }
}

// --- ASF: a header object stating the data packets' size, then the data
// object's packets.

std::string asf_object(const std::string& guid, std::uint64_t size, const std::string& rest) {
  return guid + little(size, 8) + rest;
}

const std::string kAsfHeaderGuid("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
const std::string kAsfDataGuid("\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);

// A header object whose file properties state data packets of 100 bytes.
std::string asf_header() {
  const std::string properties_guid("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16);
  // File properties: the packet size, least and most, at 92 and 96.
  const std::string properties =
      asf_object(properties_guid, 104, std::string(68, '\0') + little(100, 4) + little(100, 4) + little(0, 4));
  return asf_object(kAsfHeaderGuid, 30 + properties.size(), std::string(6, '\0') + properties);
}

TEST(AsfBytes, ADataObjectSaidToRunPastTheFileEndsWithIt) {
  const std::string header = asf_header();
  const std::string packets(300, 'p');
  const std::uint64_t first = header.size() + 50;
  // A length of all ones (garbled) and one a little past the end (cut off):
  // either way the data ends with the file, and the last packet read is enough.
  for (const std::uint64_t length : {~std::uint64_t{0}, std::uint64_t{50 + 400}}) {
    const std::string file = header + asf_object(kAsfDataGuid, length, std::string(26, '\0')) + packets;
    const SourceAccount read = account(file, {{first, 100}, {first + 100, 100}, {first + 200, 100}});
    EXPECT_EQ(read.container, "ASF");
    EXPECT_FALSE(read.unread) << read.unread->what;
    const SourceAccount short_read = account(file, {{first, 100}});
    ASSERT_TRUE(short_read.unread);
    EXPECT_EQ(short_read.unread->at, first + 100);
    EXPECT_EQ(short_read.unread->length, 200u);
    EXPECT_EQ(short_read.unread->what, "data packets ffmpeg did not read");
  }
}

// A data packet of 100 bytes as ffmpeg writes one: error correction data,
// several payloads, each with its frame number, its offset into the frame
// and 8 bytes of replicated data (1 byte: a payload of whole frames).
std::string asf_data_packet(const std::vector<std::pair<std::uint32_t, int>>& payloads) {
  std::string out = std::string("\x82\x00\x00\x11\x5D", 5);
  std::string body = std::string(6, '\0') + static_cast<char>(0x80 | payloads.size());
  for (const auto& [offset, replicated] : payloads) {
    body += std::string("\x81\x07", 2) + little(offset, 4) + static_cast<char>(replicated) +
            std::string(static_cast<std::size_t>(replicated), 'r') + little(10, 2) + std::string(10, 'f');
  }
  const std::size_t padding = 100 - out.size() - 2 - body.size();
  return out + little(padding, 2) + body + std::string(padding, '\0');
}

TEST(AsfBytes, ALastPacketHoldingOnlyAFramesTailIsReadWithTheFrame) {
  const std::string header = asf_header();
  const std::uint64_t first = header.size() + 50;
  const std::string start = asf_data_packet({{0, 8}, {0, 8}});
  const std::string tail = asf_data_packet({{40, 8}});
  const std::string tail_and_start = asf_data_packet({{40, 8}, {0, 8}});
  const std::string whole_frames = asf_data_packet({{1234, 1}});
  const auto file = [&](const std::string& packets) {
    return header + asf_object(kAsfDataGuid, 50 + packets.size(), std::string(26, '\0')) + packets;
  };
  const struct {
    const char* name;
    std::string packets;
    std::vector<PacketBytes> read;
    std::optional<std::uint64_t> unread_at;
  } cases[] = {
      // ffprobe places the frame whose tail fills the last packets at the
      // packet it begins in.
      {"tail", start + start + tail + tail, {{first, 10}, {first + 100, 50}}, std::nullopt},
      {"tail, its frame unread", start + start + tail, {{first, 10}}, first + 100},
      {"a frame begins in the last", start + tail_and_start, {{first, 10}}, first + 100},
      {"whole frames in the last", start + whole_frames, {{first, 10}}, first + 100},
      {"whole frames read", start + whole_frames, {{first, 10}, {first + 100, 10}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SourceAccount a = account(file(c.packets), c.read);
    if (!c.unread_at) {
      EXPECT_FALSE(a.unread) << a.unread->what;
      continue;
    }
    ASSERT_TRUE(a.unread);
    EXPECT_EQ(a.unread->at, *c.unread_at);
    EXPECT_EQ(a.unread->what, "data packets ffmpeg did not read");
  }
}

// --- Containers no walk knows.

TEST(UnknownBytes, AreAccountedForOnlyWherePacketsCoverThem) {
  const std::string raw(1000, '\x42');
  const SourceAccount covered = account(raw, {{0, 600}, {600, 400}});
  EXPECT_TRUE(covered.container.empty());
  EXPECT_FALSE(covered.unknown);
  EXPECT_TRUE(account(raw, {{0, 600}, {700, 300}}).unknown);
}

}  // namespace
}  // namespace zephrane
