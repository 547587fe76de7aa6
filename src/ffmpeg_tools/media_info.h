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
  int channels = 0;      // audio: the channel count; 0 when unknown
  int width = 0, height = 0;  // video: the picture size; 0 when unknown
  // Audio that ffprobe describes with no channels or a sample rate of 0 (a
  // track a broadcast declares and never fills): no muxer can write its
  // header. A value ffprobe did not print at all is no such declaration.
  bool declares_no_data = false;
  std::string duration;  // as ffprobe prints it ("2.000000", "N/A"); empty when it printed none
  std::string color_primaries, color_transfer, color_space, color_range;  // empty when unknown
  // Video: how the pictures are stored, as ffprobe names it ("progressive";
  // "tt", "bb", "tb", "bt" for two fields a picture); empty when unknown.
  std::string field_order;
  // Video: pictures a second as ffprobe's average rate gives it ("25/1",
  // "30000/1001"), else its base rate; empty when it gives neither.
  std::string frame_rate;
  // Video: the turn, in degrees, that the container's display matrix asks
  // of a player (a phone held upright: 90 or -90); 0 for none.
  int rotation = 0;
  // Video: the display matrix does more than turn the pictures: it mirrors
  // or flips them (a rotation of 0 or 180 then says nothing of it).
  bool mirrored = false;
  // Video: ffprobe saw closed captions (EIA-608/708) in the pictures' own
  // data (H.264's SEI, MPEG-2's user data), which the encode leaves out.
  bool closed_captions = false;
  std::string filename, mimetype;  // tags of attachments and attached pictures
  // Video: the pictures carry an alpha channel beside them (WebM's VP8 and
  // VP9 with transparency, tagged "alpha_mode" 1), which ffmpeg's decoder
  // of the stream does not read.
  bool alpha = false;
  HdrInfo hdr;                     // from the stream's side data
  // Filled by the full read only (full_read.h), for the proof that a copy is
  // what its original was: the "language" and "title" tags (empty when
  // none), the sample aspect ratio as ffprobe prints it ("4:3"; empty, "0:1"
  // or "N/A" when unknown), the audio's sample rate (0 when unknown) and
  // channel layout ("5.1(side)"; empty when unknown).
  std::string language, title;
  std::string sample_aspect_ratio;
  int sample_rate = 0;
  std::string channel_layout;
  // Set by the source probe when it read a frame of the stream (its side data
  // is then merged into `hdr`).
  bool frame_read = false;
};

// One chapter as the full read lists it: its start and end in seconds, its
// "title" tag (empty when none) and the length of one tick of its clock in
// seconds (0 when unknown).
struct ChapterMark {
  std::optional<double> start, end;
  std::string title;
  double tick = 0.0;
};

struct MediaInfo {
  std::vector<MediaStream> streams;  // in file order
  int chapters = 0;
  // Filled by the full read only: each chapter, in order, and the
  // container's "title" and "encoder" tags (empty when none; the muxer
  // writes its own name into the latter, "Lavf59.27.100").
  std::vector<ChapterMark> chapter_marks;
  std::string title;
  std::string encoder;
  std::string format_duration;  // the container's duration as ffprobe prints it; empty when none
  // The options before the input that made ffprobe describe every stream
  // (a longer look into the file than its default); empty when none were
  // needed. The encode of the file needs the same.
  std::vector<std::string> probe_window;
};

// The options that let ffmpeg and ffprobe look through the whole file before
// they describe its streams: a broadcast's track whose first packet comes
// after the few seconds they look at by default (audio that starts at 9 s,
// a PID that changes at 6 s) is otherwise described as empty or not at all.
// They stop looking once every stream is described.
std::vector<std::string> whole_file_probe_window();

// The arguments of the streams-and-chapters probe.
std::vector<std::string> media_probe_args(const std::string& file_path);
// The arguments of the probe of the first frame of stream `index` and its side data.
std::vector<std::string> first_frame_probe_args(const std::string& file_path, int index);

// The arguments of the source probe: in one run, every stream, the chapters,
// the container's duration and the side data of the frames of the first few
// packets, which carry the HDR metadata of most sources.
std::vector<std::string> source_probe_args(const std::string& file_path,
                                           const std::vector<std::string>& window = {});

// Reads the JSON of the streams-and-chapters probe; nullopt when it is not that.
// Pure, any thread.
std::optional<MediaInfo> parse_media_json(std::string_view json);
// Reads the JSON of the first-frame probe: the HDR metadata of the frame, empty
// when it has none or there is no frame; nullopt when the text is no such JSON.
std::optional<HdrInfo> parse_first_frame_json(std::string_view json);

// Reads the JSON of the source probe: the streams and chapters as
// parse_media_json, the container's duration, and for each stream the side
// data of its first frame merged into its `hdr` (`frame_read` set). nullopt
// when the text is no such JSON. Pure, any thread.
std::optional<MediaInfo> parse_source_json(std::string_view json);

// Describes a source before its encode: the source probe, once more over
// the whole file where it found an audio stream it could not describe (or
// at once where `whole_file`), then, only for a video stream whose first
// frame lay beyond the packets it read (a second video track that starts
// late), the first-frame probe of that stream. On failure returns nullopt
// and sets `error` to ffprobe's complaint. Worker thread.
std::optional<MediaInfo> probe_source(const std::string& file_path, std::string& error, bool whole_file = false);

// Runs the streams-and-chapters probe. On failure returns nullopt and sets
// `error` to what went wrong. Worker thread (any thread is safe).
std::optional<MediaInfo> probe_media(const std::string& file_path, std::string& error);
// Runs the first-frame probe on stream `index`. On failure returns nullopt and
// sets `error`. Worker thread.
std::optional<HdrInfo> probe_first_frame(const std::string& file_path, int index, std::string& error);

}  // namespace zephrane
