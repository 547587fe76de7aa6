// Which audio and subtitle codecs Matroska holds as they are, and what a
// stream of any other codec becomes so that a "copy" keeps it.
#pragma once

#include <optional>
#include <string>

namespace zephrane {

// True for the audio codecs (ffprobe's codec_name) that Matroska holds under
// a codec ID of its own, as ffmpeg's Matroska muxer writes them. Others the
// muxer either refuses ("No wav codec tag found", or no header at all) or
// wraps in the old Video-for-Windows audio header, which many players do
// not read. Pure.
bool matroska_holds_audio(const std::string& codec);

// True for codecs whose samples come back exactly as they went in (PCM of
// every kind, FLAC, ALAC, TrueHD, WavPack, ...). Pure.
bool is_lossless_audio(const std::string& codec);

// The encoder and bit rate that replace "copy" for an audio stream Matroska
// cannot hold: Matroska's little-endian float PCM of the same or more bits
// for float PCM, FLAC for other lossless audio (bit_rate 0: neither has one
// to set),
// else AAC at 96 kb/s per channel (two channels when the count is unknown),
// which keeps any lossy source's quality. Pure.
struct AudioReplacement {
  std::string encoder;
  std::string display;  // "FLAC", "AAC", "32-bit float PCM"
  long long bit_rate = 0;
};
AudioReplacement audio_replacement(const std::string& codec, int channels);

}  // namespace zephrane
