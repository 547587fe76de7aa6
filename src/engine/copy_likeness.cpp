#include "engine/copy_likeness.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "ffmpeg_tools/stream_forms.h"
#include "ffmpeg_tools/text_utils.h"

namespace zephrane {

namespace {

// Measured with ffmpeg 4.2.1, 5.1 and 7.1, each writing a Matroska copy of
// a source with every flag set and reading it back: default and forced
// survive all three; comment, original, dub, hearing_impaired and
// visual_impaired survive 5.1 and 7.1 (4.2 drops them); karaoke, lyrics,
// descriptions, captions, clean_effects, metadata, dependent, still_image
// and the rest have no place in Matroska and are dropped by all three. A
// flag is never gained: the encode passes the source's flags in full (but
// for the default flag ffmpeg 4's muxer adds, labels_unlike).
constexpr std::array<std::string_view, 2> kFlagsEveryMuxerKeeps = {"default", "forced"};
constexpr std::array<std::string_view, 5> kFlagsNewerMuxersKeep = {"comment", "original", "dub", "hearing_impaired",
                                                                   "visual_impaired"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool has(const std::vector<std::string>& flags, const std::string& flag) {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// A missing language is "und" in either container; Matroska leaves "und"
// out, and reads a track without a language back as without one.
std::string language_of(const MediaStream& s) { return s.language.empty() ? "und" : s.language; }

struct Ratio {
  std::int64_t num = 1, den = 1;
};

// "4:3"; 1:1 where ffprobe knows none ("0:1", "N/A", nothing), as a player
// shows such pictures and Matroska reads them back.
Ratio aspect_of(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return {};
  const auto num = parse_count(std::string_view(text).substr(0, colon));
  const auto den = parse_count(std::string_view(text).substr(colon + 1));
  if (!num || !den || *num <= 0 || *den <= 0) return {};
  return {*num, *den};
}

// The width at which a picture `width` wide with sample aspect `sar` is
// shown, rounded to the nearest as Matroska's muxer stores it (its
// DisplayWidth): the copy's ratio is read back from that rounded width, so
// 8:9 on 64 pixels (56.9) comes back as 57:64, and only the widths can be
// compared.
std::int64_t shown_width(int width, Ratio sar) { return (width * sar.num + sar.den / 2) / sar.den; }

// MPEG audio of layer 1, 2 or 3, one codec ID in MP4 (which ffmpeg names
// mp3 whatever the layer) and named by its packets' headers once in
// Matroska: MP2 copied out of an .mp4 reads back as mp2 (5.1). Its packets
// are compared all the same.
bool mpeg_audio(const std::string& codec) { return codec == "mp1" || codec == "mp2" || codec == "mp3"; }

std::optional<std::string> codec_unlike(const PlannedStream& planned, bool copied, const std::string& encoder,
                                        const MediaStream& in, const MediaStream& out, const std::string& name) {
  std::string expected;
  if (copied) {
    if (out.codec == in.codec || (mpeg_audio(out.codec) && mpeg_audio(in.codec))) return std::nullopt;
    return name + " is " + out.codec + ", the original's " + in.codec;
  }
  switch (planned.role) {
    case StreamRole::Audio: expected = codec_of_encoder(encoder); break;
    case StreamRole::SubtitleToSrt: expected = "subrip"; break;
    case StreamRole::SubtitleToDvd: expected = "dvd_subtitle"; break;
    default: return std::nullopt;  // encoded video: HEVC, checked with its depth
  }
  if (out.codec == expected) return std::nullopt;
  return name + " is " + out.codec + ", " + expected + " expected";
}

std::optional<std::string> picture_unlike(const PlannedStream& planned, const MediaStream& in, const MediaStream& out,
                                          const std::string& name) {
  if (in.width <= 0 || in.height <= 0) return std::nullopt;
  int width = in.width, height = in.height;
  Ratio sar = aspect_of(in.sample_aspect_ratio);
  // ffmpeg turns a picture the container asks to be shown turned by a
  // quarter upright itself (its autorotate), turning its pixels' shape too.
  if (std::abs(planned.source.rotation) % 180 == 90) {
    std::swap(width, height);
    std::swap(sar.num, sar.den);
  }
  if (planned.pad_to_even) {
    width += width % 2;
    height += height % 2;
  }
  const std::string size = std::to_string(out.width) + "x" + std::to_string(out.height);
  if (out.width != width || out.height != height) {
    const bool as_source = width == in.width && height == in.height;
    return name + " is " + size + ", " +
           (as_source ? "the original's " + std::to_string(width) + "x" + std::to_string(height)
                      : std::to_string(width) + "x" + std::to_string(height) + " expected");
  }
  const Ratio out_sar = aspect_of(out.sample_aspect_ratio);
  if (shown_width(out.width, out_sar) != shown_width(width, sar)) {
    return name + " has a sample aspect ratio of " + std::to_string(out_sar.num) + ":" + std::to_string(out_sar.den) +
           ", the original's " + std::to_string(sar.num) + ":" + std::to_string(sar.den);
  }
  return std::nullopt;
}

std::string channels_word(int count) { return std::to_string(count) + (count == 1 ? " channel" : " channels"); }

std::optional<std::string> sound_unlike(const std::string& encoder, const MediaStream& in, const MediaStream& out,
                                        const std::string& name, const std::optional<std::vector<int>>& rates) {
  if (in.channels > 0) {
    int expected = in.channels;
    bool exact = true;
    // AC-3 holds six channels at most; a source of more is mixed down and
    // keeps its original (channel_shortfalls).
    if (const std::optional<int> limit = quiet_channel_limit(encoder)) expected = std::min(expected, *limit);
    // libopus takes only the layouts of Opus's own surround mapping, and
    // the encode's aformat turns any other into the nearest of them, whose
    // count is its own (2.1 into stereo): only those it takes as they are
    // keep their count for certain.
    if (encoder == "libopus" && in.channels > 2) {
      static constexpr std::array<std::string_view, 6> kOpusLayouts = {"3.0", "quad", "5.0", "5.1", "6.1", "7.1"};
      exact = listed(kOpusLayouts, in.channel_layout);
    }
    if (exact && out.channels != expected) {
      return name + " has " + channels_word(out.channels) + ", " +
             (expected == in.channels ? "the original's " + std::to_string(in.channels)
                                      : std::to_string(expected) + " expected");
    }
  }
  if (in.sample_rate > 0) {
    // The encode asks libopus for 48 kHz; any other encoder gets the
    // source's rate where it takes it, else ffmpeg picks one it takes.
    std::optional<int> expected = in.sample_rate;
    if (encoder == "libopus") {
      expected = 48000;
    } else if (!rates) {
      return "Could not ask ffmpeg which sample rates " + encoder + " takes";
    } else if (!rates->empty() && std::find(rates->begin(), rates->end(), in.sample_rate) == rates->end()) {
      if (std::find(rates->begin(), rates->end(), out.sample_rate) != rates->end()) expected = std::nullopt;
    }
    if (expected && out.sample_rate != *expected) {
      return name + " is at " + std::to_string(out.sample_rate) + " Hz, " +
             (*expected == in.sample_rate ? "the original's " + std::to_string(in.sample_rate) + " Hz"
                                          : std::to_string(*expected) + " Hz expected");
    }
    if (!expected && out.sample_rate <= 0) return name + " states no sample rate";
  }
  return std::nullopt;
}

// A layout ffprobe names, or none: "" or "unknown" (7.1: "6 channels").
bool layout_stated(const std::string& layout) {
  return !layout.empty() && layout != "unknown" && layout.find("channels") == std::string::npos;
}

// The layout ffmpeg takes sound of `channels` channels to be in where its
// file states none (ffmpeg 5.1 and 7.1, measured: 3 channels are 2.1, 4 are
// 4.0, 7 are 6.1); side and back speakers are one here, as AC-3's "5.1(side)"
// and AAC's "5.1" are to players.
bool usual_layout(const std::string& layout, int channels) {
  static constexpr std::array<std::string_view, 9> kUsual = {"",    "mono", "stereo", "2.1", "4.0",
                                                             "5.0", "5.1",  "6.1",    "7.1"};
  std::string_view name = layout;
  if (name.ends_with("(side)")) name.remove_suffix(6);
  return channels > 0 && channels < static_cast<int>(kUsual.size()) && name == kUsual[static_cast<std::size_t>(channels)];
}

// Matroska states no layout for PCM, nor ffmpeg's AAC encoder for one
// outside AAC's own (6.0, 7.0): measured with 5.1 and 7.1, such a copy reads
// back as "unknown", and a player sends its channels to the usual speakers
// of their count. Sound in another layout (6.0's back centre) would come out
// of the wrong ones (the LFE).
std::optional<std::string> layout_unlike(const MediaStream& in, const MediaStream& out, const std::string& name) {
  if (layout_stated(out.channel_layout) || !layout_stated(in.channel_layout)) return std::nullopt;
  if (usual_layout(in.channel_layout, in.channels)) return std::nullopt;
  return name + " states no channel layout, the original's " + in.channel_layout;
}

std::optional<std::string> labels_unlike(const MediaStream& in, const MediaStream& out, const std::string& name,
                                         bool all_flags) {
  if (language_of(out) != language_of(in)) {
    return name + " is labelled " + language_of(out) + ", the original's " + language_of(in);
  }
  if (out.title != in.title) return name + " is titled " + quoted(out.title) + ", the original's " + quoted(in.title);
  for (const std::string& flag : out.dispositions) {
    // ffmpeg 4's Matroska muxer marks tracks default by itself: 4.2.1
    // writes no flag at all where no track is default, which reads back as
    // every track default (measured on an MPEG-TS source), and 4.3's
    // "infer" marks the first of each kind.
    if (flag == "default" && !all_flags) continue;
    if (flag != "attached_pic" && !has(in.dispositions, flag)) {
      return name + " has a " + flag + " flag the original lacks";
    }
  }
  for (const std::string& flag : in.dispositions) {
    if (has(out.dispositions, flag)) continue;
    if (listed(kFlagsEveryMuxerKeeps, flag) || (all_flags && listed(kFlagsNewerMuxersKeep, flag))) {
      return name + " lacks the original's " + flag + " flag";
    }
  }
  return std::nullopt;
}

// "1.500": the time to the millisecond for a message.
std::string seconds_text(std::optional<double> t) {
  if (!t) return "?";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", *t);
  return text;
}

}  // namespace

const char* stream_type_word(StreamRole role) {
  switch (role) {
    case StreamRole::Video: return "video";
    case StreamRole::Audio: return "audio";
    case StreamRole::Subtitle:
    case StreamRole::SubtitleToSrt:
    case StreamRole::SubtitleToDvd: return "subtitle";
    case StreamRole::Attachment:
    case StreamRole::CoverArt: return "attachment";
  }
  return "";
}

std::string audio_encoder_of(const PlannedStream& stream, const std::string& audio_codec) {
  if (audio_codec == "copy") return stream.copy_replacement ? stream.copy_replacement->encoder : "copy";
  if (audio_codec == "opus") return "libopus";
  return audio_codec;
}

std::string codec_of_encoder(const std::string& encoder) {
  if (encoder == "libopus") return "opus";
  if (encoder == "libmp3lame") return "mp3";
  if (encoder == "libvorbis") return "vorbis";
  return encoder;
}

bool muxer_keeps_track_flags(const std::string& muxer) {
  // "Lavf59.27.100": libavformat 59 came with ffmpeg 5.0.
  if (!muxer.starts_with("Lavf")) return false;
  const std::string_view version = std::string_view(muxer).substr(4);
  const auto major = parse_count(version.substr(0, version.find('.')));
  return major && *major >= 59;
}

std::optional<std::string> stream_unlike(const PlannedStream& planned, bool copied, const std::string& encoder,
                                         const MediaStream& in, const MediaStream& out, int number,
                                         const std::optional<std::vector<int>>& encoder_rates, bool all_flags) {
  if (planned.role == StreamRole::Attachment || planned.role == StreamRole::CoverArt) return std::nullopt;
  const std::string name = std::string("Output ") + stream_type_word(planned.role) + " stream " + std::to_string(number);
  if (auto e = codec_unlike(planned, copied, encoder, in, out, name)) return e;
  if (planned.role == StreamRole::Video && !planned.moved) {
    if (auto e = picture_unlike(planned, in, out, name)) return e;
  }
  if (planned.role == StreamRole::Audio && !copied) {
    if (auto e = sound_unlike(encoder, in, out, name, encoder_rates)) return e;
  }
  if (planned.role == StreamRole::Audio) {
    if (auto e = layout_unlike(in, out, name)) return e;
  }
  return labels_unlike(in, out, name, all_flags);
}

std::optional<std::string> whole_unlike(const MediaInfo& in, std::optional<double> in_start, const MediaInfo& out) {
  if (out.title != in.title) return "Output's title is " + quoted(out.title) + ", the original's " + quoted(in.title);
  // ffmpeg moves each chapter by where the original's timeline begins (the
  // copy's begins at 0), to its chapter's clock, and no chapter before 0;
  // ffprobe prints each time to the microsecond. Measured with ffmpeg
  // 4.2.1, 5.1 and 7.1 on mp4 and Matroska sources that begin at 1 s: a
  // chapter of 0-1.5 s became 0-0.5 s.
  const double shift = in_start.value_or(0.0);
  const std::size_t common = std::min(in.chapter_marks.size(), out.chapter_marks.size());
  for (std::size_t i = 0; i < common; ++i) {
    const ChapterMark& a = in.chapter_marks[i];
    const ChapterMark& b = out.chapter_marks[i];
    const std::string name = "Output chapter " + std::to_string(i + 1);
    if (b.title != a.title) return name + " is titled " + quoted(b.title) + ", the original's " + quoted(a.title);
    const double tolerance = a.tick + 3e-6;
    const auto moved = [&](std::optional<double> t) -> std::optional<double> {
      if (!t) return t;
      return std::max(0.0, *t - shift);
    };
    const std::optional<double> start = moved(a.start), end = moved(a.end);
    const auto differs = [&](std::optional<double> x, std::optional<double> y) {
      if (!x || !y) return x.has_value() != y.has_value();
      return std::abs(*x - *y) > tolerance;
    };
    if (differs(b.start, start) || differs(b.end, end)) {
      return name + " runs " + seconds_text(b.start) + "-" + seconds_text(b.end) + " s, " + seconds_text(start) + "-" +
             seconds_text(end) + " s expected";
    }
  }
  return std::nullopt;
}

}  // namespace zephrane
