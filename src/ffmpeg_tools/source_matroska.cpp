// Matroska and WebM: the EBML header, the segment's header and its
// elements of structure (seek head, info, tracks, cues, tags, chapters,
// attachments, Void, CRC-32) are the container's own; so are each cluster's
// header and its small elements, and each block's header (track, time,
// flags, lace sizes). A block's frames must be packets ffmpeg read: ffprobe
// places each packet at the start of its block's data and gives it the size
// of its frame, so the packets placed in a block must carry its frames'
// bytes (a WebVTT cue's packet holds only its text: see webvtt_text_bytes).
// A track may store its frames compressed (zlib, bzlib, LZO) or with a header
// they all share stripped off: ffmpeg's packet then holds the frame as it
// restored it, whose size the block does not tell (see FrameCoding).
// ffmpeg holds attachments as streams of their own without packets;
// they are structure here wherever they lie (a tag editor appends them
// after the clusters). Of the tags and chapters ffmpeg reads only a part:
// no binary tag value, and of nested chapters only the outermost; the
// chapters of several editions it lists as one (leaving out those that
// start no later than the one before), and of an edition neither its order
// (EditionFlagOrdered) nor a chapter's link to another file
// (ChapterSegmentUID); a chapter hidden or disabled it lists as any other.
// A file that holds them keeps them only in the
// original.
#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "ffmpeg_tools/ebml_header.h"
#include "ffmpeg_tools/source_walks.h"

namespace zephrane::source_walks {

namespace {

constexpr std::uint32_t kEbmlHeader = 0x1A45DFA3;
constexpr std::uint32_t kSegment = 0x18538067;
constexpr std::uint32_t kCluster = 0x1F43B675;
constexpr std::uint32_t kSimpleBlock = 0xA3;
constexpr std::uint32_t kBlockGroup = 0xA0;
constexpr std::uint32_t kBlock = 0xA1;
constexpr std::uint32_t kVoid = 0xEC;
constexpr std::uint32_t kCrc32 = 0xBF;
constexpr std::uint32_t kTracks = 0x1654AE6B;
constexpr std::uint32_t kTrackEntry = 0xAE;
constexpr std::uint32_t kTrackNumber = 0xD7;
constexpr std::uint32_t kCodecId = 0x86;
constexpr std::uint32_t kContentEncodings = 0x6D80;
constexpr std::uint32_t kContentEncoding = 0x6240;
constexpr std::uint32_t kContentEncodingScope = 0x5032;
constexpr std::uint32_t kContentEncodingType = 0x5033;
constexpr std::uint32_t kContentCompression = 0x5034;
constexpr std::uint32_t kContentCompAlgo = 0x4254;
constexpr std::uint32_t kContentCompSettings = 0x4255;

// The codec IDs ffmpeg reads as WebVTT (it matches their beginnings).
constexpr std::array<std::string_view, 4> kWebVttCodecs = {"D_WEBVTT/SUBTITLES", "D_WEBVTT/CAPTIONS",
                                                           "D_WEBVTT/DESCRIPTIONS", "D_WEBVTT/METADATA"};

constexpr std::uint32_t kTags = 0x1254C367;
constexpr std::uint32_t kTag = 0x7373;
constexpr std::uint32_t kSimpleTag = 0x67C8;
constexpr std::uint32_t kTagName = 0x45A3;
constexpr std::uint32_t kTagBinary = 0x4485;
constexpr std::uint32_t kChapters = 0x1043A770;
constexpr std::uint32_t kEditionEntry = 0x45B9;
constexpr std::uint32_t kEditionFlagOrdered = 0x45DD;
constexpr std::uint32_t kChapterAtom = 0xB6;
constexpr std::uint32_t kChapterSegmentUid = 0x6E67;
constexpr std::uint32_t kChapterDisplay = 0x80;
constexpr std::uint32_t kChapterFlagHidden = 0x98;
constexpr std::uint32_t kChapterFlagEnabled = 0x4598;
constexpr std::uint32_t kChapLanguageBcp47 = 0x437D;
constexpr std::uint32_t kLanguageBcp47 = 0x22B59D;

const char* const kJoined = "a second Matroska header: another recording joined on";

// The segment's elements that hold no frames.
constexpr std::array<std::uint32_t, 9> kSegmentStructure = {
    0x114D9B74,  // seek head
    0x1549A966,  // info
    kTracks,
    0x1C53BB6B,  // cues
    kTags,
    kChapters,
    0x1941A469,  // attachments
    kVoid, kCrc32};

// A cluster's elements besides its blocks.
constexpr std::array<std::uint32_t, 7> kClusterStructure = {
    0xE7,    // timestamp
    0xA7,    // position
    0xAB,    // previous size
    0x5854,  // silent tracks
    0xAF,    // encrypted block (ffmpeg reads none)
    kVoid, kCrc32};

template <std::size_t N>
bool one_of(const std::array<std::uint32_t, N>& ids, std::uint32_t id) {
  for (const std::uint32_t known : ids) {
    if (known == id) return true;
  }
  return false;
}

struct Element {
  std::uint32_t id = 0;
  std::optional<std::uint64_t> size;  // nullopt: "unknown", as a live recording writes it
  std::uint64_t at = 0;
  std::uint64_t data = 0;
};

std::optional<Element> read_element(ByteReader& in, std::uint64_t at) {
  std::array<std::uint8_t, 12> bytes{};
  if (at >= in.size()) return std::nullopt;
  const std::size_t available = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), in.size() - at));
  if (!in.read(at, bytes.data(), available)) return std::nullopt;
  const std::optional<EbmlHeader> header = parse_ebml_header(bytes.data(), available);
  if (!header) return std::nullopt;
  return Element{header->id, header->size, at, at + header->length};
}

// Where a block's frames begin, past its track number, time, flags and lace
// sizes, whose they are and how many. nullopt when the header cannot be read.
struct BlockFrames {
  std::uint64_t track = 0;
  std::uint64_t at = 0;
  bool laced = false;
  std::uint64_t count = 1;
};

// How a track stores its frames in its blocks (its ContentEncodings), as
// ffmpeg undoes it. ffmpeg decompresses zlib, bzlib and LZO frames and puts
// a stripped header back in front of each frame; it decrypts nothing (its
// packet is the encrypted frame), and hands on as they are the frames of a
// compression it does not know and of two encodings combined, after a
// complaint. An ffmpeg built without zlib or bzlib complains of those the
// same way ("Unsupported encoding type") and hands their frames on as they
// are stored: a packet of each frame, of the frame's stored size.
struct FrameCoding {
  enum class Kind { Stored, Compressed, HeaderStripped, Unreadable };
  Kind kind = Kind::Stored;
  std::uint64_t stripped = 0;  // HeaderStripped: the bytes put back in front of each frame
  std::string track;           // Unreadable: "an encrypted track, which ffmpeg cannot decrypt"
  std::string method;          // Compressed: "zlib", "bzlib", "LZO"
};

struct TrackReading {
  bool webvtt = false;
  FrameCoding coding;
  // Compressed: blocks read, and whether the packets of every one held
  // exactly the bytes its frames are stored in.
  std::uint64_t blocks = 0;
  bool held_as_stored = true;
};

std::optional<BlockFrames> block_frames(ByteReader& in, std::uint64_t data, std::uint64_t end) {
  std::array<std::uint8_t, 8> number{};
  if (!in.read(data, number.data(), 1)) return std::nullopt;
  const int track_length = ebml_vint_length(number[0], 8);
  if (track_length == 0 || !in.read(data, number.data(), static_cast<std::size_t>(track_length))) return std::nullopt;
  BlockFrames frames;
  frames.track = number[0] & (0xFFu >> track_length);
  for (int i = 1; i < track_length; ++i) frames.track = frames.track << 8 | number[static_cast<std::size_t>(i)];
  std::uint64_t at = data + static_cast<std::uint64_t>(track_length) + 2;
  std::uint8_t flags = 0;
  if (at >= end || !in.read(at, &flags, 1)) return std::nullopt;
  ++at;
  const int lacing = (flags >> 1) & 3;
  frames.laced = lacing != 0;
  if (lacing != 0) {
    std::uint8_t count = 0;
    if (at >= end || !in.read(at, &count, 1)) return std::nullopt;
    ++at;
    frames.count = std::uint64_t{count} + 1;
    if (lacing == 1) {  // Xiph: each size but the last as bytes of 255 and one less
      for (int frame = 0; frame < count; ++frame) {
        std::uint8_t byte = 255;
        while (byte == 255) {
          if (at >= end || !in.read(at, &byte, 1)) return std::nullopt;
          ++at;
        }
      }
    } else if (lacing == 3) {  // EBML: the first size, then differences
      for (int frame = 0; frame < count; ++frame) {
        std::uint8_t byte = 0;
        if (at >= end || !in.read(at, &byte, 1)) return std::nullopt;
        const int length = ebml_vint_length(byte, 8);
        if (length == 0) return std::nullopt;
        at += static_cast<std::uint64_t>(length);
      }
    }
  }
  if (at > end) return std::nullopt;
  frames.at = at;
  return frames;
}

// A WebVTT cue in a block is its identifier line, its settings line (either
// may be empty) and its text. ffmpeg's packet holds the text alone, less the
// line breaks that end it; the two lines go with the packet as side data.
// How many bytes that packet holds; nullopt when the cue lacks its two lines
// (ffmpeg then drops the block).
std::optional<std::uint64_t> webvtt_text_bytes(ByteReader& in, std::uint64_t at, std::uint64_t end) {
  std::array<std::uint8_t, 256> chunk{};
  const auto byte_at = [&](std::uint64_t pos, std::uint64_t& chunk_at, std::size_t& chunk_length) -> std::optional<std::uint8_t> {
    if (pos < chunk_at || pos >= chunk_at + chunk_length) {
      chunk_length = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - pos));
      if (!in.read(pos, chunk.data(), chunk_length)) return std::nullopt;
      chunk_at = pos;
    }
    return chunk[static_cast<std::size_t>(pos - chunk_at)];
  };
  std::uint64_t chunk_at = 0;
  std::size_t chunk_length = 0;
  // Past the identifier and the settings, each ended by "\n" or "\r\n".
  for (int line = 0; line < 2; ++line) {
    std::optional<std::uint8_t> byte;
    while (at < end && (byte = byte_at(at, chunk_at, chunk_length)) && *byte != '\r' && *byte != '\n') ++at;
    if (at < end && byte == '\r') ++at;
    if (at >= end || byte_at(at, chunk_at, chunk_length) != '\n') return std::nullopt;
    ++at;
  }
  std::uint64_t text_end = end;
  while (text_end > at) {
    const std::optional<std::uint8_t> byte = byte_at(text_end - 1, chunk_at, chunk_length);
    if (!byte) return std::nullopt;
    if (*byte != '\r' && *byte != '\n') break;
    --text_end;
  }
  return text_end - at;
}

class Walk {
 public:
  Walk(ByteReader& in, const Packets& packets, SourceAccount& account)
      : in_(in), packets_(packets), account_(account) {}

  std::optional<UnreadStretch> run() {
    std::uint64_t at = 0;
    bool first = true;
    while (at < in_.size()) {
      const std::optional<Element> e = read_element(in_, at);
      if (!e) return rest(at, "bytes that are no Matroska element");
      if (e->id == kEbmlHeader && !first) return rest(at, kJoined);
      first = false;
      if (e->id == kSegment) {
        const std::uint64_t end = e->size ? std::min(in_.size(), e->data + *e->size) : in_.size();
        if (auto stretch = segment(e->data, end)) return stretch;
        at = end;
        continue;
      }
      if (e->id != kEbmlHeader && e->id != kVoid) return whole(*e, "an element of unknown kind (ID " + hex(e->id) + ")");
      if (!e->size) return rest(at, "an element of unknown size");
      at = e->data + *e->size;
    }
    for (const auto& [number, track] : tracks_) {
      if (track.coding.kind == FrameCoding::Kind::Compressed && track.blocks > 0 && track.held_as_stored) {
        account_.held_compressed.push_back({number, track.coding.method});
      }
    }
    return std::nullopt;
  }

 private:
  std::optional<UnreadStretch> rest(std::uint64_t at, std::string what) const {
    return UnreadStretch{at, in_.size() - at, std::move(what)};
  }
  std::optional<UnreadStretch> whole(const Element& e, std::string what) const {
    const std::uint64_t end = e.size ? std::min(in_.size(), e.data + *e.size) : in_.size();
    return UnreadStretch{e.at, end - e.at, std::move(what)};
  }

  // Calls `visit` with each child element of [at, end) whose size is known
  // and lies within; stops at the first that does not.
  template <typename Visit>
  void each_child(std::uint64_t at, std::uint64_t end, Visit visit) {
    children(at, end, [&](const Element& e) {
      visit(e);
      return true;
    });
  }

  void not_carried(std::string what) {
    if (!account_.not_carried) account_.not_carried = std::move(what);
  }

  // A simple tag's binary value (a picture, say) and those of the tags
  // nested in it.
  void simple_tag(const Element& tag, int depth) {
    std::string name;
    bool binary = false;
    each_child(tag.data, tag.data + *tag.size, [&](const Element& e) {
      if (e.id == kTagName && *e.size <= 64) {
        name.resize(static_cast<std::size_t>(*e.size));
        if (!in_.read(e.data, reinterpret_cast<std::uint8_t*>(name.data()), name.size())) name.clear();
      } else if (e.id == kTagBinary && *e.size > 0) {
        binary = true;
      } else if (e.id == kSimpleTag && depth < 8) {
        simple_tag(e, depth + 1);
      }
    });
    if (binary) not_carried(name.empty() ? "binary tag" : "binary tag " + name);
  }

  void tags(const Element& e) {
    each_child(e.data, e.data + *e.size, [&](const Element& tag) {
      if (tag.id != kTag) return;
      each_child(tag.data, tag.data + *tag.size, [&](const Element& simple) {
        if (simple.id == kSimpleTag) simple_tag(simple, 0);
      });
    });
  }

  // An IETF language tag (BCP 47) with more than a language in it ("pt-BR",
  // "zh-Hant"): mkvmerge writes one beside every ISO 639-2 language, and
  // a bare one ("en", "und") says no more than that.
  void language_tag(const Element& e) {
    if (*e.size == 0 || *e.size > 64) return;
    std::string tag(static_cast<std::size_t>(*e.size), '\0');
    if (!in_.read(e.data, reinterpret_cast<std::uint8_t*>(tag.data()), tag.size())) return;
    tag.resize(std::min(tag.size(), tag.find('\0')));
    if (tag.find('-') != std::string::npos) not_carried("language tag " + tag);
  }

  void track_languages(const Element& e) {
    each_child(e.data, e.data + *e.size, [&](const Element& track) {
      if (track.id != kTrackEntry) return;
      each_child(track.data, track.data + *track.size, [&](const Element& field) {
        if (field.id == kLanguageBcp47) language_tag(field);
      });
    });
  }

  void chapters(const Element& e) {
    int editions = 0;
    each_child(e.data, e.data + *e.size, [&](const Element& edition) {
      if (edition.id != kEditionEntry) return;
      bool atoms = false;
      each_child(edition.data, edition.data + *edition.size, [&](const Element& atom) {
        // Players of an ordered edition play its chapters' stretches in its
        // order and skip the rest; a copy's chapters only mark times.
        if (atom.id == kEditionFlagOrdered && number_in(atom).value_or(0) != 0) not_carried("ordered chapters");
        if (atom.id != kChapterAtom) return;
        atoms = true;
        int names = 0;
        each_child(atom.data, atom.data + *atom.size, [&](const Element& inner) {
          if (inner.id == kChapterAtom) not_carried("chapters within chapters");
          // ffmpeg's muxer writes every chapter shown and enabled.
          if (inner.id == kChapterFlagHidden && number_in(inner).value_or(0) != 0) not_carried("hidden chapter");
          if (inner.id == kChapterFlagEnabled && number_in(inner).value_or(1) == 0) not_carried("disabled chapter");
          if (inner.id == kChapterSegmentUid) not_carried("chapters that play another file");
          if (inner.id != kChapterDisplay) return;
          if (++names == 2) not_carried("chapter names in several languages");
          each_child(inner.data, inner.data + *inner.size, [&](const Element& display) {
            if (display.id == kChapLanguageBcp47) language_tag(display);
          });
        });
      });
      if (atoms && ++editions == 2) not_carried("second edition of chapters");
    });
  }

  std::optional<UnreadStretch> segment(std::uint64_t at, std::uint64_t end) {
    while (at < end) {
      const std::optional<Element> e = read_element(in_, at);
      // The last bytes of a file whose writer was cut off (a crash) hold
      // at most the start of an element, which no program can read.
      if (!e) return end == in_.size() && end - at < 12 ? std::nullopt : rest(at, "bytes that are no Matroska element");
      if (e->id == kEbmlHeader) return rest(at, kJoined);
      if (e->id == kCluster) {
        const std::optional<std::uint64_t> cluster_end = cluster(*e, end);
        if (!cluster_end) return stretch_;
        at = *cluster_end;
        continue;
      }
      if (!one_of(kSegmentStructure, e->id)) return whole(*e, "an element of unknown kind (ID " + hex(e->id) + ")");
      if (!e->size) return rest(at, "an element of unknown size");
      if (e->data + *e->size <= end) {
        if (e->id == kTags) tags(*e);
        if (e->id == kChapters) chapters(*e);
        if (e->id == kTracks) track_languages(*e);
      }
      // The first only: a second could only lower what a block must hold.
      if (e->id == kTracks && !tracks_read_) {
        tracks_read_ = true;
        tracks(e->data, std::min(end, e->data + *e->size));
      }
      at = e->data + *e->size;
    }
    return std::nullopt;
  }

  // Calls `each` with every element in [at, end); false where one cannot be
  // read, runs past `end`, or `each` says so.
  template <typename Each>
  bool children(std::uint64_t at, std::uint64_t end, Each each) {
    while (at < end) {
      const std::optional<Element> e = read_element(in_, at);
      if (!e || !e->size || e->data > end || *e->size > end - e->data || !each(*e)) return false;
      at = e->data + *e->size;
    }
    return true;
  }

  std::optional<std::uint64_t> number_in(const Element& e) {
    return *e.size <= 8 ? big_endian(in_, e.data, static_cast<std::size_t>(*e.size)) : std::nullopt;
  }

  // Notes how ffmpeg reads each track's frames. A track entry that cannot be
  // read names none: its blocks are then judged as stored whole.
  void tracks(std::uint64_t at, std::uint64_t end) {
    children(at, end, [&](const Element& e) {
      if (e.id == kTrackEntry) track_entry(e.data, e.data + *e.size);
      return true;
    });
  }

  void track_entry(std::uint64_t at, std::uint64_t end) {
    std::optional<std::uint64_t> number;
    std::string codec;
    std::optional<FrameCoding> coding = FrameCoding{};
    const bool read = children(at, end, [&](const Element& e) {
      if (e.id == kTrackNumber) {
        number = number_in(e);
      } else if (e.id == kCodecId && *e.size <= 64) {
        codec.resize(static_cast<std::size_t>(*e.size));
        return in_.read(e.data, reinterpret_cast<std::uint8_t*>(codec.data()), codec.size());
      } else if (e.id == kContentEncodings) {
        coding = frame_coding(e.data, e.data + *e.size);
      }
      return true;
    });
    if (!read || !number || !coding) return;
    TrackReading& track = tracks_[*number];
    track.webvtt =
        std::ranges::any_of(kWebVttCodecs, [&](std::string_view webvtt) { return codec.starts_with(webvtt); });
    track.coding = *coding;
  }

  // How the frames of a track of these ContentEncodings are stored; nullopt
  // where they cannot be read.
  std::optional<FrameCoding> frame_coding(std::uint64_t at, std::uint64_t end) {
    int on_frames = 0;
    FrameCoding coding;
    const bool read = children(at, end, [&](const Element& encoding) {
      if (encoding.id != kContentEncoding) return true;
      // Their defaults: the frames, compressed, by zlib.
      std::optional<std::uint64_t> scope = 1, type = 0, algorithm = 0;
      std::uint64_t settings = 0;
      const bool whole = children(encoding.data, encoding.data + *encoding.size, [&](const Element& e) {
        if (e.id == kContentEncodingScope) scope = number_in(e);
        if (e.id == kContentEncodingType) type = number_in(e);
        if (e.id != kContentCompression) return true;
        return children(e.data, e.data + *e.size, [&](const Element& c) {
          if (c.id == kContentCompAlgo) algorithm = number_in(c);
          if (c.id == kContentCompSettings) settings = *c.size;
          return true;
        });
      });
      if (!whole || !scope || !type || !algorithm) return false;
      if ((*scope & 1) == 0) return true;  // the codec's private data alone
      ++on_frames;
      if (*type != 0) {
        coding = {FrameCoding::Kind::Unreadable, 0, "an encrypted track, which ffmpeg cannot decrypt"};
      } else if (*algorithm <= 2) {
        static constexpr std::array<const char*, 3> kMethods = {"zlib", "bzlib", "LZO"};
        coding = {FrameCoding::Kind::Compressed, 0, {}, kMethods[static_cast<std::size_t>(*algorithm)]};
      } else if (*algorithm == 3) {
        coding = {FrameCoding::Kind::HeaderStripped, settings, {}};
      } else {
        coding = {FrameCoding::Kind::Unreadable, 0,
                  "a track compressed in a way ffmpeg does not know (algorithm " + std::to_string(*algorithm) + ")"};
      }
      return true;
    });
    if (!read) return std::nullopt;
    if (on_frames > 1) {
      return FrameCoding{FrameCoding::Kind::Unreadable, 0, "a track of encodings combined, which ffmpeg does not undo"};
    }
    return coding;
  }

  // Where the cluster ends; nullopt with `stretch_` set at a stretch unread.
  std::optional<std::uint64_t> cluster(const Element& c, std::uint64_t segment_end) {
    // A live recording states no size: the cluster runs until an element
    // that belongs to the segment.
    const std::uint64_t end = c.size ? std::min(segment_end, c.data + *c.size) : segment_end;
    std::uint64_t at = c.data;
    while (at < end) {
      const std::optional<Element> e = read_element(in_, at);
      if (!e) {
        if (end == in_.size() && end - at < 12) return end;
        stretch_ = UnreadStretch{at, end - at, "bytes that are no element, in the cluster at byte " + std::to_string(c.at)};
        return std::nullopt;
      }
      if (e->id == kEbmlHeader) {
        stretch_ = UnreadStretch{at, in_.size() - at, kJoined};
        return std::nullopt;
      }
      if (!c.size && (e->id == kCluster || one_of(kSegmentStructure, e->id)) && e->id != kVoid && e->id != kCrc32) {
        return at;
      }
      if (!e->size) {
        stretch_ = UnreadStretch{at, end - at, "an element of unknown size in the cluster at byte " + std::to_string(c.at)};
        return std::nullopt;
      }
      const std::uint64_t e_end = e->data + *e->size;
      // Cut off by the end of the file: the frame of which only a part was
      // written can be read by no program.
      if (e_end > in_.size()) return in_.size();
      if (e->id == kSimpleBlock) {
        if (!block(*e, c)) return std::nullopt;
      } else if (e->id == kBlockGroup) {
        if (!block_group(*e, c)) return std::nullopt;
      } else if (!one_of(kClusterStructure, e->id)) {
        stretch_ = UnreadStretch{at, e_end - at, "an element of unknown kind (ID " + hex(e->id) +
                                                     ") in the cluster at byte " + std::to_string(c.at)};
        return std::nullopt;
      }
      at = e_end;
    }
    return end;
  }

  bool block_group(const Element& group, const Element& c) {
    std::uint64_t at = group.data;
    const std::uint64_t end = group.data + *group.size;
    while (at < end) {
      const std::optional<Element> e = read_element(in_, at);
      if (!e || !e->size || e->data + *e->size > end) {
        stretch_ = UnreadStretch{at, end - at, "a damaged block group in the cluster at byte " + std::to_string(c.at)};
        return false;
      }
      // Its other elements (duration, references, additions, discard
      // padding) say how to play the block; ffmpeg reads them with it.
      if (e->id == kBlock && !block(*e, c)) return false;
      at = e->data + *e->size;
    }
    return true;
  }

  bool block(const Element& b, const Element& c) {
    const std::uint64_t end = b.data + *b.size;
    const std::optional<BlockFrames> head = block_frames(in_, b.data, end);
    const auto track = head ? tracks_.find(head->track) : tracks_.end();
    const TrackReading reading = track != tracks_.end() ? track->second : TrackReading{};
    const std::string in_cluster = ", in the cluster at byte " + std::to_string(c.at);
    if (reading.coding.kind == FrameCoding::Kind::Unreadable) {
      stretch_ = UnreadStretch{b.at, end - b.at, "a block of " + reading.coding.track + in_cluster};
      return false;
    }
    if (head && covered(*head, reading, b.data, end)) {
      if (reading.coding.kind == FrameCoding::Kind::Compressed && end > head->at) {
        TrackReading& compressed = track->second;
        ++compressed.blocks;
        if (packets_.held(b.data, end) != end - head->at) compressed.held_as_stored = false;
      }
      return true;
    }
    const char* const kind = head && packets_.any(b.data, end) ? "part of a block" : "a block";
    stretch_ = UnreadStretch{b.at, end - b.at, kind + std::string(" ffmpeg did not read") + in_cluster};
    return false;
  }

  // Whether the packets ffmpeg placed at a block's frames [data, end) carry them.
  bool covered(const BlockFrames& head, const TrackReading& reading, std::uint64_t data, std::uint64_t end) const {
    const std::uint64_t stored = end - head.at;
    if (stored == 0) return true;
    switch (reading.coding.kind) {
      case FrameCoding::Kind::Compressed:
        // A packet of each frame, whatever its size; ffmpeg drops a frame
        // that does not decompress, and the rest of its block with it.
        return packets_.count(data, end) == head.count;
      case FrameCoding::Kind::HeaderStripped:
        // The frames and the header in front of each (more where ffmpeg
        // builds on a frame, as for stored ones). A WebVTT cue's text is
        // known only once its header is back: a packet of it suffices.
        if (reading.webvtt) return packets_.count(data, end) == head.count;
        return packets_.held(data, end) >= stored + head.count * reading.coding.stripped;
      case FrameCoding::Kind::Stored:
      case FrameCoding::Kind::Unreadable: break;
    }
    if (reading.webvtt && !head.laced) {
      const std::optional<std::uint64_t> text = webvtt_text_bytes(in_, head.at, end);
      return text && (*text == 0 || packets_.held(data, end) >= *text);
    }
    // A packet larger than its stored frame is one ffmpeg built on (a ProRes
    // frame given its atom header, a WavPack one its block header): more,
    // never less.
    return packets_.held(data, end) >= stored;
  }

  ByteReader& in_;
  const Packets& packets_;
  SourceAccount& account_;
  std::optional<UnreadStretch> stretch_;
  bool tracks_read_ = false;
  std::map<std::uint64_t, TrackReading> tracks_;
};

}  // namespace

bool looks_like_matroska(ByteReader& in) { return big_endian(in, 0, 4) == kEbmlHeader; }

std::optional<UnreadStretch> walk_matroska_source(ByteReader& in, const Packets& packets, SourceAccount& account) {
  return Walk(in, packets, account).run();
}

}  // namespace zephrane::source_walks
