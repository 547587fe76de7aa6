// The vocabulary every layer passes around: encoders, file states, the record
// of one file of the batch and the record of all settings.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zephrane {

// Order is the order of the encoder list in the window.
enum class CodecType { NVENC, QSV, AMF, SOFTWARE };
inline constexpr std::array<CodecType, 4> kAllCodecs{CodecType::NVENC, CodecType::QSV,
                                                     CodecType::AMF, CodecType::SOFTWARE};
// The encoder name passed to ffmpeg after -c:v, shown in the list and stored in files.
std::string_view codec_value(CodecType codec);
// Whether `encoder` is one of the four the window lists (a settings file
// may name another).
bool is_listed_encoder(std::string_view encoder);

// The choices the window lists for the preset and the audio codec, in its
// order, and the range of its quality slider. The settings file may hold
// other presets and codecs; those go to ffmpeg as they are.
inline constexpr std::array<std::string_view, 5> kPresets{"fast", "medium", "slow", "slower", "veryslow"};
inline constexpr std::array<std::string_view, 4> kAudioCodecs{"copy", "aac", "ac3", "opus"};
inline constexpr int kMinCq = 18;
inline constexpr int kMaxCq = 32;

enum class ConversionStatus { PENDING, PROCESSING, COMPLETED, SKIPPED, FAILED };
// The text of the Status column, e.g. "Pending".
std::string_view status_value(ConversionStatus status);

struct FileInfo {
  std::string path;  // UTF-8, absolute
  ConversionStatus status = ConversionStatus::PENDING;
  std::int64_t original_size = 0;
  std::int64_t new_size = 0;
  double encode_time = 0.0;
  std::string error_message;
};

std::vector<std::string> default_video_extensions();
// The user's home folder joined with "ffmpeg_encode.log", as UTF-8.
std::string default_log_path();

struct ConversionSettings {
  std::string source_path;
  std::string log_path = default_log_path();
  int cq = 24;
  std::string preset = "slow";
  std::string codec = std::string(codec_value(CodecType::NVENC));
  std::string audio_codec = "copy";
  bool dry_run = false;
  bool delete_original = true;
  bool reencode_existing_h265 = false;
  bool dark_mode = false;
  bool skip_already_converted = true;
  std::vector<std::string> video_extensions = default_video_extensions();

  bool operator==(const ConversionSettings&) const = default;
};

}  // namespace zephrane
