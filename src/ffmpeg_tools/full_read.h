// The two reads of a whole file that prove a converted copy before its
// original goes: one ffprobe run that lists the streams, the chapters, the
// container's duration and every packet of every stream, and one ffmpeg run
// that decodes every frame of chosen streams to nothing.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg_tools/media_info.h"
#include "process/process.h"

namespace zephrane {

// Where one stream's packets reach, as read.
struct PacketSpan {
  double start = 0.0;          // the earliest pts (else dts), in seconds
  double end = 0.0;            // the latest pts (else dts) + duration, in seconds
  double last_duration = 0.0;  // the duration of the packet that ends there; 0 when unknown
};

struct FullReading {
  // The streams (index, type, codec, picture format, attached picture) and
  // the number of chapters; the rest of MediaStream stays empty.
  MediaInfo media;
  // The duration the container states; nullopt when it states none, as a
  // Matroska file whose end was never written.
  std::optional<double> container_duration;
  // By stream index; a stream without a single timed packet is missing.
  std::map<int, PacketSpan> spans;
  // The earliest packet time of the audio and video streams: where ffmpeg's
  // timeline of the file begins. nullopt when they have no timed packet.
  std::optional<double> start;

  // How far stream `index` reaches from the file's start; nullopt when
  // either is unknown.
  std::optional<double> length_of(int index) const;
};

// The arguments of the ffprobe run that reads every packet of `file_path`.
std::vector<std::string> full_read_probe_args(const std::string& file_path);

// Reads the output of that run one line at a time ("packet|stream_index=1|
// pts_time=1.2|dts_time=1.2|duration_time=0.02", "stream|index=0|codec_name=
// hevc|codec_type=video|pix_fmt=yuv420p|disposition:attached_pic=0",
// "chapter|id=0", "format|duration=12.0"). Pure, any thread.
class FullReadParser {
 public:
  void line(std::string_view text);
  // What the lines so far tell; nullopt when no stream line came.
  std::optional<FullReading> result() const;

 private:
  FullReading reading_;
  std::map<int, std::string> types_;
  bool streams_ = false;
};

// Runs the ffprobe read of every packet of `file_path`. A file cut short
// makes ffprobe complain and still list what it found; what it listed is the
// measure, whatever its exit status. On failure (ffprobe cannot start, or
// lists no stream) returns nullopt and sets `error`. `on_start` is told of
// the ffprobe child. Worker thread.
std::optional<FullReading> probe_full_read(const std::string& file_path, std::string& error,
                                           const ChildStarted& on_start = {});

// The options, before its input, that make the decode which proves a copy
// as cheap as a proof allows: only work no error depends on is left out.
std::vector<std::string> proof_decode_options();

// The arguments of the ffmpeg run that decodes every frame of the streams
// `indexes` of `file_path` and throws the pictures and sound away, stopping
// at the first error ("-xerror").
std::vector<std::string> decode_check_args(const std::string& file_path, const std::vector<int>& indexes);

// Why a decode that ended with `exit_code` failed: the last line of its
// standard error `err`, or its exit status when it said nothing.
std::string decode_failure(int exit_code, std::string_view err);

// Runs that decode. nullopt when every frame decoded; else ffmpeg's last
// complaint ("Error while decoding stream #0:0: Invalid data found when
// processing input"), or its exit status when it said nothing. `on_start` is
// told of the ffmpeg child. Worker thread.
std::optional<std::string> decode_check(const std::string& file_path, const std::vector<int>& indexes,
                                        const ChildStarted& on_start = {});

}  // namespace zephrane
