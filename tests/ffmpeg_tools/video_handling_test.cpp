// What becomes of a video stream that is not a plain encode, as pure rules:
// H.265 moved into Matroska as it is, or encoded with the reason why not;
// interlaced video deinterlaced at the field rate, and the counts the encode
// prints of it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ffmpeg_tools/deinterlace.h"
#include "ffmpeg_tools/encode.h"
#include "ffmpeg_tools/hevc_move.h"
#include "ffmpeg_tools/media_info.h"
#include "ffmpeg_tools/stream_plan.h"

namespace zephrane {
namespace {

// Cut from ffprobe 5.1's output: an interlaced camcorder clip (.m2ts), a
// phone's HEVC held upright (.mov, its display matrix), an NTSC stream
// whose average rate is unknown, and HEVC flipped upside down (a rotation
// of 0) with closed captions in its pictures.
const char* const kJson = R"({
    "streams": [
        {"index": 0, "codec_name": "h264", "codec_type": "video", "pix_fmt": "yuv420p", "width": 1920,
         "height": 1080, "field_order": "tt", "r_frame_rate": "25/1", "avg_frame_rate": "25/1"},
        {"index": 1, "codec_name": "hevc", "codec_type": "video", "pix_fmt": "yuv420p10le", "width": 1920,
         "height": 1080, "field_order": "progressive", "r_frame_rate": "30/1", "avg_frame_rate": "30/1",
         "side_data_list": [{"side_data_type": "Display Matrix",
                             "displaymatrix": "\n00000000:            0       65536           0\n",
                             "rotation": -90}]},
        {"index": 2, "codec_name": "mpeg2video", "codec_type": "video", "pix_fmt": "yuv420p", "width": 720,
         "height": 480, "field_order": "unknown", "r_frame_rate": "30000/1001", "avg_frame_rate": "0/0"},
        {"index": 3, "codec_name": "hevc", "codec_type": "video", "pix_fmt": "yuv420p", "width": 160,
         "height": 120, "closed_captions": 1,
         "side_data_list": [{"side_data_type": "Display Matrix",
                             "displaymatrix": "\n00000000:        65536           0           0\n00000001:            0      -65536           0\n00000002:            0     7864320  1073741824\n",
                             "rotation": 0}]}
    ]
})";

// Stream 3 is the telling case: its rotation is 0, yet its matrix has 65536 (1.0 in 16.16 fixed
// point) for x and -65536 for y. One axis is turned over and the other is not, which no rotation
// can do, so the mirror has to be found in the matrix and not in the angle.
TEST(ParseMediaJson, ReadsTheFieldOrderTheRateTheRotationTheMirrorAndTheCaptions) {
  const std::optional<MediaInfo> media = parse_media_json(kJson);
  ASSERT_TRUE(media.has_value());
  // An ASSERT, because the lines below index as far as streams[3].
  ASSERT_EQ(media->streams.size(), 4u);
  EXPECT_EQ(media->streams[0].field_order, "tt");
  EXPECT_EQ(media->streams[0].frame_rate, "25/1");
  // This stream has no side data at all, which reads as not turned.
  EXPECT_EQ(media->streams[0].rotation, 0);
  EXPECT_EQ(media->streams[1].field_order, "progressive");
  EXPECT_EQ(media->streams[1].rotation, -90);
  EXPECT_FALSE(media->streams[1].mirrored) << "a turn alone";
  EXPECT_FALSE(media->streams[1].closed_captions);
  EXPECT_EQ(media->streams[3].rotation, 0);
  EXPECT_TRUE(media->streams[3].mirrored);
  EXPECT_TRUE(media->streams[3].closed_captions);
  EXPECT_EQ(media->streams[2].field_order, "") << "unknown is no field order";
  EXPECT_EQ(media->streams[2].frame_rate, "30000/1001") << "the base rate where the average is unknown";
}

// Builds a plain video stream for a test to alter. The size is known and even, so a missing size
// or an odd width comes into play only where a test sets one, and the default rate of 25/1 gives
// the round 25 and 50 in the expected notes.
MediaStream video(const std::string& codec, const std::string& pix_fmt, const std::string& field_order = "",
                  const std::string& rate = "25/1") {
  MediaStream s;
  s.type = "video";
  s.codec = codec;
  s.pix_fmt = pix_fmt;
  s.width = 64;
  s.height = 48;
  s.field_order = field_order;
  s.frame_rate = rate;
  return s;
}

// No value means that the stream may be moved; otherwise the text is the reason, worded to follow
// a colon in the note about the encode. The chroma layout decides and not the bit depth alone:
// yuv422p10le is refused although yuv420p10le, with as many bits, passes.
TEST(HevcMoveRefusal, MovesFourTwoZeroOfUpToTwelveBitsThatIsNotTurned) {
  const struct {
    MediaStream stream;
    std::optional<std::string> refusal;
  } cases[] = {
      {video("hevc", "yuv420p"), std::nullopt},
      {video("hevc", "yuvj420p"), std::nullopt},
      {video("hevc", "yuv420p10le"), std::nullopt},
      {video("hevc", "yuv420p12le"), std::nullopt},
      {video("hevc", "yuv422p10le"), "its pictures (yuv422p10le) are encoded to the 4:2:0 that every player decodes"},
      {video("hevc", "yuv444p"), "its pictures (yuv444p) are encoded to the 4:2:0 that every player decodes"},
      {video("hevc", "gray"), "its pictures (gray) are encoded to the 4:2:0 that every player decodes"},
      {video("hevc", ""), "ffprobe could not tell its picture format"},
  };
  for (const auto& c : cases) EXPECT_EQ(hevc_move_refusal(c.stream), c.refusal) << c.stream.pix_fmt;

  // The picture format is one that can be moved, so the refusal has to come from the rotation. The
  // reason quotes the angle with its sign, as it was read.
  MediaStream turned = video("hevc", "yuv420p");
  turned.rotation = -90;
  EXPECT_EQ(hevc_move_refusal(turned), "its pictures are stored turned by -90 degrees, which the encode sets upright");
  // Mirrored, ffprobe says -180 (or 0 where flipped): a mirror all the same.
  for (const int rotation : {0, -180}) {
    // At -180 the rotation would give a reason of its own, so the mirror has to take precedence
    // over it; at 0 the mirror flag is the one thing that stands in the way of the move.
    MediaStream mirrored = video("hevc", "yuv420p");
    mirrored.rotation = rotation;
    mirrored.mirrored = true;
    EXPECT_EQ(hevc_move_refusal(mirrored), "its pictures are stored mirrored, which the encode sets right") << rotation;
  }
  // One missing dimension is enough for a refusal: the width is still 64.
  MediaStream no_size = video("hevc", "yuv420p");
  no_size.height = 0;
  EXPECT_EQ(hevc_move_refusal(no_size), "ffprobe could not tell its picture size");
}

// Runs the planning step on streams made by hand. Each stream gets its position as its index, as
// ffprobe would number it, because the notes and the -map arguments name streams by that number:
// the third one becomes 0:2. The vector is taken by value since its streams are renumbered and
// then moved into the MediaInfo.
StreamPlan plan_of(std::vector<MediaStream> streams) {
  MediaInfo media;
  for (std::size_t i = 0; i < streams.size(); ++i) streams[i].index = static_cast<int>(i);
  media.streams = std::move(streams);
  return plan_streams(media);
}

// A note is kept as the text before and after the file name, so the name is filled in last. Joined
// here with the test's name, the notes can be compared as whole sentences.
std::vector<std::string> notes_for(const StreamPlan& plan, const std::string& file) {
  std::vector<std::string> lines;
  for (const StreamNote& note : plan.video_notes) lines.push_back(note.before + file + note.after);
  return lines;
}

// Moving wins over deinterlacing: an interlaced H.265 stream that is moved keeps its fields, and
// the same stream with move_h265 off is encoded and deinterlaced. An encode that follows from
// move_h265 being off gets no note about H.265, while one forced by the picture format says why.
TEST(ChooseVideoHandling, MovesH265DeinterlacesInterlacedVideoAndSaysSo) {
  const struct {
    const char* name;
    // The rate in a note is worked out from the fraction: 30000/1001 prints as 29.97 and its
    // double as 59.94. With an empty rate the sentence does without figures.
    MediaStream stream;
    bool move_h265;
    // No row sets both, since deinterlacing needs an encode and a moved stream has none.
    bool moved, deinterlaced;
    std::vector<std::string> notes;  // for clip.mov
  } cases[] = {
      {"H265", video("hevc", "yuv420p"), true, true, false,
       {"Moving the H.265 video of clip.mov into Matroska without encoding it again"}},
      {"H265WithReencodeOn", video("hevc", "yuv420p"), false, false, false, {}},
      {"H265InFourTwoTwo", video("hevc", "yuv422p"), true, false, false,
       {"Encoding the H.265 video of clip.mov again: its pictures (yuv422p) are encoded to the 4:2:0 that every "
        "player decodes"}},
      // Moved as it is, fields and all: it is not encoded.
      {"InterlacedH265", video("hevc", "yuv420p", "tt"), true, true, false,
       {"Moving the H.265 video of clip.mov into Matroska without encoding it again"}},
      {"InterlacedH265Reencoded", video("hevc", "yuv420p", "tt"), false, false, true,
       {"Deinterlacing video stream 0 (hevc) of clip.mov: 25 interlaced frames a second become 50 progressive "
        "ones"}},
      {"TopFieldFirst", video("h264", "yuv420p", "tt"), true, false, true,
       {"Deinterlacing video stream 0 (h264) of clip.mov: 25 interlaced frames a second become 50 progressive "
        "ones"}},
      {"BottomFieldFirstNtsc", video("mpeg2video", "yuv420p", "bb", "30000/1001"), true, false, true,
       {"Deinterlacing video stream 0 (mpeg2video) of clip.mov: 29.97 interlaced frames a second become 59.94 "
        "progressive ones"}},
      {"TbWithoutARate", video("h264", "yuv420p", "tb", ""), true, false, true,
       {"Deinterlacing video stream 0 (h264) of clip.mov: interlaced frames become two progressive ones each"}},
      {"Progressive", video("h264", "yuv420p", "progressive"), true, false, false, {}},
      {"Unknown", video("h264", "yuv420p", ""), true, false, false, {}},
  };
  for (const auto& c : cases) {
    StreamPlan plan = plan_of({c.stream});
    // Alters the plan in place, so the checks that follow have to come after it.
    choose_video_handling(plan, c.move_h265);
    // The flags of the stream and the questions asked of the whole plan are checked side by side
    // because they must agree: moves_video follows mapped[0].moved, and deinterlaced_streams lists
    // stream 0 exactly when its flag is set.
    EXPECT_EQ(plan.mapped[0].moved, c.moved) << c.name;
    EXPECT_EQ(moves_video(plan), c.moved) << c.name;
    EXPECT_EQ(plan.mapped[0].deinterlace, c.deinterlaced) << c.name;
    EXPECT_EQ(deinterlaced_streams(plan), c.deinterlaced ? std::vector<int>{0} : std::vector<int>{}) << c.name;
    EXPECT_EQ(notes_for(plan, "clip.mov"), c.notes) << c.name;
  }
}

// Closed captions in the pictures' data stay in H.265 that is moved; an
// encode loses them, and the original stays.
TEST(ChooseVideoHandling, ClosedCaptionsKeepTheOriginalOfAnEncodeOnly) {
  // What counts is whether the stream is encoded, not its codec: hevc appears twice and keeps the
  // original only with move_h265 off, while h264 is encoded even with it on.
  const struct {
    const char* codec;
    bool move_h265;
    bool kept;
  } cases[] = {{"h264", true, true}, {"hevc", true, false}, {"hevc", false, true}};
  for (const auto& c : cases) {
    MediaStream captioned = video(c.codec, "yuv420p");
    captioned.closed_captions = true;
    StreamPlan plan = plan_of({captioned});
    choose_video_handling(plan, c.move_h265);
    // keep_original carries both the decision and the sentence that explains it; no value means
    // that the captions give no cause to keep the original.
    EXPECT_EQ(plan.keep_original, c.kept ? std::optional<std::string>("Kept the original: its closed captions cannot "
                                                                      "go into the copy")
                                         : std::nullopt)
        << c.codec << " " << c.move_h265;
  }
}

// Whole argument lists are compared because ffmpeg applies options to the output that comes after
// them, so their order matters. The second output, to null, receives just the interlaced frames,
// for counting. Its filters are numbered by their place in that output: input stream 2 has
// filter:2 in the file but filter:1 in the counting output.
TEST(BuildEncodeCommand, MovedVideoIsCopiedAndInterlacedVideoDeinterlacedAndCounted) {
  MediaStream camera = video("h264", "yuv420p", "tt");
  camera.width = 65;  // odd: padded after the deinterlacing
  MediaStream audio;
  audio.type = "audio";
  audio.codec = "aac";
  StreamPlan plan = plan_of({camera, audio, video("mpeg2video", "yuv420p", "bb")});
  // Has to run before the command is built, since it decides which streams are copied and which
  // are deinterlaced. The padding is then switched on by hand.
  choose_video_handling(plan, true);
  plan.mapped[0].pad_to_even = true;
  // Filters run from left to right: bwdif makes a frame from each field, setfield marks the frames
  // progressive, and the padding comes last, on whole frames. For the width of 65, ceil(65/2)*2
  // gives 66; the height of 48 stays as it is.
  EXPECT_EQ(build_encode_command("libx265", "cam.m2ts", "cam.tmp.mkv", "fast", 28, "copy", plan),
            (std::vector<std::string>{
                "ffmpeg", "-y", "-v", "verbose", "-i", "cam.m2ts",
                "-map", "0:0", "-c:0", "libx265", "-preset:0", "fast", "-crf:0", "28", "-enc_time_base:0", "1:90000",
                "-filter:0",
                "bwdif=mode=send_field:parity=auto:deint=interlaced,setfield=prog,"
                "pad=width=ceil(iw/2)*2:height=ceil(ih/2)*2",
                "-field_order:0", "progressive", "-disposition:0", "0",
                "-map", "0:1", "-c:1", "copy", "-disposition:1", "0",
                "-map", "0:2", "-c:2", "libx265", "-preset:2", "fast", "-crf:2", "28", "-enc_time_base:2", "1:90000",
                "-filter:2", "bwdif=mode=send_field:parity=auto:deint=interlaced,setfield=prog",
                "-field_order:2", "progressive", "-disposition:2", "0",
                "-vsync", "passthrough", "-map_metadata", "0", "-map_chapters", "0", "-max_muxing_queue_size", "4096",
                "-progress", "pipe:1", "-nostats", "cam.tmp.mkv",
                "-map", "0:0", "-filter:0", "select=interlace_type",
                "-map", "0:2", "-filter:1", "select=interlace_type", "-f", "null", "-"}));

  // The hardware encoders take the filtered frames too.
  const auto nvenc = build_encode_command("hevc_nvenc", "cam.m2ts", "cam.tmp.mkv", "fast", 28, "copy", plan);
  // std::find compares whole arguments, so what it looks for is the unpadded chain of stream 2;
  // the chain of stream 0 goes on with the padding and would not be equal.
  EXPECT_NE(std::find(nvenc.begin(), nvenc.end(), "bwdif=mode=send_field:parity=auto:deint=interlaced,setfield=prog"),
            nvenc.end());

  // With the video copied there is nothing to filter or to count, so the encoder settings, the
  // filters, -vsync and the second output are all absent and the command ends in the file name.
  StreamPlan phone = plan_of({video("hevc", "yuv420p10le"), audio});
  choose_video_handling(phone, true);
  EXPECT_EQ(build_encode_command("libx265", "clip.mov", "clip.tmp.mkv", "fast", 28, "copy", phone),
            (std::vector<std::string>{"ffmpeg", "-y", "-v", "verbose", "-i", "clip.mov", "-map", "0:0", "-c:0", "copy",
                                      "-disposition:0", "0", "-map", "0:1", "-c:1", "copy", "-disposition:1", "0",
                                      "-map_metadata", "0", "-map_chapters", "0", "-max_muxing_queue_size", "4096",
                                      "-progress", "pipe:1", "-nostats", "clip.tmp.mkv"}));
}

// The closing statistics of an encode with its counting output, as ffmpeg
// 4.2 and 5.1 print them, then as 7.1 does.
TEST(ReadFilterCountLine, TakesTheFramesDecodedAndTheInterlacedFramesCounted) {
  // The layouts differ in more than the prefix in brackets: the second prints the outputs before
  // the inputs, so a reader cannot depend on having seen the input first. The frames encoded for
  // output #0 are listed too and must not be taken for the interlaced counts, which stand under
  // output #1.
  const std::vector<std::vector<std::string>> outputs = {
      {"Input file #0 (cam.m2ts):",
       "  Input stream #0:0 (video): 25 packets read (5877 bytes); 25 frames decoded; ",
       "  Input stream #0:1 (audio): 48 packets read (9216 bytes); ",
       "  Input stream #0:2 (video): 15 packets read (10023 bytes); 15 frames decoded; ",
       "Output file #0 (cam.tmp.mkv):",
       "  Output stream #0:0 (video): 50 frames encoded; 50 packets muxed (16089 bytes); ",
       "  Output stream #0:2 (video): 23 frames encoded; 23 packets muxed (100 bytes); ",
       "Output file #1 (pipe:):",
       "  Output stream #1:0 (video): 25 frames encoded; 25 packets muxed (11800 bytes); ",
       "  Output stream #1:1 (video): 8 frames encoded; 8 packets muxed (11800 bytes); "},
      {"[out#0/matroska @ 0x555567a47e40]   Output stream #0:0 (video): 50 frames encoded; 50 packets muxed; ",
       "[out#1/null @ 0x555567a55580]   Output stream #1:0 (video): 25 frames encoded; 25 packets muxed; ",
       "[out#1/null @ 0x555567a55580]   Output stream #1:1 (video): 8 frames encoded; 8 packets muxed; ",
       "[in#0/mpegts @ 0x5555679d4240]   Input stream #0:0 (video): 25 packets read (5877 bytes); 25 frames "
       "decoded; 0 decode errors; ",
       "[in#0/mpegts @ 0x5555679d4240]   Input stream #0:2 (video): 15 packets read (10023 bytes); 15 frames "
       "decoded; 0 decode errors; "},
  };
  for (const auto& lines : outputs) {
    // Counts gather line by line, so each run needs a fresh object.
    FilterCounts counts;
    for (const std::string& line : lines) read_filter_count_line(counts, line);
    // An interlaced frame becomes two and a progressive one stays one, so the expected number is
    // the frames decoded plus the interlaced ones: 25 + 25 = 50.
    EXPECT_EQ(frames_expected_from_filter(counts, 0, 0), 50);
    // The second argument is the input stream and the third its place in the counting output, here
    // 2 and 1. Of 15 frames 8 are interlaced, so 7 + 2 * 8 = 23.
    EXPECT_EQ(frames_expected_from_filter(counts, 2, 1), 23);
    EXPECT_EQ(frames_expected_from_filter(counts, 1, 2), std::nullopt) << "no counts, no expectation";
  }
  FilterCounts cut_short;
  // The decoded frames are known but the interlaced count never came. Taking the missing count for
  // zero would give 25 as if it were certain; no value says that there is nothing to compare with.
  read_filter_count_line(cut_short, "  Input stream #0:0 (video): 25 packets read (5877 bytes); 25 frames decoded; ");
  EXPECT_EQ(frames_expected_from_filter(cut_short, 0, 0), std::nullopt);
}

// ffmpeg 7.1's statistics end in "0 decode errors": a count, not a complaint.
TEST(ComplaintIn, TheClosingStatisticsAreNoComplaint) {
  EXPECT_EQ(complaint_in("[in#0/mpegts @ 0x5555679d4240]   Input stream #0:0 (video): 25 packets read (5877 "
                         "bytes); 25 frames decoded; 0 decode errors; "),
            std::nullopt);
  EXPECT_EQ(complaint_in("  Output stream #1:0 (video): 0 frames encoded; 0 packets muxed (0 bytes); "), std::nullopt);
  // A real complaint comes back without its prefix in brackets, so the pointer in it, which can
  // change from run to run, is no part of the text.
  EXPECT_EQ(complaint_in("[h264 @ 0x1] error while decoding MB 3 4"), "error while decoding MB 3 4");
}

}  // namespace
}  // namespace zephrane
