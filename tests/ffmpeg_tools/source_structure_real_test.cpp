// The account of every byte of a source on files the real ffmpeg writes, in
// each container the program scans for: a whole file is all packets and
// structure; a second recording joined on, a cluster whose ID lost a bit and
// data nobody indexed are not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ffmpeg_tools/full_read.h"
#include "ffmpeg_tools/source_structure.h"
#include "platform/paths.h"
#include "process/process.h"
#include "support/ebml_bytes.h"
#include "support/temp_dir.h"

namespace zephrane {
namespace {

namespace fs = std::filesystem;
using testing::ebml;
using testing::ebml_byte;
using testing::read_bytes;

bool have_ffmpeg() {
  const RunResult version = run_capture({"ffmpeg", "-version"});
  return version.started && version.exit_code == 0;
}

void ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y"});
  const RunResult run = run_capture(args);
  ASSERT_EQ(run.exit_code, 0) << run.error << run.err;
}

// `seconds` of a small test picture and a tone, with `options` before the
// output (its codecs, its muxer's settings).
void record(const fs::path& out, const std::string& seconds, std::vector<std::string> options) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25:duration=" + seconds,
                                   "-f", "lavfi", "-i", "sine=frequency=440:duration=" + seconds};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(path_to_utf8(out));
  ffmpeg(args);
}

SourceAccount account_of(const fs::path& file) {
  std::string error;
  const std::optional<FullReading> reading = probe_full_read(path_to_utf8(file), error);
  EXPECT_TRUE(reading) << error;
  if (!reading) return {};
  const std::string bytes = read_bytes(file);
  MemoryReader in(bytes);
  const SourceAccount from_memory = account_source_bytes(in, reading->bytes);
  FileReader from_file(file, bytes.size());
  const SourceAccount account = account_source_bytes(from_file, reading->bytes);
  // The file's own reader and the bytes in memory tell the same.
  EXPECT_EQ(account.unread.has_value(), from_memory.unread.has_value());
  return account;
}

std::string describe(const SourceAccount& account) {
  if (account.unread) {
    return account.container + ": " + std::to_string(account.unread->length) + " bytes at " +
           std::to_string(account.unread->at) + " (" + account.unread->what + ")";
  }
  return account.container + (account.unknown ? ": unknown" : ": whole");
}

void write(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct WholeCase {
  const char* name;
  const char* file;
  const char* container;
  std::vector<std::string> options;
};

void PrintTo(const WholeCase& c, std::ostream* os) { *os << c.name; }

class EveryByteOfAWholeFile : public ::testing::TestWithParam<WholeCase> {};

TEST_P(EveryByteOfAWholeFile, IsAPacketOrStructure) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not on PATH";
  const WholeCase& c = GetParam();
  testing::TempDir dir;
  record(dir.path() / c.file, "3", c.options);
  ASSERT_FALSE(HasFatalFailure());
  const SourceAccount account = account_of(dir.path() / c.file);
  EXPECT_EQ(account.container, c.container);
  EXPECT_FALSE(account.unread) << describe(account);
  EXPECT_FALSE(account.unknown);
  // ffmpeg's own files hold nothing it leaves out of a copy, and hide no
  // samples from play.
  EXPECT_EQ(account.not_carried, std::nullopt);
  EXPECT_EQ(account.hidden_by_edits, 0u);
}

const std::vector<WholeCase> kContainers = {
        WholeCase{"Matroska", "a.mkv", "Matroska", {"-c:v", "mpeg4", "-c:a", "aac"}},
        WholeCase{"MatroskaLive", "a.mkv", "Matroska", {"-c:v", "mpeg4", "-c:a", "aac", "-live", "1"}},
        WholeCase{"WebM", "a.webm", "Matroska", {"-c:v", "libvpx", "-deadline", "realtime", "-c:a", "libopus"}},
        WholeCase{"Mp4", "a.mp4", "MP4", {"-c:v", "mpeg4", "-c:a", "aac"}},
        WholeCase{"Mp4Faststart", "a.mp4", "MP4", {"-c:v", "mpeg4", "-c:a", "aac", "-movflags", "+faststart"}},
        // B-frames and AAC's priming: an edit list on each track.
        WholeCase{"Mp4AvcAac", "a.mp4", "MP4", {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-c:a", "aac"}},
        WholeCase{"Mp4Fragmented", "a.mp4", "MP4",
                  {"-c:v", "mpeg4", "-c:a", "aac", "-movflags", "+frag_keyframe+empty_moov"}},
        WholeCase{"Mov", "a.mov", "MP4", {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}},
        WholeCase{"Flv", "a.flv", "FLV", {"-c:v", "flv", "-c:a", "libmp3lame", "-ar", "44100"}},
        WholeCase{"FlvAvcAac", "a.flv", "FLV", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}},
        WholeCase{"Ts", "a.ts", "MPEG-TS", {"-c:v", "mpeg2video", "-c:a", "mp2"}},
        WholeCase{"TsAvcAc3", "a.ts", "MPEG-TS", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "ac3"}},
        WholeCase{"M2ts", "a.m2ts", "MPEG-TS", {"-c:v", "mpeg2video", "-c:a", "ac3"}},
        WholeCase{"Avi", "a.avi", "AVI", {"-c:v", "mpeg4", "-c:a", "libmp3lame"}},
        WholeCase{"AviPcm", "a.avi", "AVI", {"-c:v", "mjpeg", "-c:a", "pcm_s16le"}},
        WholeCase{"Wmv", "a.wmv", "ASF", {"-c:v", "wmv2", "-c:a", "wmav2"}}};

std::string whole_case_name(const ::testing::TestParamInfo<WholeCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Containers, EveryByteOfAWholeFile, ::testing::ValuesIn(kContainers), whole_case_name);

// Zero bytes after a file's end, as a recorder that sets the file's space
// aside ahead or a download cut short leaves them, hold nothing to lose.
// Their length crosses the blocks they are read in, and is no whole number
// of transport stream packets. One byte that is not zero among them makes
// the stretch one that something may be lost in.
class ZeroBytesAfterTheEnd : public ::testing::TestWithParam<WholeCase> {};

TEST_P(ZeroBytesAfterTheEnd, AreNoLossUnlessOneIsNot) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not on PATH";
  const WholeCase& c = GetParam();
  testing::TempDir dir;
  const fs::path file = dir.path() / c.file;
  record(file, "2", c.options);
  ASSERT_FALSE(HasFatalFailure());
  const std::string whole = read_bytes(file);
  std::string zeros(40000, '\0');
  write(file, whole + zeros);
  const SourceAccount padded = account_of(file);
  EXPECT_EQ(padded.container, c.container);
  EXPECT_FALSE(padded.unread) << describe(padded);
  EXPECT_FALSE(padded.unknown);

  zeros[zeros.size() - 100] = '\x01';
  write(file, whole + zeros);
  const SourceAccount spoiled = account_of(file);
  ASSERT_TRUE(spoiled.unread) << describe(spoiled);
  EXPECT_GE(spoiled.unread->at, whole.size()) << describe(spoiled);
  EXPECT_LT(spoiled.unread->at, whole.size() + zeros.size() - 100) << describe(spoiled);
}

INSTANTIATE_TEST_SUITE_P(Containers, ZeroBytesAfterTheEnd, ::testing::ValuesIn(kContainers), whole_case_name);

// Two recordings joined end to end by `cat`: the second one's bytes are read
// by nobody (ffmpeg stops at its header in an FLV, reads only the first moov
// of an MP4) or, where ffmpeg reads on (a transport stream), are packets.
struct JoinedCase {
  const char* name;
  const char* file;
  std::vector<std::string> options;
  const char* what;  // nullptr: ffmpeg reads the second recording too
};

void PrintTo(const JoinedCase& c, std::ostream* os) { *os << c.name; }

class TwoRecordingsJoined : public ::testing::TestWithParam<JoinedCase> {};

TEST_P(TwoRecordingsJoined, AreAccountedForOrFailAtTheSecondHeader) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not on PATH";
  const JoinedCase& c = GetParam();
  testing::TempDir dir;
  const std::string extension = fs::path(c.file).extension().string();
  record(dir.path() / ("first" + extension), "2", c.options);
  record(dir.path() / ("second" + extension), "1", c.options);
  ASSERT_FALSE(HasFatalFailure());
  const std::string first = read_bytes(dir.path() / ("first" + extension));
  write(dir.path() / c.file, first + read_bytes(dir.path() / ("second" + extension)));
  const SourceAccount account = account_of(dir.path() / c.file);
  if (c.what == nullptr) {
    EXPECT_FALSE(account.unread) << describe(account);
    return;
  }
  ASSERT_TRUE(account.unread) << describe(account);
  EXPECT_EQ(account.unread->what, c.what);
  EXPECT_EQ(account.unread->at, first.size()) << describe(account);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, TwoRecordingsJoined,
    ::testing::Values(
        JoinedCase{"Flv", "joined.flv", {"-c:v", "flv", "-c:a", "libmp3lame", "-ar", "44100"},
                   "a second FLV header: another recording joined on"},
        JoinedCase{"Mp4", "joined.mp4", {"-c:v", "mpeg4", "-c:a", "aac"}, "a second ftyp box: another recording joined on"},
        JoinedCase{"Matroska", "joined.mkv", {"-c:v", "mpeg4", "-c:a", "aac"},
                   "a second Matroska header: another recording joined on"},
        JoinedCase{"Avi", "joined.avi", {"-c:v", "mpeg4", "-c:a", "libmp3lame"},
                   "a second AVI header: another recording joined on"},
        JoinedCase{"Wmv", "joined.wmv", {"-c:v", "wmv2", "-c:a", "wmav2"},
                   "a second ASF header: another recording joined on"},
        JoinedCase{"Ts", "joined.ts", {"-c:v", "mpeg2video", "-c:a", "mp2"}, nullptr}),
    [](const ::testing::TestParamInfo<JoinedCase>& info) { return std::string(info.param.name); });

// A transport stream cut by bytes (split by size, a capture begun
// mid-packet) is accounted for wherever the cut falls: on a packet's
// boundary, within its 4-byte time (M2TS) or within its 188 bytes.
struct CutCase {
  const char* name;
  const char* file;
  std::uint64_t cut;  // the bytes taken off the start
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class TransportStreamCutByBytes : public ::testing::TestWithParam<CutCase> {};

TEST_P(TransportStreamCutByBytes, IsReadFromItsFirstWholePacket) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not on PATH";
  const CutCase& c = GetParam();
  testing::TempDir dir;
  // Headers before every key frame, a key frame a second: a reader that
  // begins anywhere finds a picture soon.
  record(dir.path() / c.file, "4",
         {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-x264-params", "repeat-headers=1", "-c:a", "mp2"});
  ASSERT_FALSE(HasFatalFailure());
  const std::string whole = read_bytes(dir.path() / c.file);
  ASSERT_GT(whole.size(), c.cut + 20000);
  const fs::path cut = dir.path() / (std::string("cut") + fs::path(c.file).extension().string());
  write(cut, whole.substr(c.cut));
  const SourceAccount account = account_of(cut);
  EXPECT_EQ(account.container, "MPEG-TS");
  EXPECT_FALSE(account.unread) << describe(account);
  EXPECT_FALSE(account.unknown);
}

INSTANTIATE_TEST_SUITE_P(Cuts, TransportStreamCutByBytes,
                         ::testing::Values(CutCase{"TsOnAPacket", "a.ts", 188 * 100},
                                           CutCase{"TsWithinAPacket", "a.ts", 188 * 100 + 100},
                                           CutCase{"M2tsOnAPacket", "a.m2ts", 192 * 100},
                                           CutCase{"M2tsWithinItsTime", "a.m2ts", 192 * 100 + 2},
                                           CutCase{"M2tsAtItsSyncByte", "a.m2ts", 192 * 100 + 4},
                                           CutCase{"M2tsWithinAPacket", "a.m2ts", 192 * 100 + 100}),
                         [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// The ID of a cluster in the middle of a Matroska file with one bit changed:
// ffmpeg passes over the element without a word.
TEST(SourceBytes, AMatroskaClusterFfmpegSkipsIsUnread) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not on PATH";
  testing::TempDir dir;
  const fs::path file = dir.path() / "a.mkv";
  record(file, "4", {"-c:v", "mpeg4", "-g", "5", "-c:a", "aac", "-cluster_time_limit", "400"});
  ASSERT_FALSE(HasFatalFailure());
  std::string bytes = read_bytes(file);
  std::size_t at = 0;
  for (int cluster = 0; cluster < 6; ++cluster) {
    at = bytes.find("\x1F\x43\xB6\x75", at + 1);
    ASSERT_NE(at, std::string::npos);
  }
  bytes[at + 3] = '\x74';
  write(file, bytes);
  const SourceAccount account = account_of(file);
  ASSERT_TRUE(account.unread) << describe(account);
  EXPECT_EQ(account.unread->at, at);
  EXPECT_EQ(account.unread->what, "an element of unknown kind (ID 0x1F43B674)");
}

// Matroska files whose tracks store their frames compressed, as mkvmerge
// writes them: zlib, its default for VobSub and asked for here of a
// subtitle track and of an AAC one (whose frames it laces), and the start
// code every MPEG-4 part 2 frame begins with stripped off. ffmpeg's packets
// hold the frames restored. (ffmpeg 5.1 and 7.1 decode mkvmerge's MPEG-4
// part 2 frames with complaints, "header damaged", which fail such a file
// on another count; its bytes are read all the same.)
struct CompressedCase {
  const char* name;
  const char* compression;  // mkvmerge's "--compression": track ID and method
};

void PrintTo(const CompressedCase& c, std::ostream* os) { *os << c.name; }

class CompressedMatroskaTrack : public ::testing::TestWithParam<CompressedCase> {};

TEST_P(CompressedMatroskaTrack, IsReadWhole) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not on PATH";
  const RunResult version = run_capture({"mkvmerge", "--version"});
  if (!version.started || version.exit_code != 0) GTEST_SKIP() << "mkvmerge is not on PATH";
  testing::TempDir dir;
  write(dir.path() / "a.srt", "1\n00:00:00,200 --> 00:00:01,000\nHello\n\n2\n00:00:01,200 --> 00:00:02,000\nWorld\n\n");
  record(dir.path() / "plain.mkv", "3",
         {"-i", path_to_utf8(dir.path() / "a.srt"), "-map", "0", "-map", "1", "-map", "2", "-c:v", "mpeg4", "-c:a",
          "aac", "-c:s", "srt"});
  ASSERT_FALSE(HasFatalFailure());
  const fs::path file = dir.path() / "compressed.mkv";
  const RunResult merged = run_capture({"mkvmerge", "-q", "-o", path_to_utf8(file), "--compression",
                                        GetParam().compression, path_to_utf8(dir.path() / "plain.mkv")});
  ASSERT_EQ(merged.exit_code, 0) << merged.error << merged.out << merged.err;
  // The track's ContentEncodings element is there.
  ASSERT_NE(read_bytes(file).find("\x6D\x80"), std::string::npos);
  const SourceAccount account = account_of(file);
  EXPECT_FALSE(account.unread) << describe(account);
  // Restored, the frames are of other sizes than stored.
  EXPECT_TRUE(account.held_compressed.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Mkvmerge, CompressedMatroskaTrack,
    ::testing::Values(CompressedCase{"ZlibSubtitles", "2:zlib"}, CompressedCase{"ZlibLacedAudio", "1:zlib"},
                      CompressedCase{"StrippedVideoHeaders", "0:mpeg4_p2"}),
    [](const ::testing::TestParamInfo<CompressedCase>& info) { return std::string(info.param.name); });

// A subtitle track of two cues, "Hello there" and "World", stored as its
// ContentEncodings say, in a file built by hand: ffmpeg cannot write one,
// and these need no mkvmerge.
struct CodedCuesCase {
  const char* name;
  std::string encodings;
  std::string first, second;  // the frames as stored
  std::optional<int> unread;  // the block named unread (0, 1); nullopt: none
  const char* what;
};

void PrintTo(const CodedCuesCase& c, std::ostream* os) { *os << c.name; }

class CodedCues : public ::testing::TestWithParam<CodedCuesCase> {};

TEST_P(CodedCues, AreReadWhereFfmpegRestoresThem) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not on PATH";
  const CodedCuesCase& c = GetParam();
  const std::string header =
      ebml(0x1A45DFA3, ebml(0x4282, "matroska") + ebml_byte(0x4287, 4) + ebml_byte(0x4285, 2));
  const std::string info =  // a millisecond a tick
      ebml(0x1549A966, ebml(0x2AD7B1, std::string("\x0F\x42\x40", 3)) + ebml(0x4D80, "t") + ebml(0x5741, "t"));
  const std::string tracks = ebml(0x1654AE6B, ebml(0xAE, ebml_byte(0xD7, 1) + ebml_byte(0x73C5, 1) +
                                                             ebml_byte(0x83, 0x11) + ebml(0x86, "S_TEXT/UTF8") +
                                                             c.encodings));
  std::string cluster = ebml_byte(0xE7, 0);
  std::vector<std::uint64_t> blocks;  // where each block begins in the cluster's data
  for (const std::string* frame : {&c.first, &c.second}) {
    const std::string time = blocks.empty() ? std::string("\x00\x00", 2) : std::string("\x03\xE8", 2);
    blocks.push_back(cluster.size() + 9);  // past the group's ID and size
    cluster += ebml(0xA0, ebml(0xA1, "\x81" + time + std::string(1, '\0') + *frame) + ebml(0x9B, "\x03\x20"));
  }
  const std::uint64_t cluster_data = header.size() + 12 + info.size() + tracks.size() + 12;
  testing::TempDir dir;
  const fs::path file = dir.path() / "cues.mkv";
  write(file, header + ebml(0x18538067, info + tracks + ebml(0x1F43B675, cluster)));
  const SourceAccount account = account_of(file);
  if (!c.unread) {
    EXPECT_FALSE(account.unread) << describe(account);
    return;
  }
  ASSERT_TRUE(account.unread) << describe(account);
  EXPECT_EQ(account.unread->at, cluster_data + blocks[static_cast<std::size_t>(*c.unread)]) << describe(account);
  EXPECT_EQ(account.unread->what.rfind(c.what, 0), 0u) << describe(account);
}

// ContentEncodings of one ContentEncoding.
std::string content_encoding(const std::string& settings) { return ebml(0x6D80, ebml(0x6240, settings)); }

// "Hello there" and "World" by zlib, the second once more with its check
// spoiled, which ffmpeg refuses to decompress.
const std::string kZlibHello("\x78\x9C\xF3\x48\xCD\xC9\xC9\x57\x28\xC9\x48\x2D\x4A\x05\x00\x18\x66\x04\x2D", 19);
const std::string kZlibWorld("\x78\x9C\x0B\xCF\x2F\xCA\x49\x01\x00\x06\x06\x02\x09", 13);
const std::string kZlibWorldSpoiled("\x78\x9C\x0B\xCF\xD0\xCA\x49\x01\x00\x06\x06\x02\x09", 13);

INSTANTIATE_TEST_SUITE_P(
    ContentEncodings, CodedCues,
    ::testing::Values(
        CodedCuesCase{"Zlib", content_encoding(ebml(0x5034, "")), kZlibHello, kZlibWorld, std::nullopt, ""},
        CodedCuesCase{"ZlibSpoiled", content_encoding(ebml(0x5034, "")), kZlibHello, kZlibWorldSpoiled, 1,
                      "a block ffmpeg did not read"},
        CodedCuesCase{"HeaderStripped",
                      content_encoding(ebml(0x5034, ebml_byte(0x4254, 3) + ebml(0x4255, "Hello"))),
                      " there", " world", std::nullopt, ""},
        // Its key's ID given, ffmpeg hands the encrypted frames on as they are.
        CodedCuesCase{"Encrypted",
                      content_encoding(ebml_byte(0x5033, 1) +
                                       ebml(0x5035, ebml_byte(0x47E1, 5) + ebml(0x47E2, "0123456789abcdef"))),
                      "Hello there", "World", 0, "a block of an encrypted track, which ffmpeg cannot decrypt"}),
    [](const ::testing::TestParamInfo<CodedCuesCase>& info) { return std::string(info.param.name); });

// Bytes in an MP4's media data that no track refers to.
TEST(SourceBytes, MediaDataNoTrackHoldsIsUnread) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not on PATH";
  testing::TempDir dir;
  const fs::path file = dir.path() / "a.mp4";
  // The index in front, so that bytes added to the end of the media data
  // move no offset.
  record(file, "2", {"-c:v", "mpeg4", "-c:a", "aac", "-movflags", "+faststart"});
  ASSERT_FALSE(HasFatalFailure());
  std::string bytes = read_bytes(file);
  const std::size_t mdat = bytes.find("mdat");
  ASSERT_NE(mdat, std::string::npos);
  const std::size_t size_at = mdat - 4;
  const auto u8 = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  std::uint32_t size = u8(size_at) << 24 | u8(size_at + 1) << 16 | u8(size_at + 2) << 8 | u8(size_at + 3);
  ASSERT_EQ(size_at + size, bytes.size()) << "the media data is not last";
  const std::size_t end = bytes.size();
  bytes += std::string(5000, '\x5A');
  size += 5000;
  for (int i = 0; i < 4; ++i) bytes[size_at + static_cast<std::size_t>(i)] = static_cast<char>(size >> (24 - 8 * i));
  write(file, bytes);
  const SourceAccount account = account_of(file);
  ASSERT_TRUE(account.unread) << describe(account);
  EXPECT_EQ(account.unread->at, end);
  EXPECT_EQ(account.unread->length, 5000u);
}

// The samples an edit list leaves out are no packets ffmpeg reads, but the
// sample tables still place them: they are no lost data.
TEST(SourceBytes, SamplesAnEditListLeavesOutAreAccountedFor) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not on PATH";
  testing::TempDir dir;
  record(dir.path() / "whole.mp4", "5", {"-c:v", "mpeg4", "-c:a", "aac"});
  ASSERT_FALSE(HasFatalFailure());
  ffmpeg({"-ss", "2.3", "-i", path_to_utf8(dir.path() / "whole.mp4"), "-c", "copy", path_to_utf8(dir.path() / "cut.mp4")});
  const SourceAccount account = account_of(dir.path() / "cut.mp4");
  EXPECT_FALSE(account.unread) << describe(account);
}

}  // namespace
}  // namespace zephrane
