#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ffmpeg_tools/full_read.h"

namespace zephrane {
namespace {

std::optional<FullReading> read_lines(const std::vector<std::string>& lines) {
  FullReadParser parser;
  for (const std::string& line : lines) parser.line(line);
  return parser.result();
}

// Lines as ffprobe 5.1 printed them for an MPEG-TS clip whose timestamps
// begin at 1.4 s, with B-frames (the first video packet is not the earliest)
// and an audio track that lasts longer than the video.
TEST(FullReadParser, EachStreamsEndFromTheStartOfTheFile) {
  const auto reading = read_lines({
      "packet|stream_index=0|pts_time=1.480000|dts_time=1.400000|duration_time=0.040000",
      "packet|stream_index=1|pts_time=1.400000|dts_time=1.400000|duration_time=0.026122",
      "packet|stream_index=0|pts_time=1.440000|dts_time=1.440000|duration_time=0.040000",
      "packet|stream_index=2|pts_time=N/A|dts_time=N/A|duration_time=N/A",
      "packet|stream_index=0|pts_time=6.370000|dts_time=6.370000|duration_time=0.040000",
      "packet|stream_index=1|pts_time=6.677000|dts_time=6.677000|duration_time=0.026122\r",
      "packet|stream_index=0|pts_time=6.330000|dts_time=6.410000|duration_time=0.040000",
      "stream|index=0|codec_name=h264|codec_type=video|pix_fmt=yuv420p|disposition:attached_pic=0",
      "stream|index=1|codec_name=mp2|codec_type=audio|disposition:attached_pic=0",
      "stream|index=2|codec_name=|codec_type=data|disposition:attached_pic=0",
      "format|duration=5.329000",
  });
  ASSERT_TRUE(reading.has_value());
  ASSERT_EQ(reading->media.streams.size(), 3u);
  EXPECT_EQ(reading->media.streams[0].codec, "h264");
  EXPECT_EQ(reading->media.streams[0].pix_fmt, "yuv420p");
  EXPECT_EQ(reading->media.streams[1].type, "audio");
  EXPECT_EQ(reading->media.streams[2].codec, "unknown");
  EXPECT_EQ(reading->media.chapters, 0);
  ASSERT_TRUE(reading->container_duration.has_value());
  EXPECT_DOUBLE_EQ(*reading->container_duration, 5.329);
  ASSERT_TRUE(reading->start.has_value());
  EXPECT_DOUBLE_EQ(*reading->start, 1.4);
  EXPECT_NEAR(reading->length_of(0).value_or(-1), 5.01, 1e-9);
  EXPECT_NEAR(reading->length_of(1).value_or(-1), 5.303122, 1e-9);
  EXPECT_DOUBLE_EQ(reading->spans.at(1).last_duration, 0.026122);
  EXPECT_FALSE(reading->length_of(2).has_value()) << "a stream without a timed packet";
}

// A Matroska file whose end was never written states no duration; a packet
// without a pts counts from its dts; the attached cover and chapters are
// listed as such. A line that is none of
// ffprobe's sections, or a tag quoting a field, changes nothing.
TEST(FullReadParser, NoStatedDurationChaptersAndAttachedPictures) {
  const auto reading = read_lines({
      "packet|stream_index=0|pts_time=0.000000|dts_time=N/A|duration_time=0.100000",
      "packet|stream_index=0|pts_time=N/A|dts_time=0.050000|duration_time=N/A",
      "stream|index=0|codec_name=hevc|codec_type=video|pix_fmt=yuv420p10le|disposition:attached_pic=0",
      "stream|index=1|codec_name=png|codec_type=video|pix_fmt=rgb24|disposition:attached_pic=1|tag:title=a|index=7",
      "chapter|id=0",
      "chapter|id=1",
      "format|duration=N/A",
      "[matroska,webm @ 0x55] File ended prematurely",
  });
  ASSERT_TRUE(reading.has_value());
  EXPECT_FALSE(reading->container_duration.has_value());
  EXPECT_EQ(reading->media.chapters, 2);
  ASSERT_EQ(reading->media.streams.size(), 2u);
  EXPECT_EQ(reading->media.streams[1].index, 1);
  EXPECT_TRUE(reading->media.streams[1].attached_pic);
  EXPECT_FALSE(reading->media.streams[0].attached_pic);
  EXPECT_DOUBLE_EQ(reading->length_of(0).value_or(-1), 0.1);
}

// What a copy is compared on with its original, as ffprobe 5.1 printed it
// for a Matroska file: each stream's size and shape, sound, flags set,
// language and title (a "|" and a "\" within a value come escaped, and no
// "|key=" within one is a field); the chapters' clocks, times and titles,
// the container's start, title and muxer.
TEST(FullReadParser, WhatEachStreamChapterAndTheFileAreLabelledAndShaped) {
  const auto reading = read_lines({
      "stream|index=0|codec_name=aac|codec_type=audio|sample_rate=44100|channels=1|channel_layout=mono|"
      "disposition:default=1|disposition:dub=0|disposition:original=1|disposition:comment=1|disposition:forced=0|"
      "disposition:attached_pic=0|tag:language=fra|tag:title=T\xc3\xaftle\\|x\\\\y\\|width=9\\nz",
      "stream|index=1|codec_name=aac|codec_type=audio|sample_rate=48000|channels=6|channel_layout=5.1(side)|"
      "disposition:default=0|disposition:forced=1|disposition:hearing_impaired=1|tag:language=en-US",
      "stream|index=3|codec_name=mpeg4|codec_type=video|width=64|height=48|sample_aspect_ratio=4:3|pix_fmt=yuv420p|"
      "disposition:default=1|disposition:still_image=0",
      "chapter|id=1|time_base=1/1000|start_time=0.000000|end_time=1.500000|tag:title=Ca\\|ke\\\\x",
      "chapter|id=2|time_base=1/1000000000|start_time=1.500000|end_time=3.000000",
      "format|start_time=1.000000|duration=1.044000|tag:title=Glob|tag:ENCODER=Lavf59.27.100",
  });
  ASSERT_TRUE(reading.has_value());
  ASSERT_EQ(reading->media.streams.size(), 3u);
  const MediaStream& a = reading->media.streams[0];
  EXPECT_EQ(a.title, "T\xc3\xaftle|x\\y|width=9\nz");
  EXPECT_EQ(a.language, "fra");
  EXPECT_EQ(a.dispositions, (std::vector<std::string>{"default", "original", "comment"}));
  EXPECT_EQ(a.sample_rate, 44100);
  EXPECT_EQ(a.channels, 1);
  EXPECT_EQ(a.width, 0);
  const MediaStream& b = reading->media.streams[1];
  EXPECT_EQ(b.language, "en-US");
  EXPECT_EQ(b.title, "");
  EXPECT_EQ(b.channel_layout, "5.1(side)");
  EXPECT_EQ(b.dispositions, (std::vector<std::string>{"forced", "hearing_impaired"}));
  const MediaStream& v = reading->media.streams[2];
  EXPECT_EQ(v.width, 64);
  EXPECT_EQ(v.height, 48);
  EXPECT_EQ(v.sample_aspect_ratio, "4:3");
  EXPECT_EQ(v.dispositions, std::vector<std::string>{"default"});
  ASSERT_EQ(reading->media.chapter_marks.size(), 2u);
  EXPECT_EQ(reading->media.chapters, 2);
  EXPECT_EQ(reading->media.chapter_marks[0].title, "Ca|ke\\x");
  EXPECT_DOUBLE_EQ(reading->media.chapter_marks[0].tick, 0.001);
  EXPECT_DOUBLE_EQ(reading->media.chapter_marks[1].start.value_or(-1), 1.5);
  EXPECT_DOUBLE_EQ(reading->media.chapter_marks[1].end.value_or(-1), 3.0);
  EXPECT_EQ(reading->media.chapter_marks[1].title, "");
  EXPECT_EQ(reading->media.title, "Glob");
  EXPECT_EQ(reading->media.encoder, "Lavf59.27.100");
  EXPECT_DOUBLE_EQ(reading->container_start.value_or(-1), 1.0);
}

// ffprobe 5.1 on an MPEG-TS file: its programme lists the streams without
// their tags before the streams' own section does.
TEST(FullReadParser, EachStreamOnceWithWhatItsOwnSectionSays) {
  const auto reading = read_lines({
      "program|stream|index=0|codec_name=h264|codec_type=video",
      "stream|index=1|codec_name=mp2|codec_type=audio",
      "",
      "stream|index=0|codec_name=h264|codec_type=video|disposition:default=0",
      "stream|index=1|codec_name=mp2|codec_type=audio|disposition:default=0|tag:language=eng",
  });
  ASSERT_TRUE(reading.has_value());
  ASSERT_EQ(reading->media.streams.size(), 2u);
  EXPECT_EQ(reading->media.streams[1].index, 1);
  EXPECT_EQ(reading->media.streams[1].language, "eng");
}

TEST(FullReadParser, NoStreamListIsNoReading) {
  EXPECT_FALSE(read_lines({}).has_value());
  EXPECT_FALSE(read_lines({"packet|stream_index=0|pts_time=0.0|dts_time=0.0|duration_time=0.04"}).has_value());
}

TEST(DecodeCheckArgs, DecodesOnlyTheStreamsAskedAndStopsAtTheFirstError) {
  EXPECT_EQ(decode_check_args("/v/a.tmp.mkv", {0, 2}),
            (std::vector<std::string>{"ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-v", "level+verbose",
                                      "-xerror", "-skip_loop_filter", "all", "-i", "/v/a.tmp.mkv", "-map", "0:0",
                                      "-map", "0:2", "-f", "null", "-"}));
}

// The packets' flags, positions and sizes: how long a stream's packets last
// leaves out those to discard, and what ffprobe read reaches the end of the
// furthest packet. Every packet counts, timed or not, discarded or not.
TEST(FullReadParser, CountsEveryPacketAndTheTimeOfThoseNotDiscarded) {
  const auto reading = read_lines({
      // An mp4 cut without re-encoding: its edit list discards the key frame
      // and a picture before the cut, which decode only for the ones after.
      "packet|stream_index=0|pts_time=-0.080000|dts_time=-0.160000|duration_time=0.040000|size=900|pos=48|flags=KD",
      "packet|stream_index=0|pts_time=-0.040000|dts_time=-0.120000|duration_time=0.040000|size=90|pos=948|flags=_D",
      "packet|stream_index=0|pts_time=0.080000|dts_time=-0.080000|duration_time=0.040000|size=90|pos=1038|flags=__",
      "packet|stream_index=0|pts_time=0.000000|dts_time=-0.040000|duration_time=0.040000|size=90|pos=1128|flags=__",
      "packet|stream_index=0|pts_time=0.040000|dts_time=0.000000|duration_time=0.040000|size=90|pos=1218|flags=__",
      // A clock that jumps a minute: the packets' own durations count.
      "packet|stream_index=1|pts_time=0.0|dts_time=0.0|duration_time=0.5|size=10|pos=1308|flags=K_",
      "packet|stream_index=1|pts_time=60.0|dts_time=60.0|duration_time=0.5|size=10|pos=1318|flags=K_",
      "packet|stream_index=1|pts_time=N/A|dts_time=N/A|duration_time=N/A|size=10|pos=9000|flags=K_",
      "stream|index=0|codec_name=h264|codec_type=video|pix_fmt=yuv420p|disposition:attached_pic=0",
      "stream|index=1|codec_name=mp2|codec_type=audio|sample_rate=44100|disposition:attached_pic=0",
  });
  ASSERT_TRUE(reading.has_value());
  EXPECT_NEAR(reading->spans.at(0).seconds, 0.12, 1e-9);
  EXPECT_NEAR(reading->spans.at(1).seconds, 1.0, 1e-9);
  EXPECT_EQ(reading->packets.at(0), 5);
  EXPECT_EQ(reading->packets.at(1), 3) << "a packet without a time is a packet all the same";
  // Where each packet lies, for the account of the file's bytes; a packet
  // without a position has none.
  ASSERT_EQ(reading->bytes.size(), 8u);
  EXPECT_EQ(reading->bytes.front().pos, 48u);
  EXPECT_EQ(reading->bytes.front().size, 900u);
  EXPECT_EQ(reading->bytes.back().pos, 9000u);
  EXPECT_EQ(reading->bytes.back().size, 10u);
  EXPECT_EQ(reading->sample_rates, (std::map<int, int>{{1, 44100}}));
  // What a stream copy keeps: from the first key packet on, the packets to
  // discard included; every packet of a stream that marks no key.
  EXPECT_EQ(reading->packets_from_key, (std::map<int, std::int64_t>{{0, 5}, {1, 3}}));
}

// Each packet's CRC-32 in the order read, as ffprobe 7.1 prints it on the
// packet's line and 5.1 on a line of its own after a packet with side data
// (every packet of an MPEG-TS file). A packet ffprobe gave no hash, or a
// hash of another kind, holds 0; a data hash on a line after another
// section belongs to no packet.
TEST(FullReadParser, EachPacketsDataHashWhereverFfprobePutsIt) {
  const auto reading = read_lines({
      "packet|stream_index=0|size=2496|pos=48|flags=K__|data_hash=CRC32:6708e6f1",
      "packet|stream_index=1|size=258|pos=2745|flags=KD|side_data|",
      "",
      "|data_hash=CRC32:1E993EF4",
      "packet|stream_index=0|size=0|pos=N/A|flags=__",
      "packet|stream_index=0|size=201|pos=2544|flags=__|data_hash=MD5:a82cddb0a82cddb0a82cddb0a82cddb0",
      "packet|stream_index=1|size=258|pos=3003|flags=K_|data_hash=CRC32:0000002a|side_data|",
      "packet|stream_index=1|size=12|pos=3300|flags=K_|data_hash=CRC32:12345",
      "stream|index=0|codec_name=hevc|codec_type=video|pix_fmt=yuv420p|disposition:attached_pic=0",
      "|data_hash=CRC32:ffffffff",
      "stream|index=1|codec_name=aac|codec_type=audio|sample_rate=44100|disposition:attached_pic=0",
  });
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(reading->hashes, (std::map<int, std::vector<std::uint32_t>>{
                                 {0, {0x6708e6f1u, 0u, 0u}},
                                 {1, {0x1e993ef4u, 0x2au, 0u}},
                             }));
  EXPECT_EQ(reading->packets.at(1), 3);
  EXPECT_EQ(reading->sizes, (std::map<int, std::vector<std::uint32_t>>{{0, {2496, 0, 201}}, {1, {258, 258, 12}}}));
}

struct DecodeCase {
  const char* name;
  int exit_code;
  std::string err;
  std::optional<std::string> problem;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class JudgeDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(JudgeDecode, FailsOnAnyErrorAMissingCountOrAFrameShort) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(judge_decode(c.exit_code, c.err, {0, 1}).problem, c.problem);
}

// ffmpeg 5.1's closing counts; ffmpeg 7 names the input file before them
// and adds the decode errors.
const std::string kCounts51 =
    "[verbose] Input file #0 (out.mkv):\n"
    "[verbose]   Input stream #0:0 (video): 200 packets read (104963 bytes); 200 frames decoded; \n"
    "[verbose]   Input stream #0:1 (audio): 346 packets read (69546 bytes); 346 frames decoded (354304 samples); \n"
    "[verbose]   Total: 546 packets (174509 bytes) demuxed\n";
const std::string kCounts7 =
    "[in#0/matroska @ 0x5581] [verbose]   Input stream #0:0 (video): 200 packets read (104963 bytes); 200 frames "
    "decoded; 0 decode errors; \r\n"
    "[in#0/matroska @ 0x5581] [verbose]   Input stream #0:1 (audio): 346 packets read (69546 bytes); 346 frames "
    "decoded; 0 decode errors (354304 samples); \r\n";

const std::string kNullOutputsWord =
    "[null @ 0x5609e8262800] [error] Application provided invalid, non monotonically increasing dts to muxer in "
    "stream 0: 5 >= 5\n";

INSTANTIATE_TEST_SUITE_P(
    Decodes, JudgeDecode,
    ::testing::Values(
        DecodeCase{"Whole", 0, "[info] Stream mapping:\n" + kCounts51, std::nullopt},
        DecodeCase{"WholeOnFfmpeg7", 0, kCounts7, std::nullopt},
        // ffmpeg 5.1 on a copy with 4 KiB zeroed: status 0, and only its word
        // tells; the first complaint is the one that counts.
        DecodeCase{"ErrorsWithStatusZero", 0,
                   "[matroska,webm @ 0x5601] [error] 0x00 at pos 90935 (0x16337) invalid as first byte of an EBML "
                   "number\n[hevc @ 0x5601] [error] Could not find ref with POC 124\n" + kCounts51,
                   "0x00 at pos 90935 (0x16337) invalid as first byte of an EBML number"},
        DecodeCase{"AnErrorWithoutAContext", 1,
                   "[error] Error while decoding stream #0:1: Invalid data found when processing input\n",
                   "Error while decoding stream #0:1: Invalid data found when processing input"},
        DecodeCase{"FatalAtTheStart", 1, "[fatal] out.mkv: Invalid data found when processing input\n",
                   "out.mkv: Invalid data found when processing input"},
        // A level tag counts only where ffmpeg writes it: first, or after
        // the prefix of the part that speaks. A title may quote one.
        DecodeCase{"ALevelTagInATitle", 0,
                   "[info]     title           : [error] handling talk\n"
                   "[matroska,webm @ 0x5601] [info]       title           : [fatal] [error] x\n"
                   "[info] [error] in a track name\n" + kCounts51,
                   std::nullopt},
        DecodeCase{"ErrorAfterTwoPrefixes", 0,
                   "[in#0/matroska,webm @ 0x55] [hevc @ 0x56] [error] Could not find ref with POC 3\n" + kCounts51,
                   "Could not find ref with POC 3"},
        // ffmpeg 7 counts the packets a decoder refused.
        DecodeCase{"DecodeErrorsOnFfmpeg7", 0,
                   "[in#0/matroska @ 0x5581] [verbose]   Input stream #0:0 (video): 200 packets read (1 bytes); 200 "
                   "frames decoded; 2 decode errors; \n"
                   "[in#0/matroska @ 0x5581] [verbose]   Input stream #0:1 (audio): 9 packets read (1 bytes); 9 "
                   "frames decoded; 0 decode errors (9216 samples); \n",
                   "stream #0:0 met 2 decode errors"},
        DecodeCase{"AWarningIsNoError", 0,
                   "[null @ 0x55] [warning] Application provided invalid, non monotonically increasing dts\n" +
                       kCounts51,
                   std::nullopt},
        // The null output the frames go to speaks of their times as handed
        // to it: two pictures of a variable-rate file that share one tick
        // of its clock. What the decoder and the demuxer say still counts,
        // and so does the status.
        DecodeCase{"TheNullOutputsWordIsNotTheFiles", 0, kNullOutputsWord + kCounts51, std::nullopt},
        DecodeCase{"TheFilesWordAfterTheNullOutputs", 0,
                   kNullOutputsWord + "[hevc @ 0x5601] [error] Could not find ref with POC 124\n" + kCounts51,
                   "Could not find ref with POC 124"},
        DecodeCase{"AStatusAfterTheNullOutputsWord", 1, kNullOutputsWord + kCounts51, "ffmpeg exited with code 1"},
        DecodeCase{"StatusWithoutAWord", 69, kCounts51, "ffmpeg exited with code 69"},
        // "-xerror" ended it before its counts.
        DecodeCase{"NoCounts", 0, "[info] Stream mapping:\n", "the decode of stream #0:0 did not finish"},
        DecodeCase{"OneStreamsCountsOnly", 0,
                   "[verbose]   Input stream #0:0 (video): 200 packets read (1 bytes); 200 frames decoded; \n",
                   "the decode of stream #0:1 did not finish"},
        DecodeCase{"AFrameShort", 0,
                   "[verbose]   Input stream #0:0 (video): 200 packets read (1 bytes); 200 frames decoded; \n"
                   "[verbose]   Input stream #0:1 (audio): 346 packets read (1 bytes); 345 frames decoded; \n",
                   "stream #0:1 decoded to 345 frames of 346 packets"}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(JudgeDecode, CountsThePacketsReadOfEachStream) {
  const DecodeOutcome outcome = judge_decode(0, kCounts7, {0});
  EXPECT_FALSE(outcome.problem.has_value());
  EXPECT_EQ(outcome.packets, (std::map<int, std::int64_t>{{0, 200}, {1, 346}}));
}

}  // namespace
}  // namespace zephrane
