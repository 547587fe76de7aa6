// The video encoder's own options for one encoder name: how the preset and
// the CQ value reach it.
#pragma once

#include <string>
#include <vector>

namespace zephrane {

// The arguments that follow "-c:v {encoder}" on the encode command line.
// libx265 gets "-preset P -crf N"; every other encoder text gets
// "-preset P -rc vbr_hq -cq N". Never throws beyond allocation. Any thread.
std::vector<std::string> encoder_quality_args(const std::string& encoder, const std::string& preset, int cq);

}  // namespace zephrane
