// The proof, before a source is deleted, that its converted copy holds what
// the stream plan promised.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ffmpeg_tools/stream_plan.h"
#include "process/process.h"

namespace zephrane {

// Proves the temporary output of `plan` by reading it whole: one ffprobe
// run lists its streams, chapters, stated duration and every packet of every
// stream; it must hold as many video, audio, subtitle and attachment streams
// as planned, HEVC video of at least the planned bit depth, the chapters, a
// duration, and a whole Matroska segment with its index (the cues, read from
// the file itself); each of its video and audio streams must reach, within two of
// its packets, as far as the same stream of `source` (read the same way);
// and every frame of the streams this program encoded (the video, and the
// audio when `audio_encoded`) must decode. Returns the error that keeps the
// source ("Output lacks 1 of 2 audio streams", "Output audio stream 2 ends at
// 00:01:54 of 00:02:00", "Output cannot be decoded: ..."), nullopt when the
// output passes. Runs ffprobe twice (output, source) and ffmpeg once (or not
// at all, see `decoded`), telling `on_start` of each child so that Stop can
// end it; worker thread.
//
// `decoded`, when set, is the decode made while the output was written
// (following_decode.h): where it decoded every frame of exactly the streams
// to decode, the finished file is not decoded again.
struct EarlyDecode {
  std::vector<int> indexes;  // the output's streams it decoded
  bool clean = false;        // every frame of the whole file decoded
};
std::optional<std::string> check_output(const StreamPlan& plan, const std::string& temp_output,
                                        const std::string& source, bool audio_encoded,
                                        const ChildStarted& on_start = {},
                                        const std::optional<EarlyDecode>& decoded = std::nullopt);

// The output streams whose every frame the check decodes: the plan's video
// streams, and its audio streams when `audio_encoded` or where "copy" could
// not keep them, by their index in the output as it is read back (the
// plan's order, tracks before attached files). Pure.
std::vector<int> streams_to_decode(const StreamPlan& plan, bool audio_encoded);

}  // namespace zephrane
