// The two reads of a whole file that prove a converted copy before its
// original goes: one ffprobe run that lists the streams, the chapters, the
// container's duration and every packet of every stream, and one ffmpeg run
// that decodes every frame of chosen streams to nothing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg_tools/media_info.h"
#include "ffmpeg_tools/source_structure.h"
#include "process/process.h"

namespace zephrane {

// Where one stream's packets reach, as read.
struct PacketSpan {
  double start = 0.0;          // the earliest pts (else dts), in seconds
  double end = 0.0;            // the latest pts (else dts) + duration, in seconds
  double last_duration = 0.0;  // the duration of the packet that ends there; 0 when unknown
  // The durations of its packets added up, leaving out those the file marks
  // to discard: only to say how much time a shortfall of packets is.
  double seconds = 0.0;
};

struct FullReading {
  // The streams (index, type, codec, picture format, size and sample aspect
  // ratio, sample rate and channels, every disposition flag set, language
  // and title) and the chapters with their times and titles, the
  // container's title; the rest of MediaStream stays empty.
  MediaInfo media;
  // Where the container says its timeline begins; nullopt when it says not.
  std::optional<double> container_start;
  // The duration the container states; nullopt when it states none, as a
  // Matroska file whose end was never written.
  std::optional<double> container_duration;
  // By stream index; a stream without a single timed packet is missing.
  std::map<int, PacketSpan> spans;
  // How many packets each stream has, timed or not, discarded or not.
  std::map<int, std::int64_t> packets;
  // The audio streams' sample rates, by stream index; missing where ffprobe
  // gave none.
  std::map<int, int> sample_rates;
  // How many packets each stream has from its first key packet on (every
  // packet where it marks none as a key): what a copy of the stream holds,
  // as ffmpeg's stream copy leaves out the packets before the first key
  // packet (a recording that begins in the middle of a group of pictures)
  // and keeps those the file marks to discard, measured with ffmpeg 4.2, 5.1
  // and 7.1.
  std::map<int, std::int64_t> packets_from_key;
  // The earliest packet time of the audio and video streams: where ffmpeg's
  // timeline of the file begins. nullopt when they have no timed packet.
  std::optional<double> start;
  // Where each packet that states its position lies, for the account of
  // every byte of the file (source_structure.h).
  std::vector<PacketBytes> bytes;
  // The CRC-32 of each packet's data, by stream index, in the order read
  // (ffprobe's data hash); 0, the CRC-32 of nothing, for a packet ffprobe
  // gave none (one without data). Kept for every stream, as which ones a
  // copy moves unchanged is known only to the proof: 4 bytes a packet, some
  // 4 MB for a three-hour film of a million packets.
  std::map<int, std::vector<std::uint32_t>> hashes;
  // Each packet's size in bytes, by stream index, in the order read (0 where
  // ffprobe gave none): some 4 MB more for that film.
  std::map<int, std::vector<std::uint32_t>> sizes;
  // How ffprobe ended, and its last word on standard error.
  int exit_code = 0;
  std::string complaint;
  // ffmpeg said it cannot undo how a track is stored ("[matroska,webm @
  // 0x55...] Unsupported encoding type", once for each such track, at the
  // error level and with status 0): it hands those frames on as they are
  // stored.
  bool encoding_not_undone = false;

  // How far stream `index` reaches from the file's start; nullopt when
  // either is unknown.
  std::optional<double> length_of(int index) const;
};

// The arguments of the ffprobe run that reads every packet of `file_path`.
std::vector<std::string> full_read_probe_args(const std::string& file_path);

// Reads the output of that run one line at a time ("packet|stream_index=1|
// pts_time=1.2|dts_time=1.2|duration_time=0.02|size=371|pos=4096|flags=K_|
// data_hash=CRC32:6708e6f1",
// "stream|index=0|codec_name=
// hevc|codec_type=video|pix_fmt=yuv420p|disposition:attached_pic=0",
// "chapter|id=0", "format|duration=12.0"). Pure, any thread.
class FullReadParser {
 public:
  void line(std::string_view text);
  // What the lines so far tell; nullopt when no stream line came.
  std::optional<FullReading> result() const;

 private:
  FullReading reading_;
  std::map<int, std::string> types_;
  std::set<int> keyed_;  // the streams a key packet of which came
  // The stream of the last packet, while its data hash has not come: ffprobe
  // 5.1 prints it after the packet's side data, on a line of its own
  // ("packet|...|flags=K_|side_data|", then "|data_hash=CRC32:081e1b3e").
  std::optional<int> unhashed_;
  bool streams_ = false;
};

// Runs the ffprobe read of every packet of `file_path`. A file cut short
// makes ffprobe complain and still list what it found; what it listed is the
// measure, and its exit status and last complaint go with it for the caller
// to judge. On failure (ffprobe cannot start, or
// lists no stream) returns nullopt and sets `error`. `on_start` is told of
// the ffprobe child. Worker thread.
std::optional<FullReading> probe_full_read(const std::string& file_path, std::string& error,
                                           const ChildStarted& on_start = {});

// The options, before its input, that make the decode which proves a copy
// as cheap as a proof allows: only work no error depends on is left out.
std::vector<std::string> proof_decode_options();

// The arguments of the ffmpeg run that decodes every frame of the streams
// `indexes` of `file_path` and throws the pictures and sound away, stopping
// at the first error ("-xerror"). Every line it prints on standard error
// names its level ("[error]"), and at the verbose level ffmpeg ends with the
// count of packets read and frames decoded of each input stream.
std::vector<std::string> decode_check_args(const std::string& file_path, const std::vector<int>& indexes);

// What a decode proved: nullopt `problem` when it ended well, reported no
// error, and decoded of each stream of `indexes` as many frames as it read
// packets; `packets` holds how many it read of each, by stream index.
struct DecodeOutcome {
  std::optional<std::string> problem;
  std::map<int, std::int64_t> packets;
};

// Judges a decode of the streams `indexes` that ended with `exit_code` and
// printed `err`. ffmpeg 5.1 ends with status 0 after a damaged packet, even
// with "-xerror", so its word counts: the first line at the error level
// ("Could not find ref with POC 121", "0x00 at pos 90935 (0x16337) invalid
// as first byte of an EBML number") fails it, unless it comes from the null
// output the frames are thrown into, which says nothing of the file; so does
// a stream whose counts are missing (the decode ended early) or that yielded
// fewer frames than it had packets. Pure.
DecodeOutcome judge_decode(int exit_code, std::string_view err, const std::vector<int>& indexes);

// Runs that decode and judges it. `on_start` is told of the ffmpeg child.
// Worker thread.
DecodeOutcome decode_check(const std::string& file_path, const std::vector<int>& indexes,
                           const ChildStarted& on_start = {});

}  // namespace zephrane
