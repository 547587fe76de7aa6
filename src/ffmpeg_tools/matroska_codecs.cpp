#include "ffmpeg_tools/matroska_codecs.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace zephrane {

namespace {

// The audio codecs of the Matroska muxer's own codec ID table in ffmpeg 5.1
// (A_AAC, A_AC3, A_PCM/INT/LIT, A_REAL/COOK, ...). Each that ffmpeg can encode
// was copied into a .mkv by the real muxer and came out under its own ID.
constexpr std::array<std::string_view, 31> kMatroskaAudio = {
    "aac",       "ac3",       "alac",      "dts",       "eac3",      "flac",      "mlp",       "mp1",
    "mp2",       "mp3",       "opus",      "pcm_f32le", "pcm_f64le", "pcm_s16be", "pcm_s24be", "pcm_s32be",
    "pcm_s16le", "pcm_s24le", "pcm_s32le", "pcm_u8",    "qdmc",      "qdm2",      "ra_144",    "ra_288",
    "atrac3",    "cook",      "sipr",      "truehd",    "tta",       "vorbis",    "wavpack"};

constexpr std::array<std::string_view, 12> kLossless = {"alac",   "ape",  "flac",    "mlp",  "truehd", "tak",
                                                        "shorten", "tta", "wavpack", "ralf", "s302m",  "dst"};

constexpr long long kLossyBitRatePerChannel = 96000;

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool matroska_holds_audio(const std::string& codec) { return one_of(kMatroskaAudio, codec); }

bool is_lossless_audio(const std::string& codec) {
  return codec.starts_with("pcm_") || codec.starts_with("dsd_") || one_of(kLossless, codec);
}

AudioReplacement audio_replacement(const std::string& codec, int channels) {
  // Float samples (big-endian, or 16 and 24 bits) go into Matroska's own
  // float PCM as they are: FLAC holds only integers, and would clip what
  // rises above full scale.
  if (codec.starts_with("pcm_f")) {
    if (codec.find("64") != std::string::npos) return {"pcm_f64le", "64-bit float PCM", 0};
    return {"pcm_f32le", "32-bit float PCM", 0};
  }
  if (is_lossless_audio(codec)) return {"flac", "FLAC", 0};
  return {"aac", "AAC", kLossyBitRatePerChannel * (channels > 0 ? channels : 2)};
}

}  // namespace zephrane
