// The proof, before a source is deleted, that its converted copy holds what
// the stream plan promised.
#pragma once

#include <optional>
#include <string>

#include "ffmpeg_tools/stream_plan.h"

namespace zephrane {

// Checks the temporary output of `plan`: as many video, audio, subtitle and
// attachment streams as planned, HEVC video of at least the planned bit
// depth, the chapters, and a length, measured from the output's video packets
// rather than its container header, no more than max(1 s, 0.5 %) short of
// `source_duration`. Returns the error that keeps the source ("Output lacks 1
// of 2 audio streams", "Output shorter than source (00:00:02 of 00:00:20)"),
// nullopt when the output passes. Runs ffprobe; worker thread.
std::optional<std::string> check_output(const StreamPlan& plan, const std::string& temp_output,
                                        double source_duration);

}  // namespace zephrane
