// The stream plan and what it is made from, as pure text rules: ffprobe's JSON
// as the real ffprobe prints it, the plan for each kind of stream, the encode
// command of a plan, and the readings of ffmpeg's pixel-format tables and of
// the packet list.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ffmpeg_tools/encode.h"
#include "ffmpeg_tools/media_info.h"
#include "ffmpeg_tools/pixel_formats.h"
#include "ffmpeg_tools/stream_plan.h"

namespace zephrane {
namespace {

// Cut from ffprobe's output for a film.mkv with chapters and a show.mov
// with a timecode track and cover art (fields the program does not read
// left out).
const char* const kMediaJson = R"({
    "streams": [
        {
            "index": 0, "codec_name": "hevc", "codec_type": "video", "codec_tag_string": "[0][0][0][0]",
            "pix_fmt": "yuv420p10le", "color_range": "tv", "color_space": "bt2020nc",
            "color_transfer": "smpte2084", "color_primaries": "bt2020",
            "disposition": {"default": 1, "dub": 0, "forced": 0, "attached_pic": 0},
            "tags": {"ENCODER": "Lavc59.37.100 libx265", "DURATION": "00:00:01.000000000"},
            "side_data_list": [
                {"side_data_type": "Mastering display metadata",
                 "red_x": "34000/50000", "red_y": "16000/50000", "green_x": "13250/50000", "green_y": "34500/50000",
                 "blue_x": "7500/50000", "blue_y": "3000/50000", "white_point_x": "15635/50000",
                 "white_point_y": "16450/50000", "min_luminance": "50/10000", "max_luminance": "1000/1"}
            ]
        },
        {
            "index": 1, "codec_name": "aac", "codec_type": "audio", "codec_tag_string": "mp4a",
            "disposition": {"default": 0, "dub": 1, "forced": 0, "attached_pic": 0},
            "tags": {"language": "fre", "title": "Commentary"}
        },
        {
            "index": 2, "codec_name": "subrip", "codec_type": "subtitle",
            "disposition": {"default": 1, "dub": 0, "forced": 1, "attached_pic": 0}
        },
        {
            "index": 3, "codec_type": "data", "codec_tag_string": "tmcd",
            "disposition": {"default": 0, "attached_pic": 0},
            "tags": {"language": "eng", "handler_name": "TimeCodeHandler", "timecode": "01:00:00:00"}
        },
        {
            "index": 4, "codec_name": "ttf", "codec_type": "attachment",
            "tags": {"filename": "font.ttf", "mimetype": "application/x-truetype-font"}
        },
        {
            "index": 5, "codec_name": "png", "codec_type": "video", "codec_tag_string": "[0][0][0][0]",
            "pix_fmt": "rgb24", "color_range": "pc", "color_space": "unknown",
            "disposition": {"default": 0, "attached_pic": 1}
        }
    ],
    "chapters": [
        {"id": 1, "time_base": "1/1000000000", "start": 0, "end": 1000000000, "tags": {"title": "One"}},
        {"id": 2, "time_base": "1/1000000000", "start": 1000000000, "end": 2000000000, "tags": {"title": "Two"}}
    ]
})";

// x265's master-display string for stream 0 of kMediaJson. The order is green, blue, red, white
// point, luminance, not the red-first order of the JSON. Chromaticities count in steps of 1/50000,
// so 13250/50000 gives 13250; luminances count in steps of 1/10000, maximum first, so 1000/1 gives
// 10000000 and 50/10000 gives 50. The encode command test splices the same string into
// -x265-params, so a change here moves both expectations.
const char* const kMasterDisplay = "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50)";

// Reads the whole sample once and checks, stream by stream, the fields that the plan and the
// encode command later build on. The ASSERT lines guard the dereference and the indexing after
// them; an EXPECT there would let the test run on into an empty optional or past the end of the
// vector.
TEST(ParseMediaJson, ReadsEveryStreamAndTheChapters) {
  const std::optional<MediaInfo> media = parse_media_json(kMediaJson);
  ASSERT_TRUE(media.has_value());
  // Chapters are kept as a bare count; their titles and times are not checked here.
  EXPECT_EQ(media->chapters, 2);
  ASSERT_EQ(media->streams.size(), 6u);

  const MediaStream& video = media->streams[0];
  EXPECT_EQ(video.type, "video");
  EXPECT_EQ(video.codec, "hevc");
  EXPECT_EQ(video.pix_fmt, "yuv420p10le");
  EXPECT_EQ(video.color_primaries, "bt2020");
  EXPECT_EQ(video.color_transfer, "smpte2084");
  EXPECT_EQ(video.color_space, "bt2020nc");
  EXPECT_EQ(video.color_range, "tv");
  // A disposition is listed by name when ffprobe prints it as 1. Stream 0 has default at 1 and
  // dub, forced and attached_pic at 0, which leaves the single name.
  EXPECT_EQ(video.dispositions, std::vector<std::string>{"default"});
  EXPECT_FALSE(video.attached_pic);
  EXPECT_EQ(video.hdr.master_display, kMasterDisplay);
  // The side data of this stream holds a mastering display and nothing else, so the other two HDR
  // fields stay empty strings. Empty means "not stated" and is no failure.
  EXPECT_EQ(video.hdr.content_light, "");
  EXPECT_EQ(video.hdr.dynamic, "");

  EXPECT_EQ(media->streams[1].dispositions, std::vector<std::string>{"dub"});
  // The order of the names counts, since vectors compare element by element and the encode command
  // joins them in this order to "default+forced".
  EXPECT_EQ(media->streams[2].dispositions, (std::vector<std::string>{"default", "forced"}));
  // No codec name: the codec tag names the timecode track.
  EXPECT_EQ(media->streams[3].type, "data");
  EXPECT_EQ(media->streams[3].codec, "tmcd");
  EXPECT_EQ(media->streams[4].filename, "font.ttf");
  EXPECT_EQ(media->streams[4].mimetype, "application/x-truetype-font");
  EXPECT_TRUE(media->streams[5].attached_pic);
  EXPECT_EQ(media->streams[5].color_space, "");  // "unknown" is no tag to pass on
  // The index is the number ffprobe printed, which -map needs later. It equals the position in the
  // vector here only because the sample numbers its streams from 0 without a gap.
  EXPECT_EQ(media->streams[5].index, 5);
}

// A data track ffmpeg knows only as bytes is named by its tag, as a
// camera's telemetry ("gpmd"); a tag of no letters names nothing.
TEST(ParseMediaJson, NamesADataTrackOfBytesByItsTag) {
  // The three tracks differ in the tag alone: four letters, four zero bytes as ffprobe prints
  // them, and no tag member at all. The last two must fall back to the codec name bin_data. The
  // indexes start at 1 while the vector starts at 0, so the checks below go by position.
  const auto media = parse_media_json(
      R"({"streams": [{"index": 1, "codec_name": "bin_data", "codec_type": "data", "codec_tag_string": "gpmd"},)"
      R"({"index": 2, "codec_name": "bin_data", "codec_type": "data", "codec_tag_string": "[0][0][0][0]"},)"
      R"({"index": 3, "codec_name": "bin_data", "codec_type": "data"}]})");
  ASSERT_TRUE(media.has_value());
  EXPECT_EQ(media->streams[0].codec, "gpmd");
  EXPECT_EQ(media->streams[1].codec, "bin_data");
  EXPECT_EQ(media->streams[2].codec, "bin_data");
}

// Separates "no usable answer" (nullopt) from "an answer with no streams" (a MediaInfo with an
// empty list). A caller that mixed the two up would take a failed probe for an empty file.
TEST(ParseMediaJson, RefusesWhatIsNoStreamList) {
  // In order: no text, text that is not JSON, JSON with an array on top, an object without
  // streams, and streams of the wrong type. The text is added to the failure message because the
  // loop shares one expectation.
  for (const char* text : {"", "not json", "[]", "{\"format\": {}}", "{\"streams\": {}}"}) {
    EXPECT_EQ(parse_media_json(text), std::nullopt) << text;
  }
  // An empty array is still a stream list, and the absent chapters member counts as 0 chapters.
  const auto empty = parse_media_json("{\"streams\": []}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->streams.empty());
  EXPECT_EQ(empty->chapters, 0);
}

// Either sign is enough alone: the first JSON has the configuration record and no codec tag, the
// second has the dvh1 tag and no side data. Both must give the same text, as the plan passes it on
// as its dynamic_hdr.
TEST(ParseMediaJson, DolbyVisionShowsInStreamSideDataOrTheSampleEntry) {
  const auto config = parse_media_json(R"({"streams": [{"index": 0, "codec_name": "hevc", "codec_type": "video",
      "side_data_list": [{"side_data_type": "DOVI configuration record", "dv_profile": 8}]}]})");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->streams[0].hdr.dynamic, "Dolby Vision");
  const auto tagged = parse_media_json(
      R"({"streams": [{"index": 0, "codec_name": "hevc", "codec_type": "video", "codec_tag_string": "dvh1"}]})");
  ASSERT_TRUE(tagged.has_value());
  EXPECT_EQ(tagged->streams[0].hdr.dynamic, "Dolby Vision");
}

// Covers the second source of HDR metadata, the side data of a decoded frame, where content light
// levels and dynamic metadata may appear that the stream entry does not show.
TEST(ParseFirstFrameJson, ReadsTheHdrMetadataOfTheFrame) {
  // In hdr, nullopt means the text could not be read, while HdrInfo{} means it was read and held
  // no HDR metadata. The three strings of HdrInfo are master display, content light and dynamic.
  // In the first row 10000000/10000 gives the maximum 10000000, 1/10000 gives the minimum 1, and
  // max_content 1000 with max_average 400 becomes "1000,400"; the side data of an unrelated type
  // is passed over.
  const struct {
    const char* what;
    const char* json;
    std::optional<HdrInfo> hdr;
  } cases[] = {
      {"HDR10 as the HEVC decoder reports it",
       R"({"frames": [{"side_data_list": [
           {"side_data_type": "Mastering display metadata", "red_x": "34000/50000", "red_y": "16000/50000",
            "green_x": "13250/50000", "green_y": "34500/50000", "blue_x": "7500/50000", "blue_y": "3000/50000",
            "white_point_x": "15635/50000", "white_point_y": "16450/50000", "min_luminance": "1/10000",
            "max_luminance": "10000000/10000"},
           {"side_data_type": "Content light level metadata", "max_content": 1000, "max_average": 400},
           {"side_data_type": "H.26[45] User Data Unregistered SEI message"}]}]})",
       HdrInfo{"G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)", "1000,400", ""}},
      {"mastering display with a field missing is none",
       R"({"frames": [{"side_data_list": [{"side_data_type": "Mastering display metadata", "red_x": "1/2"}]}]})",
       HdrInfo{}},
      {"HDR10+", R"j({"frames": [{"side_data_list": [{"side_data_type": "HDR Dynamic Metadata SMPTE2094-40 (HDR10+)"}]}]})j",
       HdrInfo{"", "", "HDR10+"}},
      {"Dolby Vision RPU", R"({"frames": [{"side_data_list": [{"side_data_type": "Dolby Vision RPU Data"}]}]})",
       HdrInfo{"", "", "Dolby Vision"}},
      {"Dolby Vision wins over HDR10+ in the same frame",
       R"j({"frames": [{"side_data_list": [{"side_data_type": "HDR Dynamic Metadata SMPTE2094-40 (HDR10+)"},
                                           {"side_data_type": "Dolby Vision Metadata"}]}]})j",
       HdrInfo{"", "", "Dolby Vision"}},
      {"a frame without side data", R"({"frames": [{"pix_fmt": "yuv420p"}]})", HdrInfo{}},
      {"no frame at all", R"({"frames": []})", HdrInfo{}},
      {"an empty answer", "{}", HdrInfo{}},
      {"not JSON", "frame|side_data", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<HdrInfo> hdr = parse_first_frame_json(c.json);
    // This has to be an ASSERT: once both sides agree on having a value, the check of hdr on the
    // next line also covers the dereferences of c.hdr below it.
    ASSERT_EQ(hdr.has_value(), c.hdr.has_value()) << c.what;
    if (!hdr) continue;
    // Comparing field by field makes a failure show which of the three strings is off, with the
    // row's description beside it.
    EXPECT_EQ(hdr->master_display, c.hdr->master_display) << c.what;
    EXPECT_EQ(hdr->content_light, c.hdr->content_light) << c.what;
    EXPECT_EQ(hdr->dynamic, c.hdr->dynamic) << c.what;
  }
}

// Builds a stream with just the three members that decide its role. The rest keep their defaults,
// so a test sets by hand whatever else its case depends on, such as attached_pic or
// declares_no_data.
MediaStream stream(int index, const char* type, const char* codec) {
  MediaStream s;
  s.index = index;
  s.type = type;
  s.codec = codec;
  return s;
}

// Each row plans a file of one stream, which must end up either in mapped with a role or in
// left_out, never in both. Being left out and keeping the original are separate decisions: tmcd
// and text data are dropped without a note, gpmd is dropped with one.
TEST(PlanStreams, GivesEachKindOfStreamItsRole) {
  const struct {
    const char* type;
    const char* codec;
    std::optional<StreamRole> role;  // nullopt: left out
    // The default lets a row stop after its role. A null here means the plan must not ask to keep
    // the original.
    const char* kept = nullptr;      // the note that keeps the original, for a stream left out
  } cases[] = {
      {"video", "h264", StreamRole::Video},
      {"audio", "truehd", StreamRole::Audio},
      {"subtitle", "subrip", StreamRole::Subtitle},
      {"subtitle", "ass", StreamRole::Subtitle},
      {"subtitle", "ssa", StreamRole::Subtitle},
      {"subtitle", "webvtt", StreamRole::Subtitle},
      {"subtitle", "hdmv_pgs_subtitle", StreamRole::Subtitle},
      {"subtitle", "dvd_subtitle", StreamRole::Subtitle},
      {"subtitle", "dvb_subtitle", StreamRole::Subtitle},
      {"subtitle", "mov_text", StreamRole::SubtitleToSrt},
      {"subtitle", "eia_608", StreamRole::SubtitleToSrt},
      {"subtitle", "text", StreamRole::SubtitleToSrt},
      {"subtitle", "microdvd", StreamRole::SubtitleToSrt},
      {"subtitle", "dvb_teletext", std::nullopt, "Kept the original: its dvb_teletext subtitle track cannot go into Matroska"},
      {"subtitle", "unknown", std::nullopt, "Kept the original: its unknown subtitle track cannot go into Matroska"},
      {"attachment", "ttf", StreamRole::Attachment},
      {"attachment", "unknown", StreamRole::Attachment},
      // Telemetry, and data of a kind nobody named, hold content of their
      // own; a timecode and MP4's chapter text hold nothing the copy lacks.
      {"data", "gpmd", std::nullopt, "Kept the original: its gpmd data track cannot go into Matroska"},
      {"data", "bin_data", std::nullopt, "Kept the original: its bin_data data track cannot go into Matroska"},
      {"data", "tmcd", std::nullopt},
      {"data", "text", std::nullopt},
      {"", "unknown", std::nullopt, "Kept the original: its unknown track cannot go into Matroska"},
  };
  for (const auto& c : cases) {
    MediaInfo media;
    // Index 3 at position 0 tells the two apart: a plan that recorded the position in place of the
    // source index would fail the checks below.
    media.streams = {stream(3, c.type, c.codec)};
    const StreamPlan plan = plan_streams(media);
    const std::string what = std::string(c.type) + " " + c.codec;
    EXPECT_TRUE(plan.cover_art.empty()) << what;
    if (c.role) {
      ASSERT_EQ(plan.mapped.size(), 1u) << what;
      EXPECT_EQ(plan.mapped[0].role, *c.role) << what;
      EXPECT_EQ(plan.mapped[0].source.index, 3) << what;
      EXPECT_TRUE(plan.left_out.empty()) << what;
    } else {
      EXPECT_TRUE(plan.mapped.empty()) << what;
      ASSERT_EQ(plan.left_out.size(), 1u) << what;
      EXPECT_EQ(plan.left_out[0].index, 3) << what;
      // A stream without a type, as in the last row, is recorded as "unknown", so that a message
      // about it has a word to print.
      EXPECT_EQ(plan.left_out[0].type, *c.type ? c.type : "unknown") << what;
      EXPECT_EQ(plan.left_out[0].codec, c.codec) << what;
    }
    // The null test comes before the string is built, because constructing a std::string from a
    // null pointer is undefined behaviour. Rows with a role run through this check too and expect
    // no note.
    EXPECT_EQ(plan.keep_original, c.kept ? std::optional<std::string>(c.kept) : std::nullopt) << what;
  }
}

// Takes the sample from JSON to plan. Its six streams split into four mapped (0, 1, 2, 4), one
// cover art (5) and one left out (3), so a stream lost or counted twice shows up in one of the
// three sizes.
TEST(PlanStreams, FilmKeepsAllButItsDataAndAttachesItsCoverArt) {
  const StreamPlan plan = plan_streams(*parse_media_json(kMediaJson));
  ASSERT_EQ(plan.mapped.size(), 4u);
  EXPECT_EQ(plan.mapped[0].role, StreamRole::Video);
  EXPECT_EQ(plan.mapped[1].role, StreamRole::Audio);
  EXPECT_EQ(plan.mapped[2].role, StreamRole::Subtitle);
  EXPECT_EQ(plan.mapped[3].role, StreamRole::Attachment);
  // The font is source stream 4 but fourth in mapped, at position 3, because the timecode track
  // before it is dropped. From here on source index and output position differ.
  EXPECT_EQ(plan.mapped[3].source.index, 4);
  ASSERT_EQ(plan.cover_art.size(), 1u);
  EXPECT_EQ(plan.cover_art[0].source.index, 5);
  // The picture has no filename tag, so its name is made up: "cover" with the extension for its
  // codec png. With several pictures in a file a number is added, as cover_2.jpg in
  // NamesCoverArtByItsOwnTagsOrItsCodec.
  EXPECT_EQ(plan.cover_art[0].attachment_name, "cover.png");
  EXPECT_EQ(plan.cover_art[0].attachment_mimetype, "image/png");
  ASSERT_EQ(plan.left_out.size(), 1u);
  // The plan does not hold the file's name; the caller passes it in when the message is made.
  EXPECT_EQ(left_out_message(plan.left_out[0], "film.mov"),
            "Leaving out data stream 3 (tmcd) of film.mov: Matroska cannot hold it");
  EXPECT_EQ(plan.chapters, 2);
  // A timecode track is left out without a reason to keep the original, so the drop above must not
  // set a note.
  EXPECT_EQ(plan.keep_original, std::nullopt);
  EXPECT_EQ(plan.dynamic_hdr, "");
  // The counts stand for video, audio, subtitles and attachments. The last is 2 because the font
  // and the cover art both end up as attachments. The same numbers must come from counting the
  // parsed file, or comparing a plan with a finished copy would not work.
  EXPECT_EQ(expected_counts(plan), (StreamCounts{1, 1, 1, 2}));
  // Read back from Matroska, the attached picture is a video stream marked as
  // such: it counts with the attachments, the timecode track not at all.
  EXPECT_EQ(counts_of(*parse_media_json(kMediaJson)), (StreamCounts{1, 1, 1, 2}));
}

// WebM's alpha travels beside the pictures, tagged on the track; the copy
// is opaque, so only a track tagged with it keeps the original.
TEST(PlanStreams, VideoWithAnAlphaChannelKeepsTheOriginal) {
  // The second member of each pair says whether the original must be kept. An alpha_mode of "0"
  // has to act like no alpha_mode at all, so the value counts and not just the tag's presence.
  for (const auto& [tags, kept] : {std::pair{R"({"alpha_mode": "1", "ENCODER": "libvpx-vp9"})", true},
                                   std::pair{R"({"alpha_mode": "0"})", false},
                                   std::pair{R"({"ENCODER": "libvpx-vp9"})", false}}) {
    // The tags go into the JSON as raw text, and the trailing "}]}" closes the stream, the list
    // and the outer object.
    const std::optional<MediaInfo> media = parse_media_json(
        std::string(R"({"streams": [{"index": 0, "codec_name": "vp9", "codec_type": "video", "tags": )") + tags + "}]}");
    ASSERT_TRUE(media.has_value()) << tags;
    const StreamPlan plan = plan_streams(*media);
    // The video is mapped in all three cases: alpha adds a note to keep the original, it does not
    // stop the encode.
    ASSERT_EQ(plan.mapped.size(), 1u) << tags;
    EXPECT_EQ(plan.keep_original, kept ? std::optional<std::string>("Kept the original: its alpha channel cannot go into the copy")
                                       : std::nullopt)
        << tags;
  }
}

// Shows the order of choice for a picture's name and type: its own tags first, then what its codec
// implies, then a general fallback.
TEST(PlanStreams, NamesCoverArtByItsOwnTagsOrItsCodec) {
  MediaInfo media;
  MediaStream tagged = stream(1, "video", "mjpeg");
  tagged.attached_pic = true;
  tagged.filename = "folder.jpg";
  tagged.mimetype = "image/jpeg";
  MediaStream jpeg = stream(2, "video", "mjpeg");
  jpeg.attached_pic = true;
  // For a codec without a known extension the picture is still attached, as .bin with the type
  // application/octet-stream, and not dropped.
  MediaStream odd = stream(3, "video", "qoi");
  odd.attached_pic = true;
  media.streams = {stream(0, "video", "h264"), tagged, jpeg, odd};
  const StreamPlan plan = plan_streams(media);
  ASSERT_EQ(plan.cover_art.size(), 3u);
  EXPECT_EQ(plan.cover_art[0].attachment_name, "folder.jpg");
  EXPECT_EQ(plan.cover_art[1].attachment_name, "cover_2.jpg");
  EXPECT_EQ(plan.cover_art[1].attachment_mimetype, "image/jpeg");
  EXPECT_EQ(plan.cover_art[2].attachment_name, "cover_3.bin");
  EXPECT_EQ(plan.cover_art[2].attachment_mimetype, "application/octet-stream");
  // Just the h264 stream is mapped. The pictures are video streams as well, but attached_pic moves
  // them to cover_art, so they are not encoded as video.
  EXPECT_EQ(plan.mapped.size(), 1u);
}

// The first video stream is plain and the second carries HDR10+, so a plan that looked at the
// first one alone would miss it.
TEST(PlanStreams, DynamicHdrOfAnyVideoStreamMarksThePlan) {
  MediaInfo media;
  MediaStream second = stream(1, "video", "hevc");
  second.hdr.dynamic = "HDR10+";
  media.streams = {stream(0, "video", "hevc"), second};
  EXPECT_EQ(plan_streams(media).dynamic_hdr, "HDR10+");
}

// Compares the full argument list, in order, for a software and a hardware encoder over the same
// plan. Order matters to ffmpeg as well: input options stand before -i, and the output file comes
// last.
TEST(BuildEncodeCommand, MapsEveryPlannedStreamWithItsOwnOptions) {
  StreamPlan plan = plan_streams(*parse_media_json(kMediaJson));
  // The sample has no content light level, so it is set here to get a max-cll part into the x265
  // options.
  plan.mapped[0].source.hdr.content_light = "1000,400";
  plan.mapped[0].pix_fmt = "yuv420p10le";
  // The space in the path is deliberate. The command is a vector of arguments, not a shell line,
  // so the path must stay one element without quotes.
  plan.cover_art[0].picture_file = "/tmp/cover 1.png";
  MediaStream mov_text = stream(6, "subtitle", "mov_text");
  mov_text.dispositions = {"default", "hearing_impaired"};
  // Added after the attachment, so it becomes output stream 4 although its source index is 6.
  plan.mapped.push_back({mov_text, StreamRole::SubtitleToSrt});

  // The arguments that do not depend on the video encoder. "-map 0:N" takes the source index,
  // while the options with ":N" take the output position: source 4 is output 3, as the timecode
  // track is skipped. The attached picture follows the five mapped streams, so its metadata goes
  // to stream 5. A stream without dispositions gets "0", which clears them.
  const std::vector<std::string> common_tail = {
      "-map", "0:1", "-c:1", "aac", "-disposition:1", "dub",
      "-map", "0:2", "-c:2", "copy", "-disposition:2", "default+forced",
      "-map", "0:4", "-c:3", "copy", "-disposition:3", "0",
      "-map", "0:6", "-c:4", "srt", "-disposition:4", "default+hearing_impaired",
      "-attach", "/tmp/cover 1.png", "-metadata:s:5", "mimetype=image/png", "-metadata:s:5", "filename=cover.png",
      "-vsync", "passthrough", "-map_metadata", "0", "-map_chapters", "0", "-max_muxing_queue_size", "4096",
      "-progress", "pipe:1", "-nostats", "f.tmp.mkv"};
  // The colours are given twice, once through setparams, which marks the frames without converting
  // them, and once as options of the output stream. Both lists have to name the same values.
  const std::vector<std::string> colours = {"-filter:0", "setparams=color_primaries=bt2020:color_trc=smpte2084:colorspace=bt2020nc:range=tv",
                                            "-pix_fmt:0", "yuv420p10le", "-color_primaries:0", "bt2020",
                                            "-color_trc:0", "smpte2084", "-colorspace:0", "bt2020nc",
                                            "-color_range:0", "tv"};

  std::vector<std::string> software = {"ffmpeg", "-y", "-v", "verbose", "-i", "f.mkv", "-map", "0:0", "-c:0", "libx265",
                                       "-preset:0", "slow", "-crf:0", "20", "-enc_time_base:0", "1:90000"};
  // The pieces are joined in the order the command has them: encoder options, colours, HDR
  // parameters, disposition, then the shared tail. Swapping two inserts breaks the comparison even
  // with the same arguments.
  software.insert(software.end(), colours.begin(), colours.end());
  // x265 parameters are joined by colons into one argument. The commas inside the display string
  // and in 1000,400 belong to the values.
  software.insert(software.end(), {"-x265-params:0", std::string("master-display=") + kMasterDisplay + ":max-cll=1000,400",
                                   "-disposition:0", "default"});
  software.insert(software.end(), common_tail.begin(), common_tail.end());
  EXPECT_EQ(build_encode_command("libx265", "f.mkv", "f.tmp.mkv", "slow", 20, "aac", plan), software);

  // The HDR10 metadata is libx265's own option; the hardware encoders keep
  // the colour tags.
  std::vector<std::string> hardware = {"ffmpeg", "-y", "-v", "verbose", "-i", "f.mkv", "-map", "0:0", "-c:0", "hevc_nvenc",
                                       "-preset:0", "p5", "-rc:0", "vbr", "-cq:0", "20",
                                       "-b:0", "0", "-rc-lookahead:0", "20", "-spatial-aq:0", "1",
                                       "-enc_time_base:0", "1:90000"};
  hardware.insert(hardware.end(), colours.begin(), colours.end());
  // The disposition follows the colours directly here, with no HDR parameters between them; that
  // is the one difference after the encoder's own options.
  hardware.insert(hardware.end(), {"-disposition:0", "default"});
  hardware.insert(hardware.end(), common_tail.begin(), common_tail.end());
  // The call differs from the software one in the encoder name alone. The preset "slow" must come
  // out as p5 and the quality 20 as -cq in place of -crf.
  EXPECT_EQ(build_encode_command("hevc_nvenc", "f.mkv", "f.tmp.mkv", "slow", 20, "aac", plan), hardware);
}

// A broadcast may declare an audio track it never fills: ffprobe then
// prints no channels and a sample rate of 0. Only what it printed counts.
TEST(ParseMediaJson, AudioThatDeclaresNoChannelsOrSampleRateCarriesNoData) {
  // The members are pasted into the stream's JSON as ffprobe prints them: channels as a number,
  // sample_rate as a string. One zero among them is enough to mark the stream; a member that is
  // absent counts for nothing, so channels 6 alone is no mark.
  const struct {
    const char* members;
    bool no_data;
  } cases[] = {
      {R"("channels": 0, "sample_rate": "0")", true},
      {R"("channels": 0, "sample_rate": "48000")", true},
      {R"("channels": 2, "sample_rate": "0")", true},
      {R"("channels": 2, "sample_rate": "48000")", false},
      {R"("channels": 6)", false},
      {"", false},  // neither printed: nothing is known, nothing left out
  };
  for (const auto& c : cases) {
    // The comma is added only when there are members to follow it. For the empty row a trailing
    // comma would make the text invalid JSON and fail the test for the wrong reason.
    const std::string text = std::string(R"({"streams": [{"index": 1, "codec_type": "audio", "codec_name": "ac3")") +
                             (*c.members ? ", " : "") + c.members + "}]}";
    const std::optional<MediaInfo> media = parse_media_json(text);
    ASSERT_TRUE(media.has_value()) << text;
    EXPECT_EQ(media->streams[0].declares_no_data, c.no_data) << text;
  }
  // A video stream is never described so.
  const auto video = parse_media_json(R"({"streams": [{"index": 0, "codec_type": "video", "channels": 0}]})");
  ASSERT_TRUE(video.has_value());
  EXPECT_FALSE(video->streams[0].declares_no_data);
}

// Two audio streams of the same codec differ only in declares_no_data, so nothing but that flag
// can explain why one is mapped and the other left out.
TEST(PlanStreams, AudioThatCarriesNoDataIsLeftOutWithItsReason) {
  MediaInfo media;
  MediaStream empty = stream(1, "audio", "ac3");
  empty.declares_no_data = true;
  media.streams = {stream(0, "video", "mpeg2video"), empty, stream(2, "audio", "ac3")};
  const StreamPlan plan = plan_streams(media);
  ASSERT_EQ(plan.mapped.size(), 2u);
  // Position 1 holds source stream 2: the empty stream 1 leaves no gap in the output.
  EXPECT_EQ(plan.mapped[1].source.index, 2);
  ASSERT_EQ(plan.left_out.size(), 1u);
  // The reason depends on no_data. Without that flag the message blames Matroska, as for the
  // timecode track, which would be untrue for ac3.
  EXPECT_EQ(left_out_message(plan.left_out[0], "rec.ts"),
            "Leaving out audio stream 1 (ac3) of rec.ts: it carries no data");
  EXPECT_TRUE(plan.left_out[0].no_data);
  // Nothing of it is lost: the original may go.
  EXPECT_EQ(plan.keep_original, std::nullopt);
  // The proof then expects one audio stream, not two.
  EXPECT_EQ(expected_counts(plan), (StreamCounts{1, 1, 0, 0}));
}

// 4:2:0 holds its colour in 2x2 blocks: an odd width or height is padded to
// the next even one, said in a note; an even picture is left as it is. The
// depth of the source's format is asked of ffmpeg.
TEST(ChoosePixelFormats, PadsAPictureOfOddSizeToEven) {
  // Tests whether a depth was found, not its value. Without an ffmpeg to ask, the depth of yuv420p
  // is unknown, so the test is skipped and not failed.
  if (!pixel_format_depth("yuv420p")) GTEST_SKIP() << "ffmpeg is not on the search path";
  // Each side is rounded up by itself: 129x96 becomes 130x96 and leaves the height alone. A size
  // of 0x0 means unknown and must not be padded.
  const struct {
    int width, height;
    bool pad;
    const char* size_change;
  } cases[] = {
      {129, 97, true, "from 129x97 to 130x98"},
      {129, 96, true, "from 129x96 to 130x96"},
      {128, 97, true, "from 128x97 to 128x98"},
      {128, 96, false, ""},
      {0, 0, false, ""},  // size unknown: nothing to say
  };
  for (const auto& c : cases) {
    MediaInfo media;
    MediaStream video = stream(0, "video", "mpeg4");
    video.pix_fmt = "yuv420p";
    video.width = c.width;
    video.height = c.height;
    media.streams = {video};
    StreamPlan plan = plan_streams(media);
    // The call writes its choices into the plan, which is why the plan is not const, and returns
    // nullopt for these pictures. The checks after it read the changed plan.
    ASSERT_EQ(choose_pixel_formats(plan, "libx265"), std::nullopt);
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height);
    EXPECT_EQ(plan.mapped[0].pad_to_even, c.pad) << what;
    const std::vector<std::string> lines = change_messages(plan, "copy", "odd.mp4");
    if (!c.pad) {
      // An even picture that stays yuv420p gives no message whatever, so this also catches a stray
      // note about some other change.
      EXPECT_TRUE(lines.empty()) << what;
      continue;
    }
    // One line is expected even when both sides are odd; it gives the old and the new size
    // together.
    EXPECT_EQ(lines, std::vector<std::string>{"Padding video stream 0 (mpeg4) of odd.mp4 " + std::string(c.size_change) +
                                              " with a line of black: 4:2:0 video needs an even width and height"})
        << what;
  }
}

// Covers three readers of ffmpeg's text output and one of ffprobe's JSON. Those for depths return
// a map from format name to bits, the one for an encoder's help returns a list; text without the
// expected data gives an empty result.
TEST(PixelFormatTables, ReadTheDepthsAndTheFormatsAnEncoderTakes) {
  // The depth comes from the last column, not from BITS_PER_PIXEL: yuv420p has 12 bits per pixel
  // but "8-8-8" gives 8. The legend above the dashes also starts with flags and must not be taken
  // for a format, and cuda with depth 0 is left out.
  const char* const listing =
      "Pixel formats:\n"
      "I.... = Supported Input  format for conversion\n"
      "FLAGS NAME            NB_COMPONENTS BITS_PER_PIXEL BIT_DEPTHS\n"
      "-----\n"
      "IO... yuv420p                3             12      8-8-8\n"
      "IO... gray10le               1             10      10\n"
      "IO... p016le                 3             24      16-16-16\n"
      "IO... yuva444p12le           4             48      12-12-12-12\n"
      "..H.. cuda                   0              0      0\n";
  EXPECT_EQ(parse_pixel_format_depths(listing),
            (std::map<std::string, int>{{"yuv420p", 8}, {"gray10le", 10}, {"p016le", 16}, {"yuva444p12le", 12}}));
  // A header with no rows under it is an empty table.
  EXPECT_TRUE(parse_pixel_format_depths("FLAGS NAME NB_COMPONENTS BITS_PER_PIXEL BIT_DEPTHS\n").empty());
  // ffmpeg 4.2's four columns say no depth: nothing is read from them.
  EXPECT_TRUE(parse_pixel_format_depths("FLAGS NAME            NB_COMPONENTS BITS_PER_PIXEL\n-----\n"
                                        "IO... yuv420p                3            12\n"
                                        "IO... yuv420p10le            3            15\n")
                  .empty());
  // ffprobe's answer, which every version gives.
  const char* const probed = R"({"pixel_formats": [
      {"name": "yuv420p", "nb_components": 3, "components": [{"index": 1, "bit_depth": 8},
        {"index": 2, "bit_depth": 8}, {"index": 3, "bit_depth": 8}]},
      {"name": "yuva444p12le", "nb_components": 4, "components": [{"index": 1, "bit_depth": 12},
        {"index": 2, "bit_depth": 12}, {"index": 3, "bit_depth": 12}, {"index": 4, "bit_depth": 12}]},
      {"name": "rgb565le", "nb_components": 3, "components": [{"index": 1, "bit_depth": 5},
        {"index": 2, "bit_depth": 6}, {"index": 3, "bit_depth": 5}]},
      {"name": "vaapi", "nb_components": 0, "flags": {"hwaccel": 1}},
      {"nb_components": 1, "components": [{"index": 1, "bit_depth": 8}]},
      {"name": "odd", "components": [{"index": 1, "bit_depth": "8"}]}]})";
  // The deepest component decides, so rgb565le with 5, 6 and 5 bits gives 6. Three entries are
  // skipped without spoiling the rest: vaapi has no components, one has no name, and "odd" has its
  // depth as a string where a number is needed.
  EXPECT_EQ(parse_probe_pixel_format_depths(probed),
            (std::map<std::string, int>{{"yuv420p", 8}, {"yuva444p12le", 12}, {"rgb565le", 6}}));
  // Empty text, a list of the wrong type and JSON cut short all give an empty map; this reader has
  // no separate value for failure.
  EXPECT_TRUE(parse_probe_pixel_format_depths("").empty());
  EXPECT_TRUE(parse_probe_pixel_format_depths("{\"pixel_formats\": 3}").empty());
  EXPECT_TRUE(parse_probe_pixel_format_depths("[1, 2").empty());

  // Just the line of supported pixel formats may be read. The lines around it hold words and
  // numbers that could pass for entries if the reader did not stop at the line's end.
  const char* const help =
      "Encoder hevc_nvenc [NVIDIA NVENC hevc encoder]:\n"
      "    General capabilities: dr1 delay hardware \n"
      "    Supported pixel formats: yuv420p nv12 p010le yuv444p\n"
      "hevc_nvenc AVOptions:\n"
      "  -preset            <int>        E..V....... Set the encoding preset (from 0 to 18) (default p4)\n";
  // The encoder's own order is kept, and the vector comparison checks it.
  EXPECT_EQ(parse_supported_pixel_formats(help), (std::vector<std::string>{"yuv420p", "nv12", "p010le", "yuv444p"}));
  // An encoder that this ffmpeg lacks prints no such line, so the list is empty, the same as for
  // one that lists no formats.
  EXPECT_TRUE(parse_supported_pixel_formats("Codec 'hevc_amf' is not recognized by FFmpeg.\n").empty());
}

// As ffmpeg 5.1 and 7.1 print them; FLAC lists none, as it takes any rate.
TEST(ParseSupportedSampleRates, TheRatesAnEncoderListsOrNone) {
  // The next line also begins with "Supported sample", so the reader must match the whole label to
  // keep formats apart from rates. The numbers in the channel layouts, such as 3.0 and 5.0, must
  // not be picked up either.
  const char* const ac3 =
      "Encoder ac3 [ATSC A/52A (AC-3)]:\n"
      "    General capabilities: \n"
      "    Threading capabilities: none\n"
      "    Supported sample rates: 48000 44100 32000\n"
      "    Supported sample formats: fltp\n"
      "    Supported channel layouts: mono stereo 3.0(back) 3.0 quad(side) quad 4.0 5.0(side) 5.0 2 channels (FC+LFE)\n";
  // The rates stay in the order printed, here from high to low, and are not sorted.
  EXPECT_EQ(parse_supported_sample_rates(ac3), (std::vector<int>{48000, 44100, 32000}));
  EXPECT_TRUE(parse_supported_sample_rates("Encoder flac [FLAC (Free Lossless Audio Codec)]:\n"
                                           "    Supported sample formats: s16 s32\n")
                  .empty());
}

}  // namespace
}  // namespace zephrane
