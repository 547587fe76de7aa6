// Interlaced video, two fields a picture (camcorders, broadcasts, DV), made
// progressive at the field rate while it is encoded, and the count of the
// frames that the deinterlacer turns into two, learnt from the same encode.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg_tools/media_info.h"

namespace zephrane {

struct StreamPlan;

// The source indexes of the streams `plan` deinterlaces, in its order. Pure.
std::vector<int> deinterlaced_streams(const StreamPlan& plan);


// Whether ffprobe's field order names a stream of two fields a picture
// ("tt", "bb", "tb", "bt"); progressive and unknown streams are not. Pure.
bool is_interlaced_field_order(std::string_view field_order);

// The filters, in their order, that make a video's interlaced frames
// progressive at the field rate and leave its progressive frames as they are
// (bwdif), then mark every frame progressive, so that the encoder and
// Matroska's field order say so whatever the first frame was.
std::vector<std::string> deinterlace_filters();

// The log line's end for the deinterlacing of `stream`: ": 25 interlaced
// frames a second become 50 progressive ones" ("29.97" and "59.94" for NTSC
// rates; without the rates where ffprobe gave none). Pure.
std::string deinterlace_note_end(const MediaStream& stream);

// The second output of an encode that deinterlaces the source streams
// `indexes`: each of them, only its frames marked interlaced (the flag the
// deinterlacer reads), thrown away by the null muxer, whose count ffmpeg
// prints at the end at the verbose level ("Output stream #1:0 (video): 25
// frames encoded"). The decode is the encode's own: ffmpeg decodes a stream
// once for all the outputs that take it. Empty for no streams. Pure.
std::vector<std::string> interlaced_count_output(const std::vector<int>& indexes);

// What the encode's closing statistics tell of its deinterlaced streams.
struct FilterCounts {
  std::map<int, std::int64_t> decoded;     // frames decoded, by source stream index
  std::map<int, std::int64_t> interlaced;  // frames marked interlaced, by place in interlaced_count_output
};

// Reads one line of the encode's output into `counts`: "Input stream #0:3
// (video): 25 packets read (5877 bytes); 25 frames decoded;" and, of the
// counting output (file #1), "Output stream #1:0 (video): 25 frames
// encoded;" as ffmpeg 4.2, 5.1 and 7.1 print them (7.1 puts "[out#1/null @
// 0x...]" before them). Other lines change nothing. Pure.
void read_filter_count_line(FilterCounts& counts, std::string_view line);

// How many frames the deinterlacer gives for a stream of which the encode
// decoded `decoded` frames, `interlaced` of them marked interlaced: two for
// each interlaced frame, one for each other. Measured with ffmpeg 4.2, 5.1
// and 7.1 on interlaced H.264 (MBAFF) and MPEG-2, on progressive H.264 that
// a stray tag calls interlaced, and on mixed streams whose first or last
// frames are progressive: bwdif sends both fields of the first and of the
// last frame too, so the count holds at both ends (25 interlaced frames
// gave 50; 15 interlaced then 15 progressive gave 45, as did the reverse;
// 15 between two runs of 15 progressive gave 60, where ffmpeg 4.2's decoder
// marked one frame fewer interlaced after the change of stream and bwdif
// gave 59, the same sum). Not measured: interlaced frames beside
// progressive ones that repeat a field (soft telecine), which bwdif may pass
// whole; should such a stream give fewer frames than this, its copy is
// refused and the original kept. Pure.
std::int64_t frames_out_of_deinterlacer(std::int64_t decoded, std::int64_t interlaced);

// The frames the deinterlacer gave for the `place`th deinterlaced stream,
// source stream `index`, by frames_out_of_deinterlacer; nullopt when the
// encode did not print both counts (it ended early). Pure.
std::optional<std::int64_t> frames_expected_from_filter(const FilterCounts& counts, int index, std::size_t place);

}  // namespace zephrane
