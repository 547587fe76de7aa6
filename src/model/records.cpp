/*
 * Maps the enums to their fixed texts and supplies the computed defaults of a settings record.
 */
#include "model/records.h"

#include "platform/paths.h"
#include "platform/platform.h"

namespace zephrane {

std::string_view codec_value(CodecType codec) {
  switch (codec) {
    case CodecType::NVENC: return "hevc_nvenc";
    case CodecType::QSV: return "hevc_qsv";
    case CodecType::AMF: return "hevc_amf";
    case CodecType::SOFTWARE: return "libx265";
  }
  // Reached only by a value outside the enum, such as one cast from an int; NVENC is also the
  // default encoder of ConversionSettings.
  return "hevc_nvenc";
}

// The match is exact and case-sensitive: "libx265" is listed, "LIBX265" and an empty text are not.
bool is_listed_encoder(std::string_view encoder) {
  for (CodecType codec : kAllCodecs) {
    if (codec_value(codec) == encoder) return true;
  }
  return false;
}

std::string_view status_value(ConversionStatus status) {
  switch (status) {
    case ConversionStatus::PENDING: return "Pending";
    case ConversionStatus::PROCESSING: return "Processing";
    case ConversionStatus::COMPLETED: return "Completed";
    case ConversionStatus::SKIPPED: return "Skipped";
    case ConversionStatus::FAILED: return "Failed";
  }
  return "Pending";
}

std::vector<std::string> default_video_extensions() {
  return {".mp4", ".mkv", ".avi", ".mov", ".ts", ".m2ts", ".wmv", ".flv", ".webm"};
}

std::string default_log_path() { return path_to_utf8(home_dir() / u8"ffmpeg_encode.log"); }

}  // namespace zephrane
