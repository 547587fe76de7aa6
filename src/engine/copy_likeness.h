// Whether a converted copy is what its original was: each stream's codec,
// picture, sound and labels, and the copy's title and chapters, against the
// full reads (full_read.h) of both files.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ffmpeg_tools/media_info.h"
#include "ffmpeg_tools/stream_plan.h"

namespace zephrane {

// The word for a stream of `role` in the copy's messages: "video", "audio",
// "subtitle" (converted too), "attachment" (cover art too). Pure.
const char* stream_type_word(StreamRole role);

// The encoder that makes audio stream `stream` of the copy with the audio
// codec chosen ("copy", "aac", "ac3", "opus"): "copy" where the stream is
// copied, the plan's replacement where "copy" cannot keep it, "libopus"
// for "opus". Pure.
std::string audio_encoder_of(const PlannedStream& stream, const std::string& audio_codec);

// The codec ffprobe names a stream made by `encoder` with ("libopus":
// "opus"; "aac": "aac"). Pure.
std::string codec_of_encoder(const std::string& encoder);

// Whether Matroska as written by the muxer named `muxer` (the copy's
// "encoder" tag, "Lavf59.27.100") holds the flags comment, original (and
// dub), hearing_impaired and visual_impaired: ffmpeg 5.1 and 7.1 write
// and read them back, 4.2 (libavformat 58) keeps only default and forced,
// and marks tracks default by itself where none is.
// False where the name is not known. Pure.
bool muxer_keeps_track_flags(const std::string& muxer);

// What differs between output stream `out`, number `number` of the copy as
// it is read back, and source stream `in`, which the plan made into it as
// `planned` says (`copied`: its packets copied; `encoder`: the audio
// encoder, audio_encoder_of): nullopt when nothing does that may not.
// - codec: a copied stream keeps the source's, an encoded audio stream has
//   its encoder's, a converted subtitle SubRip or VobSub;
// - picture (video the plan encodes): the source's width and height,
//   swapped where ffmpeg turns the pictures upright and made even where the
//   plan pads them, and its sample aspect ratio as Matroska keeps it;
// - sound (audio encoded): the source's channels and sample rate, except
//   where the encoder changes them (`encoder_rates`: the rates it takes,
//   empty for any; nullopt where ffmpeg could not be asked);
// - labels: language, title, and the disposition flags Matroska holds
//   (`all_flags`: those of muxer_keeps_track_flags too).
// Attached files are left to their count. Pure.
std::optional<std::string> stream_unlike(const PlannedStream& planned, bool copied, const std::string& encoder,
                                         const MediaStream& in, const MediaStream& out, int number,
                                         const std::optional<std::vector<int>>& encoder_rates, bool all_flags);

// What differs between the copy `out` and its original `in` as a whole: the
// title, and each chapter's title, start and end, those of the original
// moved by `in_start` (where the original's timeline begins, which ffmpeg
// makes the copy's 0). nullopt when nothing does. Pure.
std::optional<std::string> whole_unlike(const MediaInfo& in, std::optional<double> in_start, const MediaInfo& out);

}  // namespace zephrane
