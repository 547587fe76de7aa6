#include "ffmpeg_tools/hevc_move.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace zephrane {

std::optional<std::string> hevc_move_refusal(const MediaStream& stream) {
  // The formats in which ffmpeg's HEVC decoder gives 4:2:0 pictures.
  static constexpr std::array<std::string_view, 6> kMovable = {"yuv420p",     "yuvj420p",    "yuv420p10le",
                                                               "yuv420p10be", "yuv420p12le", "yuv420p12be"};
  if (stream.pix_fmt.empty()) return std::string("ffprobe could not tell its picture format");
  if (stream.width <= 0 || stream.height <= 0) return std::string("ffprobe could not tell its picture size");
  // ffmpeg 5.1 writes no display matrix into Matroska at all, so a mirror
  // moved as it is would play the right way round.
  if (stream.mirrored) return std::string("its pictures are stored mirrored, which the encode sets right");
  if (stream.rotation != 0) {
    // Built by appending: GCC 12 warns falsely (-Wrestrict) where a literal
    // is put in front of a temporary string.
    std::string reason = "its pictures are stored turned by ";
    reason += std::to_string(stream.rotation);
    reason += " degrees, which the encode sets upright";
    return reason;
  }
  if (std::find(kMovable.begin(), kMovable.end(), stream.pix_fmt) == kMovable.end()) {
    return "its pictures (" + stream.pix_fmt + ") are encoded to the 4:2:0 that every player decodes";
  }
  return std::nullopt;
}

}  // namespace zephrane
