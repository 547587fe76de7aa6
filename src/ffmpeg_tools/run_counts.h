// ffmpeg's own account of a run, which it prints at its end at the verbose
// level in every version from 4.2 to 7.1: for each stream of its first input
// the packets it read and the frames (and samples) it decoded, for each
// stream of its first output the frames (and samples) it encoded and the
// packets it handed to the muxer; and, on its progress output, the frames it
// duplicated or dropped to keep the output's frame rate.
//
//   Input stream #0:1 (audio): 131 packets read (26296 bytes); 130 frames decoded (133120 samples);
//   Output stream #0:1 (audio): 130 frames encoded (133120 samples); 131 packets muxed (26469 bytes);
//
// ffmpeg 7 puts "[in#0/mov,mp4 @ 0x55...] " before each of these lines and
// adds "0 decode errors" (before the samples); "-v level+verbose" puts
// "[verbose] " before them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

namespace zephrane {

struct InputStreamCount {
  std::int64_t packets = 0;                     // packets read
  std::optional<std::int64_t> frames;           // frames decoded; none for a stream only copied
  std::optional<std::int64_t> samples;          // samples decoded (audio)
  std::optional<std::int64_t> decode_errors;    // ffmpeg 7 only
};

struct OutputStreamCount {
  std::optional<std::int64_t> frames;   // frames encoded; none for a stream copied
  std::optional<std::int64_t> samples;  // samples encoded (audio)
  std::int64_t packets = 0;             // packets handed to the muxer
};

struct RunCounts {
  // By stream index, of input file #0 and output file #0; a stream ffmpeg
  // did not list is missing (ffmpeg 7 lists no attachment of its input).
  std::map<int, InputStreamCount> inputs;
  std::map<int, OutputStreamCount> outputs;
  // Whether the "Total: ... demuxed" and "... muxed" lines came: the account
  // of that side is whole.
  bool inputs_whole = false;
  bool outputs_whole = false;
  // The last "dup_frames=" and "drop_frames=" of the progress output: the
  // frames of video ffmpeg doubled or left out (of every video stream
  // together).
  std::int64_t duplicated = 0;
  std::int64_t dropped = 0;
};

// Reads the account out of ffmpeg's output, one line at a time, whatever
// else the lines say. Pure, any thread.
class RunCountsReader {
 public:
  void line(std::string_view text);
  const RunCounts& counts() const { return counts_; }

 private:
  RunCounts counts_;
};

// The account in the whole output `text`. Pure.
RunCounts run_counts_of(std::string_view text);

// The line without ffmpeg's "[ctx @ 0x55d0c8a1e800] " prefixes and its level
// tag ("[error] ") where ffmpeg writes them: at the start, and after the
// prefixes. `level` gets the tag's word ("error"), empty when the line has
// none there; a "[error]" further on is the text's own (a title). Pure.
std::string_view without_prefix_and_level(std::string_view line, std::string_view& level);

}  // namespace zephrane
