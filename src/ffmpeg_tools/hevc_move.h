// H.265 video that needs only another container: its packets are copied
// into the Matroska output as they are, in seconds and without a generation
// of loss, instead of being encoded once more.
#pragma once

#include <optional>
#include <string>

#include "ffmpeg_tools/media_info.h"

namespace zephrane {

// Why the H.265 video `stream` cannot be moved into Matroska as it is and
// is encoded as before ("its pictures are stored turned by 90 degrees, which
// the encode sets upright"); nullopt when it can be moved. Moved are 4:2:0
// pictures of 8, 10 or 12 bits (yuv420p, yuvj420p, yuv420p10, yuv420p12),
// whose size and format ffprobe could tell, without a rotation or mirror:
// ffmpeg 4.2 and 5.1 write no display matrix into Matroska (7.1 does), and
// an encode turns the pictures upright; any other chroma is encoded to the
// 4:2:0 every player decodes. Pure.
std::optional<std::string> hevc_move_refusal(const MediaStream& stream);

}  // namespace zephrane
