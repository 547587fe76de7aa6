#include "ffmpeg_tools/stream_plan.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "ffmpeg_tools/colour_tags.h"
#include "ffmpeg_tools/deinterlace.h"
#include "ffmpeg_tools/hevc_move.h"
#include "ffmpeg_tools/pixel_formats.h"

namespace zephrane {

namespace {

// Subtitle formats Matroska holds as they are.
constexpr std::array<std::string_view, 7> kMatroskaSubtitles = {
    "subrip", "ass", "ssa", "webvtt", "hdmv_pgs_subtitle", "dvd_subtitle", "dvb_subtitle"};

// Text subtitle formats that ffmpeg reads and Matroska cannot hold; their
// text goes over to SubRip.
constexpr std::array<std::string_view, 13> kTextSubtitles = {
    "mov_text", "eia_608", "text",      "microdvd",   "mpl2",    "jacosub", "realtext",
    "sami",     "stl",     "subviewer", "subviewer1", "vplayer", "pjs"};

// Picture subtitle formats Matroska cannot hold, whose pictures ffmpeg's
// VobSub encoder takes.
constexpr std::array<std::string_view, 1> kPictureSubtitles = {"xsub"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

struct PictureType {
  std::string_view codec;
  std::string_view extension;
  std::string_view mimetype;
};

constexpr std::array<PictureType, 6> kPictureTypes = {{{"mjpeg", "jpg", "image/jpeg"},
                                                       {"png", "png", "image/png"},
                                                       {"bmp", "bmp", "image/bmp"},
                                                       {"gif", "gif", "image/gif"},
                                                       {"webp", "webp", "image/webp"},
                                                       {"tiff", "tif", "image/tiff"}}};

// The name and type an attached picture gets as a Matroska attachment: its
// own where the source has them (a picture attached to a Matroska file), else
// "cover" with the picture's usual extension.
void name_cover_art(PlannedStream& cover, std::size_t number) {
  const auto type = std::find_if(kPictureTypes.begin(), kPictureTypes.end(),
                                 [&](const PictureType& t) { return t.codec == cover.source.codec; });
  const std::string extension = type != kPictureTypes.end() ? std::string(type->extension) : "bin";
  cover.attachment_name = cover.source.filename;
  if (cover.attachment_name.empty()) {
    cover.attachment_name = (number == 0 ? std::string("cover") : "cover_" + std::to_string(number + 1)) + "." + extension;
  }
  cover.attachment_mimetype = cover.source.mimetype;
  if (cover.attachment_mimetype.empty()) {
    cover.attachment_mimetype = type != kPictureTypes.end() ? std::string(type->mimetype) : "application/octet-stream";
  }
}

// "{verb} {type} stream {index} ({codec}) of " ... " {rest}".
StreamNote stream_note(const MediaStream& stream, const std::string& verb, const std::string& rest) {
  return {verb + " " + stream.type + " stream " + std::to_string(stream.index) + " (" + stream.codec + ") of ",
          " " + rest};
}

bool is_rgb(const MediaStream& stream) {
  return stream.color_space == "gbr" || is_rgb_pixel_format(stream.pix_fmt);
}

// The encoder's 4:2:0 format for a picture of `depth` bits: 12 or 10 bits for
// a deep source (the deepest the encoder takes, at least 10), 8 bits for the
// others (full range kept where the source's format is a full-range one);
// nullopt when the encoder takes none of them.
std::optional<std::string> four_two_zero_format(const std::vector<std::string>& formats, int depth,
                                                const std::string& source_format) {
  std::vector<const char*> wanted;
  if (depth >= 12) wanted.push_back("yuv420p12le");
  if (depth > 8) wanted.insert(wanted.end(), {"yuv420p10le", "p010le"});
  if (depth <= 8) {
    if (source_format.starts_with("yuvj")) wanted.push_back("yuvj420p");
    wanted.insert(wanted.end(), {"yuv420p", "nv12"});
  }
  for (const char* format : wanted) {
    if (std::find(formats.begin(), formats.end(), format) != formats.end()) return std::string(format);
  }
  return std::nullopt;
}

}  // namespace

const PlannedStream* main_video(const StreamPlan& plan) {
  const auto it = std::find_if(plan.mapped.begin(), plan.mapped.end(),
                               [](const PlannedStream& s) { return s.role == StreamRole::Video; });
  return it == plan.mapped.end() ? nullptr : &*it;
}

std::vector<std::string> change_messages(const StreamPlan& plan, const std::string& audio_codec,
                                         const std::string& file_name) {
  std::vector<std::string> lines;
  for (const StreamNote& note : plan.notes) lines.push_back(note.before + file_name + note.after);
  if (audio_codec != "copy") return lines;
  for (const PlannedStream& s : plan.mapped) {
    if (s.role != StreamRole::Audio || !s.copy_replacement) continue;
    std::string target = s.copy_replacement->display;
    if (s.copy_replacement->bit_rate > 0) target += " at " + std::to_string(s.copy_replacement->bit_rate / 1000) + " kb/s";
    // PCM into PCM of another byte order or width: no encode in the sense of
    // a codec, and nothing lost.
    const char* verb = s.copy_replacement->encoder.starts_with("pcm_") ? "Converting" : "Encoding";
    const StreamNote note = stream_note(s.source, verb, "to " + target + ": Matroska cannot hold " + s.source.codec);
    lines.push_back(note.before + file_name + note.after);
  }
  return lines;
}

StreamPlan plan_streams(const MediaInfo& media) {
  StreamPlan plan;
  plan.chapters = media.chapters;
  for (const MediaStream& stream : media.streams) {
    PlannedStream planned;
    planned.source = stream;
    if (stream.type == "video" && stream.attached_pic) {
      planned.role = StreamRole::CoverArt;
      name_cover_art(planned, plan.cover_art.size());
      plan.cover_art.push_back(std::move(planned));
      continue;
    }
    if (stream.type == "video") {
      planned.role = StreamRole::Video;
      if (plan.dynamic_hdr.empty()) plan.dynamic_hdr = stream.hdr.dynamic;
      // The alpha of WebM's VP8 and VP9 travels beside each picture, where
      // only libvpx's own decoder reads it, and no H.265 encoder of ffmpeg
      // writes it: the copy is opaque.
      if (stream.alpha && !plan.keep_original) {
        plan.keep_original = "Kept the original: its alpha channel cannot go into the copy";
      }
    } else if (stream.type == "audio" && stream.declares_no_data) {
      // A track a broadcast declares and never fills: mapped, it fails the
      // whole encode ("Could not write header"), and there is nothing to keep.
      plan.left_out.push_back({stream.index, stream.type, stream.codec, "it carries no data", true});
      continue;
    } else if (stream.type == "audio") {
      planned.role = StreamRole::Audio;
      if (!matroska_holds_audio(stream.codec)) planned.copy_replacement = audio_replacement(stream.codec, stream.channels);
    } else if (stream.type == "subtitle" && one_of(kMatroskaSubtitles, stream.codec)) {
      planned.role = StreamRole::Subtitle;
    } else if (stream.type == "subtitle" && one_of(kTextSubtitles, stream.codec)) {
      planned.role = StreamRole::SubtitleToSrt;
      plan.notes.push_back(stream_note(stream, "Converting", "to SubRip: Matroska cannot hold " + stream.codec));
    } else if (stream.type == "subtitle" && one_of(kPictureSubtitles, stream.codec)) {
      planned.role = StreamRole::SubtitleToDvd;
      plan.notes.push_back(stream_note(stream, "Converting", "to VobSub: Matroska cannot hold " + stream.codec));
    } else if (stream.type == "attachment") {
      planned.role = StreamRole::Attachment;
    } else {
      // Data streams and subtitles of a format Matroska cannot hold: ffmpeg
      // would refuse to write them. A timecode track (the time of day of
      // the first frame) and MP4's chapter text (the chapters are kept)
      // hold nothing the copy lacks; anything else (a camera's telemetry,
      // GPS, teletext, a track of unknown kind) is content of its own, which
      // only the original keeps.
      plan.left_out.push_back({stream.index, stream.type.empty() ? "unknown" : stream.type, stream.codec});
      const bool redundant = stream.type == "data" && (stream.codec == "tmcd" || stream.codec == "text");
      if (!redundant && !plan.keep_original) {
        const std::string kind = stream.type.empty() ? "" : stream.type + " ";
        plan.keep_original = "Kept the original: its " + stream.codec + " " + kind + "track cannot go into Matroska";
      }
      continue;
    }
    plan.mapped.push_back(std::move(planned));
  }
  return plan;
}

std::optional<StreamPlan> probe_stream_plan(const std::string& file_path, std::string& error, bool whole_file) {
  // The mastering display of HDR10 and the dynamic metadata of Dolby Vision
  // and HDR10+ often travel only in the frames, which the source probe reads.
  const std::optional<MediaInfo> media = probe_source(file_path, error, whole_file);
  if (!media) return std::nullopt;
  StreamPlan plan = plan_streams(*media);
  const auto video = std::find_if(media->streams.begin(), media->streams.end(),
                                  [](const MediaStream& s) { return s.type == "video"; });
  if (video != media->streams.end()) plan.first_video_duration = video->duration;
  plan.format_duration = media->format_duration;
  plan.probe_window = media->probe_window;
  return plan;
}

StreamCounts expected_counts(const StreamPlan& plan) {
  StreamCounts counts;
  for (const PlannedStream& s : plan.mapped) {
    switch (s.role) {
      case StreamRole::Video: ++counts.video; break;
      case StreamRole::Audio: ++counts.audio; break;
      case StreamRole::Subtitle:
      case StreamRole::SubtitleToSrt:
      case StreamRole::SubtitleToDvd: ++counts.subtitle; break;
      case StreamRole::Attachment:
      case StreamRole::CoverArt: ++counts.attachment; break;
    }
  }
  counts.attachment += static_cast<int>(plan.cover_art.size());
  return counts;
}

StreamCounts counts_of(const MediaInfo& media) {
  StreamCounts counts;
  for (const MediaStream& s : media.streams) {
    if (s.type == "video" && !s.attached_pic) ++counts.video;
    if (s.type == "audio") ++counts.audio;
    if (s.type == "subtitle") ++counts.subtitle;
    if (s.type == "attachment" || (s.type == "video" && s.attached_pic)) ++counts.attachment;
  }
  return counts;
}

void choose_video_handling(StreamPlan& plan, bool move_h265) {
  plan.video_notes.clear();
  for (PlannedStream& s : plan.mapped) {
    if (s.role != StreamRole::Video) continue;
    s.moved = false;
    s.deinterlace = false;
    if (move_h265 && s.source.codec == "hevc") {
      if (const std::optional<std::string> refusal = hevc_move_refusal(s.source)) {
        plan.video_notes.push_back({"Encoding the H.265 video of ", " again: " + *refusal});
      } else {
        s.moved = true;
        plan.video_notes.push_back({"Moving the H.265 video of ", " into Matroska without encoding it again"});
        continue;
      }
    }
    // Captions carried in the pictures' own data: libx265 in ffmpeg 7.1
    // writes them again (a53cc), in 5.1 and 4.2 it cannot.
    if (s.source.closed_captions && !plan.keep_original) {
      plan.keep_original = "Kept the original: its closed captions cannot go into the copy";
    }
    if (is_interlaced_field_order(s.source.field_order)) {
      s.deinterlace = true;
      plan.video_notes.push_back(stream_note(s.source, "Deinterlacing", ""));
      plan.video_notes.back().after = deinterlace_note_end(s.source);
    }
  }
}

bool moves_video(const StreamPlan& plan) {
  return std::any_of(plan.mapped.begin(), plan.mapped.end(),
                     [](const PlannedStream& s) { return s.role == StreamRole::Video && s.moved; });
}

std::optional<std::string> choose_pixel_formats(StreamPlan& plan, const std::string& encoder) {
  for (PlannedStream& s : plan.mapped) {
    if (s.role != StreamRole::Video) continue;
    const std::optional<int> depth = s.source.pix_fmt.empty() ? std::nullopt : pixel_format_depth(s.source.pix_fmt);
    if (s.moved) {
      // Copied as it is: the copy's depth is the source's own.
      s.pix_fmt.clear();
      s.depth = depth.value_or(8);
      continue;
    }
    if (!depth) return "Could not determine the bit depth of the source video";
    // libx265 and the hardware encoders take no alpha: the copy is opaque.
    const std::optional<bool> alpha = pixel_format_has_alpha(s.source.pix_fmt);
    if (!alpha) return "Could not determine the pixel format of the source video";
    if (*alpha && !plan.keep_original) plan.keep_original = "Kept the original: its alpha channel cannot go into the copy";
    s.from_rgb = is_rgb(s.source);
    for (const std::string& value : output_colours(s.source, s.from_rgb).left_out) {
      plan.notes.push_back(stream_note(s.source, "Leaving out the " + value + " of",
                                       "in its output: ffmpeg takes no such value"));
    }
    // Every output is 4:2:0; the encoders refuse a picture of odd size
    // ("Picture width must be an integer multiple of the specified chroma
    // subsampling"). Padded rather than cropped, so no line of the picture is
    // lost.
    s.pad_to_even = s.source.width % 2 != 0 || s.source.height % 2 != 0;
    if (s.pad_to_even) {
      const auto even = [](int n) { return n + n % 2; };
      plan.notes.push_back(stream_note(
          s.source, "Padding",
          "from " + std::to_string(s.source.width) + "x" + std::to_string(s.source.height) + " to " +
              std::to_string(even(s.source.width)) + "x" + std::to_string(even(s.source.height)) +
              " with a line of black: 4:2:0 video needs an even width and height"));
    }
    const bool four_two_zero = !s.from_rgb && is_420_pixel_format(s.source.pix_fmt);
    if (four_two_zero && *depth <= 8) {
      // As before: ffmpeg picks the encoder's format, of 8 bits or more.
      s.pix_fmt.clear();
      s.depth = 8;
      continue;
    }
    const auto formats = encoder_pixel_formats(encoder);
    if (!formats) return "Could not ask ffmpeg which pixel formats " + encoder + " takes";
    if (four_two_zero && std::find(formats->begin(), formats->end(), s.source.pix_fmt) != formats->end()) {
      // The source's own format keeps its depth.
      s.pix_fmt = s.source.pix_fmt;
      s.depth = *depth;
      continue;
    }
    const auto chosen = four_two_zero_format(*formats, *depth, s.source.pix_fmt);
    const std::optional<int> chosen_depth = chosen ? pixel_format_depth(*chosen) : std::nullopt;
    if (!chosen || !chosen_depth) {
      if (*depth <= 8 && formats->empty()) {
        // An encoder ffmpeg lists no formats for: left to ffmpeg, as before.
        s.pix_fmt.clear();
        s.depth = 8;
        continue;
      }
      return encoder + " cannot encode " + std::to_string(*depth) + "-bit video";
    }
    s.pix_fmt = *chosen;
    s.depth = *chosen_depth;
    if (s.from_rgb) {
      plan.notes.push_back(stream_note(s.source, "Converting", "from RGB to YUV (" + s.pix_fmt + ", " +
                                                                   std::string(kRgbToYuvMatrix) + " matrix)"));
    }
  }
  return std::nullopt;
}

std::string left_out_message(const LeftOutStream& stream, const std::string& file_name) {
  return "Leaving out " + stream.type + " stream " + std::to_string(stream.index) + " (" + stream.codec + ") of " +
         file_name + ": " + stream.reason;
}

}  // namespace zephrane
