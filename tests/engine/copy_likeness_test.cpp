// The comparison of a copy with its original, on descriptions as the full
// read gives them: what may differ (what Matroska or the encoder changes by
// design) and what may not.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/copy_likeness.h"

namespace zephrane {
namespace {

// Builds the original for the sound cases and, with its codec swapped in, for the subtitle ones.
// Language "eng" and the default flag are set on purpose: the label cases at the end of the table
// each change one of them and expect the message to name it. The type stays "audio" even where a
// case has a subtitle role, and those cases still expect "Output subtitle stream", so the noun in
// the message has to follow the planned role.
MediaStream audio(const char* codec, int channels, int rate, const char* layout = "") {
  MediaStream s;
  s.type = "audio";
  s.codec = codec;
  s.channels = channels;
  s.sample_rate = rate;
  s.channel_layout = layout;
  s.language = "eng";
  s.dispositions = {"default"};
  return s;
}

// Language, title and flags stay at MediaStream's own defaults here, so a picture case can differ
// from its original in codec, size or pixel shape without the label checks having a say. The
// sample aspect ratio is passed as text such as "8:9"; "0:1" stands for an original whose pixel
// shape is unknown.
MediaStream video(int width, int height, const char* sar) {
  MediaStream s;
  s.type = "video";
  s.codec = "h264";
  s.width = width;
  s.height = height;
  s.sample_aspect_ratio = sar;
  return s;
}

// One row of the table below. Rows are written as positional initialisers, so the order of the
// fields matters: a new field belongs at the end with a default, or the existing rows shift. A row
// that needs a late field but not the one before it passes nullptr for the plan.
struct LikenessCase {
  const char* name;
  // Decides which rules apply and which stream kind the message names. A picture role also makes
  // the test body give the copy the codec "hevc".
  StreamRole role;
  // True when the packets are taken over without encoding. The codec then has to stay the
  // original's, while a changed sample rate or picture width is let through, as the two
  // "JudgedByItsPackets" rows show.
  bool copied;
  const char* encoder;  // the audio encoder; "" for others
  // The original's description. It is the starting point for the plan's source, for the copy and
  // for the description compared against, so a row states just what differs.
  MediaStream in;
  std::function<void(MediaStream&)> change;   // the copy: the original's description, changed so
  // The exact message expected, or nullopt where the difference is allowed. The whole text is
  // compared, so rewording a message in the engine breaks the rows that quote it.
  std::optional<std::string> error;
  std::function<void(PlannedStream&)> plan = nullptr;  // what the plan does beyond its role
  // The sample rates the encoder takes. An empty list means it takes any rate, as in the flac row
  // at 22050 Hz; nullopt means the rates could not be found out, which is an error of its own even
  // when nothing else differs.
  std::optional<std::vector<int>> rates = std::vector<int>{};
  // Whether the muxer writes every flag it is given. False excuses a few known changes, not all of
  // them: a lost default flag and a gained comment flag are still reported in the last two rows of
  // the table.
  bool all_flags = true;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of LikenessCase. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const LikenessCase& c, std::ostream* os) { *os << c.name; }

// Adds nothing to the base but the parameter type. The instantiation registers its tests under
// "Cases/StreamLikeness", which keeps them apart from the plain TESTs below that use the same
// suite name with the default fixture.
class StreamLikeness : public ::testing::TestWithParam<LikenessCase> {};

TEST_P(StreamLikeness, FailsOnlyWhatMayNotDiffer) {
  const LikenessCase& c = GetParam();
  PlannedStream planned;
  planned.role = c.role;
  planned.source = c.in;
  // Changes the plan alone. A rotation set here reaches planned.source but not the description of
  // the original that is compared, which is how a row tells the two apart.
  if (c.plan) c.plan(planned);
  MediaStream out = c.in;
  // Gives the copy the codec a correct run would produce, so that a row with no codec change
  // passes the codec check. For the subtitle conversions the encoder is "" and what this yields
  // does not matter, since those rows set the codec themselves.
  if (c.copied || c.role != StreamRole::Video) out.codec = c.copied ? c.in.codec : codec_of_encoder(c.encoder);
  if (c.role == StreamRole::Video) out.codec = "hevc";
  // Has to come after the codec is filled in, because a row may override it: the moved picture
  // stream puts "h264" back over "hevc", and "EncodedAsAnother" replaces aac with mp3.
  c.change(out);
  // The rotation is the source probe's, which the plan keeps; the full
  // read knows none.
  MediaStream in = c.in;
  in.rotation = 0;
  // The 1 is the stream number that appears in the messages. Both sides are optional strings, so a
  // row expecting nullopt fails with the unexpected message printed.
  EXPECT_EQ(stream_unlike(planned, c.copied, c.encoder, in, out, 1, c.rates, c.all_flags), c.error);
}

// For rows where the copy differs from the original in nothing but the codec set by the test body.
const auto same = [](MediaStream&) {};

// Rows mostly come in pairs, an allowed change beside a similar one that is refused. A quarter
// turn swaps both size and pixel shape: 320x240 at 4:3 must become 240x320 at 3:4, while 180
// degrees leaves them alone. For ac3, 22050 Hz is not in its list, so 32000 passes and 24000 does
// not; aac lists 44100, so a drop to 8000 is refused although 8000 is listed too. Eight channels
// into ac3 must give exactly 6. The names become test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamLikeness,
    ::testing::Values(
        // Codecs.
        LikenessCase{"CopiedAsItWas", StreamRole::Audio, true, "copy", audio("dts", 6, 48000), same, std::nullopt},
        LikenessCase{"Mp2NamedMp3ByMp4", StreamRole::Audio, true, "copy", audio("mp3", 1, 44100),
                     [](MediaStream& s) { s.codec = "mp2"; }, std::nullopt},
        LikenessCase{"CopiedAsAnother", StreamRole::Subtitle, true, "", audio("subrip", 0, 0),
                     [](MediaStream& s) { s.codec = "ass"; }, "Output subtitle stream 1 is ass, the original's subrip"},
        LikenessCase{"OpusFromLibopus", StreamRole::Audio, false, "libopus", audio("aac", 2, 44100),
                     [](MediaStream& s) { s.sample_rate = 48000; }, std::nullopt},
        LikenessCase{"EncodedAsAnother", StreamRole::Audio, false, "aac", audio("dts", 2, 48000),
                     [](MediaStream& s) { s.codec = "mp3"; }, "Output audio stream 1 is mp3, aac expected"},
        LikenessCase{"ConvertedToSubRip", StreamRole::SubtitleToSrt, false, "", audio("mov_text", 0, 0),
                     [](MediaStream& s) { s.codec = "subrip"; }, std::nullopt},
        LikenessCase{"ConvertedToAnother", StreamRole::SubtitleToDvd, false, "", audio("xsub", 0, 0),
                     [](MediaStream& s) { s.codec = "xsub"; }, "Output subtitle stream 1 is xsub, dvd_subtitle expected"},
        // Pictures.
        LikenessCase{"SameSize", StreamRole::Video, false, "", video(320, 240, "1:1"), same, std::nullopt},
        LikenessCase{"Scaled", StreamRole::Video, false, "", video(320, 240, "1:1"),
                     [](MediaStream& s) { s.width = 96, s.height = 72; },
                     "Output video stream 1 is 96x72, the original's 320x240"},
        LikenessCase{"TurnedUpright", StreamRole::Video, false, "", video(320, 240, "4:3"),
                     [](MediaStream& s) { s.width = 240, s.height = 320, s.sample_aspect_ratio = "3:4"; }, std::nullopt,
                     [](PlannedStream& p) { p.source.rotation = -90; }},
        LikenessCase{"NotTurned", StreamRole::Video, false, "", video(320, 240, "1:1"), same,
                     "Output video stream 1 is 320x240, 240x320 expected",
                     [](PlannedStream& p) { p.source.rotation = 90; }},
        LikenessCase{"TurnedHalfway", StreamRole::Video, false, "", video(320, 240, "1:1"), same, std::nullopt,
                     [](PlannedStream& p) { p.source.rotation = 180; }},
        LikenessCase{"PaddedToEven", StreamRole::Video, false, "", video(63, 47, "1:1"),
                     [](MediaStream& s) { s.width = 64, s.height = 48; }, std::nullopt,
                     [](PlannedStream& p) { p.pad_to_even = true; }},
        // Matroska keeps the width the pictures are shown at, rounded: 8:9
        // on 64 pixels (56.9) reads back as 57:64.
        LikenessCase{"ShapeRoundedByMatroska", StreamRole::Video, false, "", video(64, 48, "8:9"),
                     [](MediaStream& s) { s.sample_aspect_ratio = "57:64"; }, std::nullopt},
        LikenessCase{"ShapeUnknownReadBackSquare", StreamRole::Video, false, "", video(64, 48, "0:1"),
                     [](MediaStream& s) { s.sample_aspect_ratio = "1:1"; }, std::nullopt},
        LikenessCase{"ShapeChanged", StreamRole::Video, false, "", video(64, 48, "1:1"),
                     [](MediaStream& s) { s.sample_aspect_ratio = "16:9"; },
                     "Output video stream 1 has a sample aspect ratio of 16:9, the original's 1:1"},
        LikenessCase{"MovedIsJudgedByItsPackets", StreamRole::Video, true, "", video(64, 48, "1:1"),
                     [](MediaStream& s) { s.codec = "h264", s.width = 32; },
                     std::nullopt, [](PlannedStream& p) { p.moved = true; }},
        // Sound.
        LikenessCase{"MixedDown", StreamRole::Audio, false, "aac", audio("aac", 2, 44100),
                     [](MediaStream& s) { s.channels = 1; }, "Output audio stream 1 has 1 channel, the original's 2"},
        LikenessCase{"Ac3HoldsSix", StreamRole::Audio, false, "ac3", audio("truehd", 8, 48000, "7.1"),
                     [](MediaStream& s) { s.channels = 6; }, std::nullopt, nullptr,
                     std::vector<int>{48000, 44100, 32000}},
        LikenessCase{"Ac3BelowSix", StreamRole::Audio, false, "ac3", audio("truehd", 8, 48000, "7.1"),
                     [](MediaStream& s) { s.channels = 2; }, "Output audio stream 1 has 2 channels, 6 expected",
                     nullptr, std::vector<int>{48000, 44100, 32000}},
        LikenessCase{"OpusNearestLayout", StreamRole::Audio, false, "libopus", audio("aac", 3, 48000, "2.1"),
                     [](MediaStream& s) { s.channels = 2; }, std::nullopt},
        LikenessCase{"OpusOwnLayoutKept", StreamRole::Audio, false, "libopus", audio("aac", 6, 48000, "5.1"),
                     [](MediaStream& s) { s.channels = 2; }, "Output audio stream 1 has 2 channels, the original's 6"},
        LikenessCase{"OpusAt48k", StreamRole::Audio, false, "libopus", audio("aac", 2, 44100),
                     [](MediaStream& s) { s.sample_rate = 24000; }, "Output audio stream 1 is at 24000 Hz, 48000 Hz expected"},
        LikenessCase{"Resampled", StreamRole::Audio, false, "aac", audio("aac", 2, 44100),
                     [](MediaStream& s) { s.sample_rate = 8000; },
                     "Output audio stream 1 is at 8000 Hz, the original's 44100 Hz", nullptr,
                     std::vector<int>{96000, 48000, 44100, 8000}},
        LikenessCase{"RateTheEncoderLacksMadeOneItTakes", StreamRole::Audio, false, "ac3", audio("mp2", 2, 22050),
                     [](MediaStream& s) { s.sample_rate = 32000; }, std::nullopt, nullptr,
                     std::vector<int>{48000, 44100, 32000}},
        LikenessCase{"RateTheEncoderLacksMadeOneItDoesNotTake", StreamRole::Audio, false, "ac3",
                     audio("mp2", 2, 22050), [](MediaStream& s) { s.sample_rate = 24000; },
                     "Output audio stream 1 is at 24000 Hz, the original's 22050 Hz", nullptr,
                     std::vector<int>{48000, 44100, 32000}},
        LikenessCase{"AnyRateEncoder", StreamRole::Audio, false, "flac", audio("pcm_s24be", 2, 22050), same,
                     std::nullopt},
        LikenessCase{"RatesUnknown", StreamRole::Audio, false, "aac", audio("dts", 2, 48000), same,
                     "Could not ask ffmpeg which sample rates aac takes", nullptr, std::nullopt},
        LikenessCase{"CopiedSoundIsJudgedByItsPackets", StreamRole::Audio, true, "copy", audio("aac", 2, 44100),
                     [](MediaStream& s) { s.sample_rate = 22050; }, std::nullopt},
        // Channel layouts: a copy that states none is played in the usual
        // layout of its channel count.
        LikenessCase{"UsualLayoutUnstated", StreamRole::Audio, true, "copy", audio("pcm_s16le", 6, 48000, "5.1(side)"),
                     [](MediaStream& s) { s.channel_layout = "unknown"; }, std::nullopt},
        LikenessCase{"StereoUnstated", StreamRole::Audio, true, "copy", audio("pcm_s16le", 2, 48000, "stereo"),
                     [](MediaStream& s) { s.channel_layout = ""; }, std::nullopt},
        LikenessCase{"OtherLayoutUnstated", StreamRole::Audio, true, "copy", audio("pcm_s16le", 6, 48000, "6.0"),
                     [](MediaStream& s) { s.channel_layout = "unknown"; },
                     "Output audio stream 1 states no channel layout, the original's 6.0"},
        LikenessCase{"OtherLayoutEncodedUnstated", StreamRole::Audio, false, "aac", audio("pcm_s16le", 4, 48000, "quad"),
                     [](MediaStream& s) { s.channel_layout = "4 channels"; },
                     "Output audio stream 1 states no channel layout, the original's quad"},
        LikenessCase{"OtherLayoutKept", StreamRole::Audio, false, "flac", audio("pcm_s16le", 6, 48000, "6.0"), same,
                     std::nullopt},
        // Labels.
        LikenessCase{"Relabelled", StreamRole::Audio, true, "copy", audio("aac", 2, 44100),
                     [](MediaStream& s) { s.language = "fre"; }, "Output audio stream 1 is labelled fre, the original's eng"},
        LikenessCase{"UndeterminedLeftOut", StreamRole::Audio, true, "copy", audio("aac", 2, 44100),
                     [](MediaStream& s) { s.language = ""; }, "Output audio stream 1 is labelled und, the original's eng"},
        LikenessCase{"Retitled", StreamRole::Audio, true, "copy", audio("aac", 2, 44100),
                     [](MediaStream& s) { s.title = "Talk"; }, "Output audio stream 1 is titled \"Talk\", the original's \"\""},
        LikenessCase{"DefaultLost", StreamRole::Audio, true, "copy", audio("aac", 2, 44100),
                     [](MediaStream& s) { s.dispositions.clear(); },
                     "Output audio stream 1 lacks the original's default flag", nullptr, std::vector<int>{}, false},
        LikenessCase{"FlagGained", StreamRole::Audio, true, "copy", audio("aac", 2, 44100),
                     [](MediaStream& s) { s.dispositions.push_back("comment"); },
                     "Output audio stream 1 has a comment flag the original lacks", nullptr, std::vector<int>{}, false}),
    [](const ::testing::TestParamInfo<LikenessCase>& info) { return std::string(info.param.name); });

// "und" and no language are one; the flags Matroska has no place for go.
TEST(StreamLikeness, WhatMatroskaCannotHoldOrLeavesOut) {
  MediaStream in = audio("subrip", 0, 0);
  in.type = "subtitle";
  in.language = "und";
  // Three of these four flags are missing from the copy below, and this passes even with all_flags
  // true. Their loss is therefore excused for the container itself, not for an old muxer.
  in.dispositions = {"default", "captions", "still_image", "karaoke"};
  PlannedStream planned;
  planned.role = StreamRole::Subtitle;
  planned.source = in;
  MediaStream out = in;
  out.language = "";
  out.dispositions = {"default"};
  EXPECT_EQ(stream_unlike(planned, true, "", in, out, 3, std::vector<int>{}, true), std::nullopt);
  // The excuse works in one direction: a flag the original does not have is still reported, here
  // with stream number 3 in the text.
  out.dispositions = {"default", "forced"};
  EXPECT_EQ(stream_unlike(planned, true, "", in, out, 3, std::vector<int>{}, true),
            "Output subtitle stream 3 has a forced flag the original lacks");
}

// What ffmpeg 4's Matroska muxer does to the flags by itself is left to it:
// 4.2.1 drops the comment and hearing_impaired flags, and writes no default
// flag where no track is default, so that every track reads back as
// default. A newer muxer writes what it is given.
TEST(StreamLikeness, TheFlagsAnOldMuxerDropsOrAddsAreLeftToIt) {
  // The copy equals the original in everything but its flags, so whatever comes back is about
  // flags alone. The last argument switches between an old muxer (false) and one that writes what
  // it is given (true).
  const auto judge = [](std::vector<std::string> in_flags, std::vector<std::string> out_flags, bool all_flags) {
    MediaStream in = audio("mp2", 1, 44100);
    in.dispositions = std::move(in_flags);
    PlannedStream planned;
    planned.role = StreamRole::Audio;
    planned.source = in;
    MediaStream out = in;
    out.dispositions = std::move(out_flags);
    return stream_unlike(planned, true, "copy", in, out, 1, std::vector<int>{}, all_flags);
  };
  EXPECT_EQ(judge({"default", "comment", "hearing_impaired"}, {"default"}, false), std::nullopt);
  // Two flags are missing here, but the message names just the first of them in the original's
  // order.
  EXPECT_EQ(judge({"default", "comment", "hearing_impaired"}, {"default"}, true),
            "Output audio stream 1 lacks the original's comment flag");
  // The same gained default flag is accepted for the old muxer and refused for the newer one in
  // the next check.
  EXPECT_EQ(judge({}, {"default"}, false), std::nullopt);
  EXPECT_EQ(judge({}, {"default"}, true), "Output audio stream 1 has a default flag the original lacks");
}

// The major version decides: 58 is refused, 59 and 61 are accepted. An empty string or the name of
// another program gives false as well, so an unrecognised writer is treated like an old one.
TEST(MuxerKeepsTrackFlags, FromLibavformat59On) {
  EXPECT_FALSE(muxer_keeps_track_flags("Lavf58.29.100"));
  EXPECT_TRUE(muxer_keeps_track_flags("Lavf59.27.100"));
  EXPECT_TRUE(muxer_keeps_track_flags("Lavf61.7.100"));
  EXPECT_FALSE(muxer_keeps_track_flags(""));
  EXPECT_FALSE(muxer_keeps_track_flags("HandBrake 1.6"));
}

// The tick is the length in seconds of one step of the clock the times are counted in, 1 ms unless
// a test says otherwise. It sets how far a chapter's time may be off.
ChapterMark chapter(double start, double end, const char* title, double tick = 0.001) {
  return {start, end, title, tick};
}

TEST(WholeLikeness, TitleAndChaptersMovedByWhereTheOriginalBegins) {
  MediaInfo in;
  in.title = "Film";
  in.chapter_marks = {chapter(0.0, 1.5, "Cake"), chapter(1.5, 3.0, "Two")};
  MediaInfo out = in;
  // Gives the copy a far finer clock than the original's 1 ms. The 0.9 ms difference accepted
  // further down can then be explained by the original's tick alone.
  for (ChapterMark& c : out.chapter_marks) c.tick = 1e-9;
  EXPECT_EQ(whole_unlike(in, 0.0, out), std::nullopt);

  // The original begins at 1 s: its chapters begin 1 s earlier in the copy,
  // none before 0.
  out.chapter_marks = {chapter(0.0, 0.5, "Cake", 1e-9), chapter(0.5, 2.0, "Two", 1e-9)};
  // With the start at 1 s, the first chapter's 0.0-1.5 becomes -1.0-0.5 and is cut to 0.0-0.5; the
  // second's 1.5-3.0 becomes 0.5-2.0.
  EXPECT_EQ(whole_unlike(in, 1.0, out), std::nullopt);
  // The same copy judged with a start of 0 is refused. Both chapters are off, and the first one is
  // reported.
  EXPECT_EQ(whole_unlike(in, 0.0, out), "Output chapter 1 runs 0.000-0.500 s, 0.000-1.500 s expected");
  // A tick of the original's clock either way.
  out.chapter_marks[1].end = 2.0009;
  EXPECT_EQ(whole_unlike(in, 1.0, out), std::nullopt);
  out.chapter_marks[1].end = 2.002;
  // 2.002 is 2 ms past the expected 2.000, more than the 1 ms tick, whereas 2.0009 above was
  // within it.
  EXPECT_EQ(whole_unlike(in, 1.0, out), "Output chapter 2 runs 0.500-2.002 s, 0.500-2.000 s expected");

  // Starting again from the original drops the shifted times, so the title is the one difference
  // left and the message must be about it.
  out = in;
  out.chapter_marks[1].title = "Tw";
  EXPECT_EQ(whole_unlike(in, 0.0, out), "Output chapter 2 is titled \"Tw\", the original's \"Two\"");
  out = in;
  out.title = "";
  EXPECT_EQ(whole_unlike(in, 0.0, out), "Output's title is \"\", the original's \"Film\"");
}

}  // namespace
}  // namespace zephrane
