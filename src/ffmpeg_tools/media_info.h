// What ffprobe tells about a whole file: every stream with its codec, flags,
// picture format and colour tags, the side data that carries HDR metadata, the
// chapters.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephrane {

// HDR metadata found in side data (of a stream, or of its first frame).
struct HdrInfo {
  // Mastering display in libx265's form "G(x,y)B(x,y)R(x,y)WP(x,y)L(max,min)"
  // (chromaticities in 0.00002, luminance in 0.0001 cd/m2); empty when none.
  std::string master_display;
  // Content light level as "MaxCLL,MaxFALL"; empty when none.
  std::string content_light;
  // Dynamic metadata that a re-encode would lose: "Dolby Vision", "HDR10+",
  // or empty.
  std::string dynamic;

  // Fills what this one lacks from `other`.
  void merge(const HdrInfo& other);
};

struct MediaStream {
  int index = 0;
  std::string type;   // ffprobe's codec_type: video, audio, subtitle, attachment, data, ...
  std::string codec;  // codec_name; the codec tag ("tmcd") when ffprobe names no codec
  bool attached_pic = false;
  std::vector<std::string> dispositions;  // the flags that are set, ffprobe's names
  std::string pix_fmt;
  std::string color_primaries, color_transfer, color_space, color_range;  // empty when unknown
  std::string filename, mimetype;  // tags of attachments and attached pictures
  HdrInfo hdr;                     // from the stream's side data
};

struct MediaInfo {
  std::vector<MediaStream> streams;  // in file order
  int chapters = 0;
};

// The arguments of the streams-and-chapters probe.
std::vector<std::string> media_probe_args(const std::string& file_path);
// The arguments of the probe of the first frame of stream `index` and its side data.
std::vector<std::string> first_frame_probe_args(const std::string& file_path, int index);

// Reads the JSON of the streams-and-chapters probe; nullopt when it is not that.
// Pure, any thread.
std::optional<MediaInfo> parse_media_json(std::string_view json);
// Reads the JSON of the first-frame probe: the HDR metadata of the frame, empty
// when it has none or there is no frame; nullopt when the text is no such JSON.
std::optional<HdrInfo> parse_first_frame_json(std::string_view json);

// Runs the streams-and-chapters probe. On failure returns nullopt and sets
// `error` to what went wrong. Worker thread (any thread is safe).
std::optional<MediaInfo> probe_media(const std::string& file_path, std::string& error);
// Runs the first-frame probe on stream `index`. On failure returns nullopt and
// sets `error`. Worker thread.
std::optional<HdrInfo> probe_first_frame(const std::string& file_path, int index, std::string& error);

}  // namespace zephrane
