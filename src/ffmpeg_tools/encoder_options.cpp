#include "ffmpeg_tools/encoder_options.h"

#include <array>
#include <string_view>
#include <utility>

namespace zephrane {

namespace {

// One row per entry of the preset list: the list's name and what it becomes.
using PresetMap = std::array<std::pair<std::string_view, std::string_view>, 5>;

// NVENC's named presets of the same words are its old ones ("slow" is two
// passes), and "slower" and "veryslow" do not exist; p1..p7 are NVENC's own
// scale from fastest to slowest.
constexpr PresetMap kNvencPresets = {{{"fast", "p3"}, {"medium", "p4"}, {"slow", "p5"}, {"slower", "p6"},
                                      {"veryslow", "p7"}}};

// AMF has three steps; the slower half of the list asks for its best.
constexpr PresetMap kAmfQuality = {{{"fast", "speed"}, {"medium", "balanced"}, {"slow", "quality"},
                                    {"slower", "quality"}, {"veryslow", "quality"}}};

std::string mapped(const PresetMap& map, const std::string& preset) {
  for (const auto& [from, to] : map) {
    if (preset == from) return std::string(to);
  }
  // A value from a settings file that is no entry of the list is the user's
  // own choice for this encoder.
  return preset;
}

}  // namespace

std::vector<std::string> encoder_quality_args(const std::string& encoder, const std::string& preset, int cq) {
  const std::string cq_text = std::to_string(cq);
  if (encoder == "libx265") return {"-preset", preset, "-crf", cq_text};
  if (encoder == "hevc_nvenc") {
    // Constant quality without a bitrate cap (NVENC's default bitrate would
    // otherwise limit it); look-ahead and spatial AQ keep the quality near
    // libx265's at the same CQ for little speed. Temporal AQ and B-frames as
    // references are left out: older GPUs refuse them for HEVC.
    return {"-preset", mapped(kNvencPresets, preset), "-rc", "vbr", "-cq", cq_text, "-b:v", "0",
            "-rc-lookahead", "20", "-spatial-aq", "1"};
  }
  // QSV's constant quality (ICQ) is chosen by a quality value alone.
  if (encoder == "hevc_qsv") return {"-preset", preset, "-global_quality", cq_text};
  if (encoder == "hevc_amf") {
    // "-quality", not "-preset": ffmpeg 5.1 knows only the former (later
    // versions added "-preset" as its alias). Constant QP takes the CQ for
    // I and P frames, the only two QPs AMF's HEVC encoder has.
    return {"-quality", mapped(kAmfQuality, preset), "-rc", "cqp", "-qp_i", cq_text, "-qp_p", cq_text};
  }
  // Any other encoder name a settings file may hold keeps the options it
  // has always had.
  return {"-preset", preset, "-rc", "vbr_hq", "-cq", cq_text};
}

}  // namespace zephrane
