#include "ffmpeg_tools/encoder_options.h"

namespace zephrane {

std::vector<std::string> encoder_quality_args(const std::string& encoder, const std::string& preset, int cq) {
  const std::string cq_text = std::to_string(cq);
  if (encoder == "libx265") return {"-preset", preset, "-crf", cq_text};
  // The three hardware encoders take the same rate control options, and so
  // does any other encoder name a settings file may hold.
  return {"-preset", preset, "-rc", "vbr_hq", "-cq", cq_text};
}

}  // namespace zephrane
