#include <gtest/gtest.h>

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

TEST(FullReadParser, NoStreamListIsNoReading) {
  EXPECT_FALSE(read_lines({}).has_value());
  EXPECT_FALSE(read_lines({"packet|stream_index=0|pts_time=0.0|dts_time=0.0|duration_time=0.04"}).has_value());
}

TEST(DecodeCheckArgs, DecodesOnlyTheStreamsAskedAndStopsAtTheFirstError) {
  EXPECT_EQ(decode_check_args("/v/a.tmp.mkv", {0, 2}),
            (std::vector<std::string>{"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-xerror",
                                      "-skip_loop_filter", "all", "-i", "/v/a.tmp.mkv", "-map", "0:0", "-map", "0:2",
                                      "-f", "null", "-"}));
}

}  // namespace
}  // namespace zephrane
