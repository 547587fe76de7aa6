// What becomes of each stream of a source in its Matroska output: which
// streams are encoded, copied, converted or attached, which are left out and
// why, and what the output must hold to prove that nothing else was lost.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ffmpeg_tools/matroska_codecs.h"
#include "ffmpeg_tools/media_info.h"

namespace zephrane {

enum class StreamRole {
  Video,          // encoded with the chosen encoder
  Audio,          // the chosen audio codec (copy by default)
  Subtitle,       // copied: a format Matroska holds
  SubtitleToSrt,  // a text format Matroska cannot hold, converted to SubRip
  SubtitleToDvd,  // a picture format Matroska cannot hold (DivX's XSUB), converted to VobSub
  Attachment,     // copied (fonts and other attached files)
  CoverArt,       // an attached picture, attached to the output as a file
};

struct PlannedStream {
  MediaStream source;
  StreamRole role = StreamRole::Video;
  // Video only, set by choose_pixel_formats: the pixel format asked of the
  // encoder (empty: as ffmpeg picks, for sources of 8 bits) and the bit depth
  // the output must have.
  std::string pix_fmt;
  int depth = 8;
  // Video only, set by choose_pixel_formats: an RGB source, turned into YUV
  // by the encode (the output's matrix and range are then those of the
  // conversion, colour_tags.h).
  bool from_rgb = false;
  // Video only, set by choose_pixel_formats: the picture has an odd width or
  // height, which 4:2:0 cannot hold (its colour comes in 2x2 blocks); the
  // encode pads it by one line of black to the next even size.
  bool pad_to_even = false;
  // Video only, set by choose_video_handling: H.265 whose packets are copied
  // into the output as they are (hevc_move.h), not encoded.
  bool moved = false;
  // Video only, set by choose_video_handling: a stream of interlaced
  // pictures, made progressive at the field rate (deinterlace.h).
  bool deinterlace = false;
  // Audio only: what replaces "copy" for a codec Matroska cannot hold.
  std::optional<AudioReplacement> copy_replacement;
  // Cover art only: the picture written out of the source, attached by the
  // encode, and the name and type it gets as an attachment.
  std::string picture_file;
  std::string attachment_name;
  std::string attachment_mimetype;
};

struct LeftOutStream {
  int index = 0;
  std::string type;   // "data", "subtitle", ...
  std::string codec;
  std::string reason = "Matroska cannot hold it";  // the end of its log line
  // An audio track that ffprobe found no channels or no sample rate for:
  // declared, and as far as the probe saw, empty.
  bool no_data = false;
};

// A change the plan makes to a stream of the source, for the log: the line is
// `before` + the file's name + `after`.
struct StreamNote {
  std::string before;
  std::string after;
};

struct StreamPlan {
  // The streams taken from the source, in its order; in the output they come
  // in this order, followed by the cover art.
  std::vector<PlannedStream> mapped;
  std::vector<PlannedStream> cover_art;
  std::vector<LeftOutStream> left_out;
  int chapters = 0;
  // "Dolby Vision" or "HDR10+" when a video stream carries dynamic HDR
  // metadata that the encode would lose; empty otherwise.
  std::string dynamic_hdr;
  // Changes to streams that every encode makes (subtitles converted, colour
  // values left out); the audio that "copy" cannot keep is told by
  // change_messages.
  std::vector<StreamNote> notes;
  // What becomes of each video stream where it is not a plain encode (moved,
  // encoded though it is H.265, deinterlaced); set by choose_video_handling
  // and told by the dry run too.
  std::vector<StreamNote> video_notes;
  // As the source probe printed them: the duration of the first video stream
  // (attached pictures included, as the duration probe's "v:0") and of the
  // container; empty when it printed none.
  std::string first_video_duration;
  std::string format_duration;
  // The options before the input with which ffprobe described every stream
  // (MediaInfo::probe_window); the encode takes them too.
  std::vector<std::string> probe_window;
  // Set where a stream left out has content of its own (telemetry, GPS, a
  // data track of unknown kind), or video has an alpha channel or closed
  // captions the encode drops: the copy is made and the original stays, with this note ("Kept
  // the original: its gpmd data track cannot go into Matroska").
  std::optional<std::string> keep_original;
};

// How many streams of each kind the output must hold. Cover art and attached
// files both count as attachments: Matroska keeps both as attached files.
struct StreamCounts {
  int video = 0;
  int audio = 0;
  int subtitle = 0;
  int attachment = 0;
  bool operator==(const StreamCounts&) const = default;
};

// The plan for a source as ffprobe described it (`media`, with each video
// stream's first-frame HDR metadata merged into its `hdr`). Pure, any thread.
StreamPlan plan_streams(const MediaInfo& media);

// Describes the source (probe_source; over the whole file where
// `whole_file`), reads the first frame of each video stream for its HDR
// metadata and plans its streams. On failure returns nullopt and sets
// `error`. Worker thread.
std::optional<StreamPlan> probe_stream_plan(const std::string& file_path, std::string& error, bool whole_file = false);

// The counts the output of `plan` must have.
StreamCounts expected_counts(const StreamPlan& plan);

// The counts in a description of an output file: video streams that are not
// attached pictures, audio, subtitles, and attachments with attached pictures.
StreamCounts counts_of(const MediaInfo& media);

// For each video stream of `plan`, the pixel format to ask of `encoder`, the
// bit depth its output must keep and whether it is turned from RGB into YUV.
// The output is 4:2:0, what every player decodes: a 4:2:0 YUV source of 8
// bits is left to ffmpeg as before; one of more bits keeps its own format
// where the encoder takes it; any other (4:2:2, 4:4:4, RGB, grey) gets the
// encoder's 4:2:0 format of the source's depth, 12 or 10 bits (the deepest the
// encoder takes, at least 10) for a source of more than 8. Adds a note for
// each colour value of the source that ffmpeg would not take (it is left out).
// Returns the error that fails the file: an encoder with no format of that
// depth, or a depth that cannot be found out. Asks ffmpeg (pixel_formats.h).
// Worker thread.
std::optional<std::string> choose_pixel_formats(StreamPlan& plan, const std::string& encoder);

// Decides for each video stream of `plan` whether it is moved (H.265 when
// `move_h265`, and hevc_move_refusal finds nothing against it; else the
// refusal becomes a note) or deinterlaced (encoded, and its field order
// says interlaced), with a note for each. Pure.
void choose_video_handling(StreamPlan& plan, bool move_h265);

// Whether any video stream of `plan` is moved. Pure.
bool moves_video(const StreamPlan& plan);


// The first video stream that is a picture sequence, not an attached picture;
// nullptr when the source has none (audio with a cover, for one). Pure.
const PlannedStream* main_video(const StreamPlan& plan);

// The log lines for what the encode of `file_name` with `audio_codec` changes
// in its streams: the plan's notes, and each audio stream that "copy" cannot
// keep as it is. Pure.
std::vector<std::string> change_messages(const StreamPlan& plan, const std::string& audio_codec,
                                         const std::string& file_name);

// The log line for a stream left out of the output of `file_name`.
std::string left_out_message(const LeftOutStream& stream, const std::string& file_name);

}  // namespace zephrane
