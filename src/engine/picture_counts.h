// The proof's count of the pictures of the video streams that are not a
// plain encode: a moved H.265 stream and a deinterlaced one.
#pragma once

#include <optional>
#include <string>

#include "ffmpeg_tools/deinterlace.h"
#include "ffmpeg_tools/full_read.h"
#include "ffmpeg_tools/stream_plan.h"

namespace zephrane {

// Checks, for each video stream of `plan` in the copy read as `output`:
// a moved one holds as many packets as `source` has from the stream's first
// key packet on (its packets copied one for one); a deinterlaced one holds
// as many as the deinterlacer gave by the encode's own counts
// (frames_expected_from_filter), where `filter_counts` is the encode's
// statistics. Returns why the copy falls short ("Output video stream 0 holds
// 25 packets, 50 expected"), nullopt when it does not. Pure.
std::optional<std::string> check_video_packets(const StreamPlan& plan, const FullReading& output,
                                               const FullReading& source,
                                               const std::optional<FilterCounts>& filter_counts);

}  // namespace zephrane
