// The ffmpeg command for one encode, and the rules by which each line of its
// output is counted, logged, kept as an error line or turned into progress.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg_tools/run_counts.h"
#include "ffmpeg_tools/deinterlace.h"
#include "ffmpeg_tools/stream_forms.h"
#include "ffmpeg_tools/stream_plan.h"
#include "model/log.h"
#include "model/progress.h"

namespace zephrane {

// "ffmpeg -y -v verbose -i {source}" (at the verbose level ffmpeg ends with
// its account of what it read, decoded, encoded and muxed: run_counts.h), then for each stream of `plan` its "-map 0:{index}",
// its codec and options under its output stream number ("-c:0 {encoder}" with
// the encoder's own options (encoder_quality_args), the chosen pixel format,
// the colour tags and, for libx265, the HDR10 metadata; "-c:1 {audio_codec}",
// "-c:2 copy", "-c:3 srt") and its "-disposition:{n}"; the cover art as
// "-attach" files; the source's metadata and chapters; the muxing queue; the
// progress options and the temporary output. A stream `plan` moves is copied
// ("-c:0 copy"); one it deinterlaces gets deinterlace_filters() first in its
// chain, and the command then runs at the verbose level and ends with the
// output that counts the frames marked interlaced (interlaced_count_output).
std::vector<std::string> build_encode_command(const std::string& encoder, const std::string& source,
                                              const std::string& temp_output, const std::string& preset,
                                              int cq, const std::string& audio_codec, const StreamPlan& plan);

// Whether the encode copies `stream` as it is (packets in, the same packets
// out) rather than decoding it; `audio_codec` as for build_encode_command.
bool is_copied(const PlannedStream& stream, const std::string& audio_codec);

// How many frames the video filters of `stream` hand to the encoder for
// `decoded` frames in. The filters the encode puts in (the scale to YUV, the
// padding, the colour tags) each pass every frame on as it is. Pure.
std::int64_t frames_after_filters(const PlannedStream& stream, std::int64_t decoded);

// The arguments joined by single blanks, unquoted, for the "Command: " log line.
// One per encoder run, made fresh when the run starts.
struct EncodeOutputState {
  double duration = 0.0;  // seconds, > 0
  std::chrono::steady_clock::time_point start;
  std::string file_name;  // for the progress messages

  int line_count = 0;
  std::deque<std::string> error_lines;  // never more than 10
  int last_progress = 0;
  // ffmpeg's last complaint ("Error setting option colorspace to value gbr."),
  // without the "[libx265 @ 0x...]" of the part that made it; empty when it
  // made none. A line that only says the run failed ("Conversion failed!",
  // "Cannot open libx265 encoder.") never replaces a more telling one.
  std::string last_complaint;
  // How much last_complaint tells: 0 that the run failed, 1 that an encoder
  // would not open, 2 a cause. A later complaint replaces it only when it
  // tells as much or more.
  int complaint_rank = -1;
  // ffmpeg's account of the run, read from its last lines.
  RunCountsReader counts;
  // The closing statistics of an encode that deinterlaces (deinterlace.h).
  FilterCounts filter_counts;
  // The form of each stream's frames, and each change of it (stream_forms.h).
  StreamFormReader forms;
};

// Applies the line rules to one output line. May log, change `state` and
// append a file_progress message to `queue`. `now` is the wall clock for the
// estimate of the time left.
void read_encode_line(EncodeOutputState& state, std::string_view line, const LogFn& log,
                      ProgressQueue& queue,
                      std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// The complaint in one line of ffmpeg's output: the line without its "[name @
// 0x...]" prefixes, when it says that something went wrong (an error, a
// failure, something invalid, unknown, unsupported or denied, a full disk),
// or the text of a library's own "x265 [error]: ..." line; nullopt for the
// progress lines and what ffmpeg says along the way. Pure.
std::optional<std::string> complaint_in(std::string_view line);

// The last complaint (complaint_in) among the lines of `output`, by the rule
// of EncodeOutputState::last_complaint; empty when there is none. Pure.
std::string last_complaint_of(std::string_view output);

// The last three error lines joined by "; ".
std::string encode_error_summary(const EncodeOutputState& state);

// Whether an output line of the encode says that the output could not be
// written whole, or the source not read whole ("Error writing trailer of
// x.mkv: No space left on device", "Error closing file", "I/O error", a
// network share's "Connection timed out", "Stale file handle", "Transport
// endpoint is not connected", in any letter case): ffmpeg 5.1 may still
// end with status 0 after such a line. The lines in which ffmpeg describes
// its input and output (the file names, the metadata) never count. Pure.
bool is_write_failure_line(std::string_view line);

}  // namespace zephrane
