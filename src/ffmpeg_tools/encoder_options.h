// The video encoder's own options for one encoder name: how the preset and
// the CQ value reach it.
#pragma once

#include <string>
#include <vector>

namespace zephrane {

// The arguments that follow "-c:v {encoder}" on the encode command line, in
// the terms each encoder understands (valid from ffmpeg 5.1 on):
// - libx265:    -preset P -crf N
// - hevc_nvenc: -preset p3..p7 -rc vbr -cq N -b:v 0 -rc-lookahead 20
//               -spatial-aq 1   (fast, medium, slow, slower, veryslow to
//               NVENC's p3, p4, p5, p6, p7)
// - hevc_qsv:   -preset P -global_quality N   (QSV has the same preset names)
// - hevc_amf:   -quality Q -rc cqp -qp_i N -qp_p N   (fast to speed, medium
//               to balanced, slow and slower ones to quality)
// A preset that is not one of the list's five goes to every encoder as it is.
// Any other encoder text gets "-preset P -rc vbr_hq -cq N", as a settings
// file written for it expects. Never throws beyond allocation. Any thread.
std::vector<std::string> encoder_quality_args(const std::string& encoder, const std::string& preset, int cq);

}  // namespace zephrane
