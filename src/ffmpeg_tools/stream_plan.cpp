#include "ffmpeg_tools/stream_plan.h"

#include <algorithm>
#include <array>
#include <string_view>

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

}  // namespace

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
    } else if (stream.type == "audio") {
      planned.role = StreamRole::Audio;
    } else if (stream.type == "subtitle" && one_of(kMatroskaSubtitles, stream.codec)) {
      planned.role = StreamRole::Subtitle;
    } else if (stream.type == "subtitle" && one_of(kTextSubtitles, stream.codec)) {
      planned.role = StreamRole::SubtitleToSrt;
    } else if (stream.type == "attachment") {
      planned.role = StreamRole::Attachment;
    } else {
      // Data streams (timecode, the chapter text track of MP4) and subtitles
      // of a format Matroska cannot hold: nothing a viewer would miss, and
      // ffmpeg would refuse to write them.
      plan.left_out.push_back({stream.index, stream.type.empty() ? "unknown" : stream.type, stream.codec});
      continue;
    }
    plan.mapped.push_back(std::move(planned));
  }
  return plan;
}

std::optional<StreamPlan> probe_stream_plan(const std::string& file_path, std::string& error) {
  std::optional<MediaInfo> media = probe_media(file_path, error);
  if (!media) return std::nullopt;
  for (MediaStream& stream : media->streams) {
    if (stream.type != "video" || stream.attached_pic) continue;
    // The mastering display of HDR10 and the dynamic metadata of Dolby Vision
    // and HDR10+ often travel only in the frames.
    const std::optional<HdrInfo> frame = probe_first_frame(file_path, stream.index, error);
    if (!frame) return std::nullopt;
    HdrInfo hdr = *frame;
    hdr.merge(stream.hdr);
    stream.hdr = hdr;
  }
  return plan_streams(*media);
}

StreamCounts expected_counts(const StreamPlan& plan) {
  StreamCounts counts;
  for (const PlannedStream& s : plan.mapped) {
    switch (s.role) {
      case StreamRole::Video: ++counts.video; break;
      case StreamRole::Audio: ++counts.audio; break;
      case StreamRole::Subtitle:
      case StreamRole::SubtitleToSrt: ++counts.subtitle; break;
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

std::optional<std::string> choose_pixel_formats(StreamPlan& plan, const std::string& encoder) {
  for (PlannedStream& s : plan.mapped) {
    if (s.role != StreamRole::Video) continue;
    const std::optional<int> depth = s.source.pix_fmt.empty() ? std::nullopt : pixel_format_depth(s.source.pix_fmt);
    if (!depth) return "Could not determine the bit depth of the source video";
    if (*depth <= 8) {
      // As before: ffmpeg picks the encoder's format, of 8 bits or more.
      s.pix_fmt.clear();
      s.depth = 8;
      continue;
    }
    const auto formats = encoder_pixel_formats(encoder);
    if (!formats) return "Could not ask ffmpeg which pixel formats " + encoder + " takes";
    if (std::find(formats->begin(), formats->end(), s.source.pix_fmt) != formats->end()) {
      // The source's own format keeps its depth and its chroma layout.
      s.pix_fmt = s.source.pix_fmt;
      s.depth = *depth;
      continue;
    }
    const auto ten_bit = ten_bit_pixel_format(encoder);
    const std::optional<int> ten_bit_depth = ten_bit ? pixel_format_depth(*ten_bit) : std::nullopt;
    if (!ten_bit || !ten_bit_depth) return encoder + " cannot encode " + std::to_string(*depth) + "-bit video";
    s.pix_fmt = *ten_bit;
    s.depth = *ten_bit_depth;
  }
  return std::nullopt;
}

std::string left_out_message(const LeftOutStream& stream, const std::string& file_name) {
  return "Leaving out " + stream.type + " stream " + std::to_string(stream.index) + " (" + stream.codec + ") of " +
         file_name + ": Matroska cannot hold it";
}

}  // namespace zephrane
