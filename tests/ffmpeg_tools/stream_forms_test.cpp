// The forms of a source's streams as an encode's lines and ffprobe's key
// frames tell them, and what the copy cannot hold of them: a table of real
// lines of ffmpeg 4.2, 5.1 and 7.1.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ffmpeg_tools/stream_forms.h"
#include "ffmpeg_tools/stream_plan.h"

namespace zephrane {
namespace {

// One row of the table: the lines go in order to a single reader, and an empty note means that no
// loss may be reported. The name becomes part of the test's name, so it has to be unique in the
// table and hold only letters, digits and underscores.
struct LogCase {
  const char* name;
  std::vector<const char*> lines;
  std::optional<std::string> note;  // form_loss_note, without "Kept the original: its "
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LogCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

// Carries the parameter type and nothing else; the reader is made in the test body, so no state
// passes from one case to the next.
class FormsOfAnEncode : public ::testing::TestWithParam<LogCase> {};

TEST_P(FormsOfAnEncode, TellWhatTheCopyCannotHold) {
  const LogCase& c = GetParam();
  StreamFormReader reader;
  // The lines share one reader because a change shows only when a later line is set against an
  // earlier one: w:320 h:180 alone is a form, and w:640 h:360 after it for the same stream is a
  // change.
  for (const char* line : c.lines) reader.line(line);
  const std::optional<std::string> note = form_loss_note(reader.forms());
  // The empty case has to leave before the comparison below, since reading *c.note with no value
  // in it is undefined behaviour.
  if (!c.note) {
    EXPECT_EQ(note, std::nullopt);
    return;
  }
  // The whole sentence is compared, so any change of wording in form_loss_note shows up here. An
  // empty note compares unequal to a string, so a loss that goes unseen fails the case instead of
  // throwing.
  EXPECT_EQ(note, "Kept the original: its " + *c.note);
}

// The aspect named in a note is the picture's, not the pixel's: 720 x 16/15 = 768, and 768:576 is
// 4:3, while 720 x 64/45 = 1024, and 1024:576 is 16:9. The 4.2 lines give a layout as a mask,
// which has to come out under the same name as in the later versions, as 0x60f does for 5.1(side);
// 0x1ff has nine bits set and so reads as 9 channels. A sample format that changes alone, s16 to
// s32, gives no note.
INSTANTIATE_TEST_SUITE_P(
    Lines, FormsOfAnEncode,
    ::testing::Values(
        // Two recordings of different sizes joined in one .ts.
        LogCase{"SizeChangeOn51",
                {"[graph_1_in_0_1 @ 0x55de0adcf300] tb:1/44100 samplefmt:s16p samplerate:44100 chlayout:mono",
                 "[auto_aresample_0 @ 0x55de0ada96c0] ch:1 chl:mono fmt:s16p r:44100Hz -> ch:1 chl:mono fmt:fltp "
                 "r:44100Hz",
                 "[graph 0 input from stream 0:0 @ 0x55de0adf51c0] w:320 h:180 pixfmt:yuv420p tb:1/90000 fr:101/4 "
                 "sar:1/1",
                 "[graph 0 input from stream 0:0 @ 0x55de0b5ba940] w:640 h:360 pixfmt:yuv420p tb:1/90000 fr:101/4 "
                 "sar:1/1",
                 "[scaler_out_0_0 @ 0x55de0bfa1940] w:640 h:360 fmt:yuv420p sar:1/1 -> w:320 h:180 fmt:yuv420p "
                 "sar:1/1 flags:0x0"},
                "picture changes from 320x180 to 640x360 midway, and the copy holds it at 320x180"},
        LogCase{"SizeChangeOn71",
                {"[graph -1 input from stream 0:0 @ 0x7f09e0001dc0] w:320 h:180 pixfmt:yuv420p tb:1/90000 fr:101/4 "
                 "sar:1/1 csp:unknown range:unknown",
                 "[graph -1 input from stream 0:0 @ 0x7f09e0001dc0] video frame properties congruent with link at "
                 "pts_time: 0.0109111",
                 "[vf#0:0 @ 0x555593155e40] Reconfiguring filter graph because video parameters changed to "
                 "yuv420p(unknown, unknown), 640x360",
                 "[graph -1 input from stream 0:0 @ 0x7f09e0001ec0] w:640 h:360 pixfmt:yuv420p tb:1/90000 fr:101/4 "
                 "sar:1/1 csp:unknown range:unknown"},
                "picture changes from 320x180 to 640x360 midway, and the copy holds it at 320x180"},
        LogCase{"SizeChangeOn42",
                {"[graph_1_in_0_1 @ 0000000000e3da00] tb:1/44100 samplefmt:s16p samplerate:44100 chlayout:0x4",
                 "[auto_resampler_0 @ 0000000000e3f080] ch:1 chl:mono fmt:s16p r:44100Hz -> ch:1 chl:mono fmt:fltp "
                 "r:44100Hz",
                 "[graph 0 input from stream 0:0 @ 0000000000d35dc0] w:320 h:180 pixfmt:yuv420p tb:1/90000 fr:101/4 "
                 "sar:1/1 sws_param:flags=2",
                 "[graph 0 input from stream 0:0 @ 0000000000e3a880] w:640 h:360 pixfmt:yuv420p tb:1/90000 fr:101/4 "
                 "sar:1/1 sws_param:flags=2"},
                "picture changes from 320x180 to 640x360 midway, and the copy holds it at 320x180"},
        LogCase{"PixelFormatChange",
                {"[graph 0 input from stream 0:0 @ 0x1] w:64 h:48 pixfmt:yuv420p tb:1/90000 fr:25/1 sar:1/1",
                 "[graph 0 input from stream 0:0 @ 0x2] w:64 h:48 pixfmt:yuv420p10le tb:1/90000 fr:25/1 sar:1/1"},
                "picture changes from yuv420p to yuv420p10le midway, and the copy holds it as it began"},
        LogCase{"AspectChangeWithAFormatChange",
                {"[graph 0 input from stream 0:0 @ 0x1] w:720 h:576 pixfmt:yuv420p tb:1/90000 fr:25/1 sar:16/15",
                 "[graph 0 input from stream 0:0 @ 0x2] w:720 h:576 pixfmt:yuv420p tb:1/90000 fr:25/1 sar:64/45"},
                "picture changes from 4:3 to 16:9 midway, and the copy holds it at 4:3"},
        // AC-3 sound switching from stereo to 5.1 encoded to AAC: the
        // change, not the mix-down it causes, is the reason.
        LogCase{"SoundChangeOn51",
                {"[graph_1_in_0_1 @ 0x560f960f7ac0] tb:1/44100 samplefmt:fltp samplerate:44100 chlayout:stereo",
                 "[graph 0 input from stream 0:0 @ 0x560f96550140] w:160 h:120 pixfmt:yuv420p tb:1/90000 fr:301/12 "
                 "sar:1/1",
                 "[graph_1_in_0_1 @ 0x560f968165c0] tb:1/44100 samplefmt:fltp samplerate:44100 chlayout:5.1(side)",
                 "[auto_aresample_0 @ 0x560f96de1040] ch:6 chl:5.1(side) fmt:fltp r:44100Hz -> ch:2 chl:stereo "
                 "fmt:fltp r:44100Hz"},
                "sound changes from stereo to 5.1(side) midway, and the copy holds it as stereo"},
        LogCase{"SoundChangeOn71",
                {"[graph_-1_in_0:1 @ 0x7f8168001d40] tb:1/44100 samplefmt:fltp samplerate:44100 chlayout:stereo",
                 "[af#0:1 @ 0x55556cbd0c80] Reconfiguring filter graph because audio parameters changed to 44100 "
                 "Hz, 5.1(side), fltp",
                 "[graph_-1_in_0:1 @ 0x7f8168001e40] tb:1/44100 samplefmt:fltp samplerate:44100 chlayout:5.1(side)",
                 "[auto_aresample_0 @ 0x7f816803c500] ch:6 chl:5.1(side) fmt:fltp r:44100Hz -> ch:2 chl:stereo "
                 "fmt:fltp r:44100Hz"},
                "sound changes from stereo to 5.1(side) midway, and the copy holds it as stereo"},
        LogCase{"SoundChangeOn42",
                {"[graph_1_in_0_1 @ 0000000000e53a40] tb:1/44100 samplefmt:fltp samplerate:44100 chlayout:0x3",
                 "[graph_1_in_0_1 @ 0000000000ed6b40] tb:1/44100 samplefmt:fltp samplerate:44100 chlayout:0x60f",
                 "[auto_resampler_0 @ 0000000005a48d00] ch:6 chl:5.1(side) fmt:fltp r:44100Hz -> ch:2 chl:stereo "
                 "fmt:fltp r:44100Hz"},
                "sound changes from stereo to 5.1(side) midway, and the copy holds it as stereo"},
        // A mask of no standard layout: its count.
        LogCase{"SoundChangeOn42ToNoNamedLayout",
                {"[graph_1_in_0_1 @ 0000000000e53a40] tb:1/44100 samplefmt:fltp samplerate:44100 chlayout:0x3",
                 "[graph_1_in_0_1 @ 0000000000ed6b40] tb:1/44100 samplefmt:fltp samplerate:44100 chlayout:0x1ff"},
                "sound changes from stereo to 9 channels midway, and the copy holds it as stereo"},
        LogCase{"SampleRateChange",
                {"[graph_1_in_0_1 @ 0x1] tb:1/44100 samplefmt:fltp samplerate:44100 chlayout:stereo",
                 "[graph_1_in_0_1 @ 0x2] tb:1/48000 samplefmt:fltp samplerate:48000 chlayout:stereo"},
                "sound changes from 44100 Hz to 48000 Hz midway, and the copy holds it at 44100 Hz"},
        // 7.1 sound encoded to AC-3.
        LogCase{"MixDownOn51",
                {"[graph_1_in_0_1 @ 0x5604e0b44900] tb:1/44100 samplefmt:s16 samplerate:44100 chlayout:7.1",
                 "[auto_aresample_0 @ 0x5604e0b471c0] ch:8 chl:7.1 fmt:s16 r:44100Hz -> ch:6 chl:5.1(side) fmt:fltp "
                 "r:44100Hz"},
                "8-channel sound is mixed down to 6 channels in the copy"},
        LogCase{"MixDownOn71",
                {"[graph_-1_in_0:1 @ 0x7f631c001d40] tb:1/44100 samplefmt:s16 samplerate:44100 chlayout:7.1",
                 "[auto_aresample_0 @ 0x7f631c002a40] ch:8 chl:7.1 fmt:s16 r:44100Hz -> ch:6 chl:5.1(side) fmt:fltp "
                 "r:44100Hz"},
                "8-channel sound is mixed down to 6 channels in the copy"},
        LogCase{"MixDownOn42",
                {"[graph_1_in_0_1 @ 00000000067b3000] tb:1/44100 samplefmt:s16 samplerate:44100 chlayout:0x63f",
                 "[auto_resampler_0 @ 00000000067b46c0] ch:8 chl:7.1 fmt:s16 r:44100Hz -> ch:6 chl:5.1(side) "
                 "fmt:fltp r:44100Hz"},
                "8-channel sound is mixed down to 6 channels in the copy"},
        // What the program asks for itself: the deinterlacer's counting
        // output sees the same frames in a graph of its own, and Opus
        // takes 48 kHz only; a mono source put into stereo loses nothing.
        LogCase{"DeinterlacingOn51",
                {"[graph 0 input from stream 0:0 @ 0x1] w:720 h:576 pixfmt:yuv420p tb:1/90000 fr:25/1 sar:16/15",
                 "[graph 2 input from stream 0:0 @ 0x2] w:720 h:576 pixfmt:yuv420p tb:1/90000 fr:25/1 sar:16/15"},
                std::nullopt},
        LogCase{"DeinterlacingOn71",
                {"[graph -1 input from stream 0:0 @ 0x1] w:720 h:576 pixfmt:yuv420p tb:1/90000 fr:25/1 sar:16/15 "
                 "csp:unknown range:tv",
                 "[graph -1 input from stream 0:0 @ 0x2] w:720 h:576 pixfmt:yuv420p tb:1/90000 fr:25/1 sar:16/15 "
                 "csp:unknown range:tv"},
                std::nullopt},
        LogCase{"OpusAt48kHz",
                {"[graph_-1_in_0:1 @ 0x1] tb:1/44100 samplefmt:s16 samplerate:44100 chlayout:5.1",
                 "[auto_aresample_0 @ 0x2] ch:6 chl:5.1 fmt:s16 r:44100Hz -> ch:6 chl:5.1 fmt:flt r:48000Hz"},
                std::nullopt},
        LogCase{"MonoIntoStereo",
                {"[auto_aresample_0 @ 0x2] ch:1 chl:mono fmt:s16 r:44100Hz -> ch:2 chl:stereo fmt:fltp r:44100Hz"},
                std::nullopt},
        // An unknown aspect is a square one.
        LogCase{"UnknownThenSquareAspect",
                {"[graph 0 input from stream 0:0 @ 0x1] w:64 h:48 pixfmt:yuv420p tb:1/90000 fr:25/1 sar:0/1",
                 "[graph 0 input from stream 0:0 @ 0x2] w:64 h:48 pixfmt:yuv420p tb:1/90000 fr:25/1 sar:1/1"},
                std::nullopt},
        // A graph fed by another input than the source, and a stream's
        // second form told by a line of its own that is no graph's.
        LogCase{"OtherLinesAndInputs",
                {"[graph 0 input from stream 0:0 @ 0x1] w:64 h:48 pixfmt:yuv420p tb:1/90000 fr:25/1 sar:1/1",
                 "[graph 1 input from stream 1:0 @ 0x2] w:128 h:96 pixfmt:yuv420p tb:1/90000 fr:25/1 sar:1/1",
                 "[graph_1_in_1_0 @ 0x3] tb:1/44100 samplefmt:s16 samplerate:48000 chlayout:stereo",
                 "[Parsed_scale_0 @ 0x4] w:128 h:96 fmt:yuv420p sar:1/1 -> w:64 h:48 fmt:yuv420p sar:1/1 flags:0x0",
                 "  Stream #0:0: Video: h264, yuv420p, 128x96 [SAR 1:1 DAR 4:3], 25 fps",
                 "[graph_1_in_0_1 @ 0x5] tb:1/44100 samplefmt:s16 samplerate:44100 chlayout:stereo",
                 "[graph_1_in_0_1 @ 0x6] tb:1/44100 samplefmt:s32 samplerate:44100 chlayout:stereo"},
                std::nullopt}),
    [](const ::testing::TestParamInfo<LogCase>& info) { return std::string(info.param.name); });

// Being a plain TEST, this runs as FormsOfAnEncode, while the table runs as Lines/FormsOfAnEncode;
// a test filter has to cover both names to run them all.
TEST(FormsOfAnEncode, TheFirstChangeOfEachStreamIsKept) {
  StreamFormReader reader;
  // Three different sizes are needed here: with two, a reader that overwrote the change with the
  // latest form would pass as well. It would hold 256 at the end, where 128 is expected.
  for (const char* size : {"w:64 h:48", "w:128 h:96", "w:256 h:192"}) {
    // The 3 in 0:3 is the stream's index and the key in both maps below. The address is the same
    // in all three lines, so the change has to be told from the size and not from a new graph's
    // address.
    reader.line(std::string("[graph 0 input from stream 0:3 @ 0x1] ") + size + " pixfmt:yuv420p sar:1/1");
  }
  // ASSERT stops the test here, because at(3) on the next line would throw if no change had been
  // recorded.
  ASSERT_EQ(reader.forms().changed_to.count(3), 1u);
  EXPECT_EQ(reader.forms().changed_to.at(3).width, 128);
  // The form the stream began with stays as it was when changes follow; it is what a note gives as
  // the form the copy holds.
  EXPECT_EQ(reader.forms().first.at(3).width, 64);
}

// ffprobe 5.1's and 7.1's lines for the key frames of a DVB recording
// switching from 4:3 to 16:9 (5.1 adds lines for each frame's side data).
TEST(KeyFrameForms, TellAnAspectThatChanges) {
  // Filled in place by one call after another, so a single object has to live through all the
  // lines of a listing for a change to be seen.
  StreamForms forms;
  // The second frame repeats the first and must not count as a change. The side data line between
  // them has no stream index or size, and must neither disturb the form already read nor become
  // one. Only the last frame differs, in its pixel aspect alone: the size stays 720x576 while
  // 16:15 becomes 64:45.
  for (const char* line : {"frame|stream_index=0|width=720|height=576|pix_fmt=yuv420p|sample_aspect_ratio=16:15",
                           "side_data|side_data_type=Stereo 3D",
                           "frame|stream_index=0|width=720|height=576|pix_fmt=yuv420p|sample_aspect_ratio=16:15",
                           "frame|stream_index=0|width=720|height=576|pix_fmt=yuv420p|sample_aspect_ratio=64:45"}) {
    read_key_frame_form_line(forms, line);
  }
  EXPECT_EQ(form_loss_note(forms),
            "Kept the original: its picture changes from 4:3 to 16:9 midway, and the copy holds it at 4:3");
  // The message tells the same loss as the note, but names the file and says what is being done
  // instead of what was done.
  EXPECT_EQ(form_loss_message(forms, "dvb.ts"),
            "Keeping the original of dvb.ts: its picture changes from 4:3 to 16:9 midway, and the copy holds it at 4:3");
}

TEST(KeyFrameForms, SeeNoChangeInOneFormOrAcrossStreams) {
  StreamForms forms;
  // The two streams alternate, so comparing each frame with the line before it, and not with its
  // own stream's form, would report a change from 64x48 to 128x96. An aspect of N/A or 0:1 equals
  // 1:1, whichever comes first. The last line has no usable size and must not count as a new form
  // of stream 0.
  for (const char* line : {"frame|stream_index=0|width=64|height=48|pix_fmt=yuv420p|sample_aspect_ratio=N/A",
                           "frame|stream_index=2|width=128|height=96|pix_fmt=yuvj420p|sample_aspect_ratio=1:1",
                           "frame|stream_index=0|width=64|height=48|pix_fmt=yuv420p|sample_aspect_ratio=1:1",
                           "frame|stream_index=2|width=128|height=96|pix_fmt=yuvj420p|sample_aspect_ratio=0:1",
                           "frame|stream_index=0|width=N/A|height=N/A|pix_fmt=unknown|sample_aspect_ratio=N/A"}) {
    read_key_frame_form_line(forms, line);
  }
  // One entry each for streams 0 and 2, however many frames they have.
  EXPECT_EQ(forms.first.size(), 2u);
  EXPECT_EQ(form_loss_note(forms), std::nullopt);
  // Note and message have to agree that there is nothing to tell: both are empty for the same
  // forms.
  EXPECT_EQ(form_loss_message(forms, "a.ts"), std::nullopt);
}

// The caller's probe options have to come through unchanged and ahead of the file name, which ends
// the command.
TEST(KeyFrameForms, ProbeOnlyTheKeyFramesOfTheVideoAfterTheProbeWindow) {
  // The vectors are compared element by element, so order counts. The entries asked for are the
  // keys that read_key_frame_form_line looks for, and the compact writer gives the frame|key=value
  // lines it takes; a change to either has to be made on both sides. With nokey the decoder skips
  // the frames that are not key frames.
  EXPECT_EQ(key_frame_forms_args("a.ts", {"-probesize", "9"}),
            (std::vector<std::string>{"ffprobe", "-v", "error", "-probesize", "9", "-skip_frame", "nokey",
                                      "-select_streams", "v", "-show_entries",
                                      "frame=stream_index,width,height,pix_fmt,sample_aspect_ratio:frame_side_data="
                                      "side_data_type",
                                      "-of", "compact", "a.ts"}));
}

// The key frames of a recording whose captions begin late, as ffprobe 4.2
// and 5.1 list them (the side data after the first on lines of their own),
// and 7.1 (all on the frame's line), with a second video stream uncaptioned.
TEST(KeyFrameForms, TellTheStreamsWhoseKeyFramesCarryClosedCaptions) {
  // A frame without side data, also used as the start of the longer lines, so that each case
  // differs only in what follows the form.
  const char* const kFrame = "frame|stream_index=0|width=64|height=64|pix_fmt=yuv420p|sample_aspect_ratio=1:1";
  const std::string captions = "side_data_type=ATSC A53 Part 4 Closed Captions";
  const std::string unregistered = "side_data_type=H.26[45] User Data Unregistered SEI message";
  // The expected value is a set of stream indexes, not a flag, because captions have to be
  // credited to the right stream. A side data line of its own has no index and belongs to the last
  // frame listed: after a frame of stream 1 it gives {1}, even though stream 0 came first.
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::set<int> captioned;
  } cases[] = {
      {"4.2 and 5.1, captions first",
       {std::string(kFrame) + "|side_data|" + unregistered, "", kFrame, std::string(kFrame) + "|side_data|" + captions},
       {0}},
      {"5.1, captions second, on a line of their own",
       {kFrame, std::string(kFrame) + "|side_data|" + unregistered, "side_data|" + captions, ""},
       {0}},
      {"7.1",
       {kFrame,
        std::string(kFrame) + "|side_datum/atsc_a53_part_4_closed_captions:" + captions +
            "|side_datum/h_26_45__user_data_unregistered_sei_message:" + unregistered},
       {0}},
      {"the second stream's frame ends the first's side data",
       {kFrame, "frame|stream_index=1|width=64|height=64|pix_fmt=yuv420p|sample_aspect_ratio=1:1",
        "side_data|" + captions},
       {1}},
      {"none", {kFrame, std::string(kFrame) + "|side_data|" + unregistered, "side_data|side_data_type=Stereo 3D"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, since captioned streams add up and one case's captions would
    // otherwise show in the next.
    StreamForms forms;
    for (const std::string& line : c.lines) read_key_frame_form_line(forms, line);
    EXPECT_EQ(forms.captioned, c.captioned);
    // The form has to be read even when side data follows it on the same line.
    EXPECT_EQ(forms.first.count(0), 1u);
    // Captions are recorded apart from the forms and give no note here, as each stream keeps one
    // form throughout.
    EXPECT_EQ(form_loss_note(forms), std::nullopt);
  }
}

// Builds a mapped audio stream with only the fields these tests set. The index is the stream's
// number in the source, not its place in the plan, and copy_replacement is left as it is by
// default.
PlannedStream audio(int index, const std::string& codec, int channels) {
  PlannedStream s;
  s.role = StreamRole::Audio;
  s.source.index = index;
  s.source.type = "audio";
  s.source.codec = codec;
  s.source.channels = channels;
  return s;
}

// AC-3 holds 6 channels, so of the three sounds the ones with 8 and 7 are listed and the one with
// exactly 6 is not. The picture comes first in the plan to show that streams other than sound are
// passed over.
TEST(ChannelShortfalls, OnlyWhereTheEncoderMixesDownWithoutAWord) {
  StreamPlan plan;
  PlannedStream picture;
  picture.source.index = 0;
  plan.mapped.push_back(picture);
  plan.mapped.push_back(audio(1, "flac", 8));
  plan.mapped.push_back(audio(2, "ac3", 6));
  plan.mapped.push_back(audio(3, "truehd", 7));
  // back() is stream 3, the last one pushed, so this line has to stay right after it. The
  // replacement does not keep the stream off the list for AC-3, where it is expected below, and
  // for a copy it adds no shortfall.
  plan.mapped.back().copy_replacement = AudioReplacement{"flac", "FLAC", 0};

  const std::vector<ChannelShortfall> ac3 = channel_shortfalls(plan, "ac3");
  // The size is asserted because the elements are read by position below; going on with a shorter
  // list would read past its end.
  ASSERT_EQ(ac3.size(), 2u);
  // Results follow the order of the plan and carry the source's index: the second is 3, not 2, as
  // stream 2 fits.
  EXPECT_EQ(ac3[0].index, 1);
  EXPECT_EQ(ac3[1].index, 3);
  EXPECT_EQ(channel_shortfall_message(ac3[0], "film.mkv"),
            "Mixing audio stream 1 (flac) of film.mkv down from 8 channels to 6: AC-3 holds no more");
  // The note speaks of the sound by its channel count alone, while the message above also names
  // the stream, its codec and the file.
  EXPECT_EQ(channel_shortfall_note(ac3[1]), "Kept the original: its 7-channel sound does not fit AC-3, which holds 6");

  // AAC and Opus take 7.1 whole; what they cannot take fails the encode.
  EXPECT_TRUE(channel_shortfalls(plan, "aac").empty());
  EXPECT_TRUE(channel_shortfalls(plan, "opus").empty());
  // Opus is asked for under both names, the codec's and the encoder library's, and both have to
  // give the same answer.
  EXPECT_TRUE(channel_shortfalls(plan, "libopus").empty());
  // Copied, or replaced by FLAC for a codec Matroska cannot hold.
  EXPECT_TRUE(channel_shortfalls(plan, "copy").empty());
}

}  // namespace
}  // namespace zephrane
