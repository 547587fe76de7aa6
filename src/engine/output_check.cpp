#include "engine/output_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iomanip>
#include <locale>
#include <span>
#include <sstream>
#include <utility>
#include <string_view>
#include <vector>

#include "ffmpeg_tools/encode.h"
#include "engine/copy_likeness.h"
#include "engine/picture_counts.h"
#include "ffmpeg_tools/full_read.h"
#include "ffmpeg_tools/matroska_index.h"
#include "ffmpeg_tools/media_info.h"
#include "ffmpeg_tools/pixel_formats.h"
#include "ffmpeg_tools/source_structure.h"
#include "model/format.h"
#include "platform/file_identity.h"
#include "platform/paths.h"

namespace zephrane {

namespace {

std::string streams_of(int count, const char* type) {
  return std::to_string(count) + " " + type + (count == 1 ? " stream" : " streams");
}

std::optional<std::string> check_count(int found, int expected, const char* type) {
  if (found < expected) return "Output lacks " + std::to_string(expected - found) + " of " + streams_of(expected, type);
  if (found > expected) return "Output has " + streams_of(found, type) + ", " + std::to_string(expected) + " expected";
  return std::nullopt;
}

std::optional<std::string> check_video(const StreamPlan& plan, const MediaInfo& output) {
  std::vector<int> depths;
  for (const PlannedStream& s : plan.mapped) {
    if (s.role == StreamRole::Video) depths.push_back(s.depth);
  }
  std::size_t next = 0;
  for (const MediaStream& s : output.streams) {
    if (s.type != "video" || s.attached_pic || next >= depths.size()) continue;
    const int expected = depths[next++];
    if (s.codec != "hevc") return "Output video is " + s.codec + ", not HEVC";
    const std::optional<int> depth = s.pix_fmt.empty() ? std::nullopt : pixel_format_depth(s.pix_fmt);
    if (!depth) return std::string("Could not determine the bit depth of the output video");
    if (*depth < expected) {
      return "Output video is " + std::to_string(*depth) + "-bit, " + std::to_string(expected) + "-bit expected";
    }
  }
  return std::nullopt;
}

// "{subject} {got} of {expected} {unit}", or "{subject} {got} {unit},
// {expected} expected" where it is more.
std::string count_error(const std::string& subject, std::int64_t got, std::int64_t expected, const char* unit) {
  if (got < expected) {
    return subject + " " + std::to_string(got) + " of " + std::to_string(expected) + " " + unit;
  }
  return subject + " " + std::to_string(got) + " " + unit + ", " + std::to_string(expected) + " expected";
}

// One stream of the output: what it was made from, its number in ffmpeg's
// output (the plan's order, then the cover art) and in the finished file as
// it is read back (a Matroska file lists its tracks first and its attached
// files after them).
struct OutputLink {
  const PlannedStream* planned;
  int output;
  int readback;
  bool copied;
};

std::vector<OutputLink> output_links(const StreamPlan& plan, const std::string& audio_codec) {
  std::vector<OutputLink> links;
  int tracks = 0;
  for (const PlannedStream& s : plan.mapped) {
    if (s.role != StreamRole::Attachment) ++tracks;
  }
  int track = 0;
  int attached = tracks;
  int output = 0;
  for (const PlannedStream& s : plan.mapped) {
    const int readback = s.role == StreamRole::Attachment ? attached++ : track++;
    links.push_back({&s, output++, readback, is_copied(s, audio_codec)});
  }
  for (const PlannedStream& s : plan.cover_art) links.push_back({&s, output++, attached++, true});
  return links;
}

// What ffmpeg did to one source stream on its way into output stream
// `link`, by its own account, against the full read of the source: every
// packet of the source read; a copied stream's packets muxed as read; a
// picture encoded for each one decoded (and passed on by the filters), and
// a packet muxed for each one encoded; every sample of sound decoded
// encoded. What may differ, measured with ffmpeg 4.2, 5.1 and 7.1 on mp4,
// mkv, ts, flv, avi and webm sources:
// - the frames ffmpeg says it duplicated to keep the output's frame rate
//   ("dup_frames" of its progress), which it reports for all video streams
//   together (one it dropped, "drop_frames", fails: check_video_frames);
// - an audio encoder hands the muxer one packet more than it was given
//   frames where it delays its sound (AAC's 1024 samples, Opus's 312, MP3's):
//   it flushes that delay as a last packet; AC-3 and FLAC's audio do not;
// - where the encoder takes another sample rate (AC-3 of 22,050 Hz sound at
//   32,000 Hz, Opus at 48,000 Hz), the resampler's rounding: the samples
//   out stand for the same time as those in within two samples.
// A source packet the file marks to discard (an edit list's) is read and,
// copied, muxed like any other; decoded, it yields no frame, and "frames
// decoded" leaves it out already.
std::optional<std::string> check_encode_link(const OutputLink& link, const RunCounts& encode,
                                             const FullReading& source, const FullReading& output,
                                             const std::string& source_name) {
  const PlannedStream& s = *link.planned;
  const std::string out_name = std::string("output ") + stream_type_word(s.role) + " stream " + std::to_string(link.output);
  const auto muxed = encode.outputs.find(link.output);
  if (muxed == encode.outputs.end()) return "FFmpeg did not account for " + out_name;
  const OutputStreamCount& out = muxed->second;
  if (s.role == StreamRole::CoverArt) return std::nullopt;  // a file, not a stream of the source

  const int index = s.source.index;
  const auto listed = source.packets.find(index);
  const std::int64_t in_source = listed == source.packets.end() ? 0 : listed->second;
  const auto read = encode.inputs.find(index);
  // ffmpeg 7 lists no attached file of its input: it has no packets.
  const InputStreamCount in = read == encode.inputs.end() ? InputStreamCount{} : read->second;
  const std::string in_name = "stream " + std::to_string(index) + " of " + source_name;
  if (in.packets != in_source) return count_error("FFmpeg read", in.packets, in_source, ("packets of " + in_name).c_str());

  if (link.copied) {
    // A stream copy leaves out the packets before the stream's first key
    // packet, which nothing could decode (a recording that begins in the
    // middle of a group of pictures), and keeps every one after it.
    const auto from_key = source.packets_from_key.find(index);
    const std::int64_t kept = from_key == source.packets_from_key.end() ? in.packets : from_key->second;
    if (out.packets != kept) {
      return count_error("FFmpeg wrote", out.packets, kept, ("packets of the " + std::to_string(kept) +
                                                             " it read of " + in_name + " into " + out_name)
                                                                .c_str());
    }
    return std::nullopt;
  }
  if (s.role == StreamRole::Audio) {
    if (!in.samples || !out.samples) return "FFmpeg did not count the sound of " + in_name;
    const auto in_rate = source.sample_rates.find(index);
    const auto out_rate = output.sample_rates.find(link.readback);
    const bool resampled = in_rate != source.sample_rates.end() && out_rate != output.sample_rates.end() &&
                           in_rate->second != out_rate->second;
    // Both sides in samples of the output's rate.
    const double expected =
        resampled ? static_cast<double>(*in.samples) * out_rate->second / in_rate->second : static_cast<double>(*in.samples);
    if (std::abs(static_cast<double>(*out.samples) - expected) > (resampled ? 2.0 : 0.0)) {
      return "FFmpeg encoded " + std::to_string(*out.samples) + " samples of the " + std::to_string(*in.samples) +
             " it decoded of " + in_name;
    }
    if (!out.frames || out.packets < *out.frames || out.packets > *out.frames + 1) {
      return "FFmpeg muxed " + std::to_string(out.packets) + " packets of " + out_name + " for " +
             std::to_string(out.frames.value_or(0)) + " frames encoded";
    }
    return std::nullopt;
  }
  if (s.role == StreamRole::Video) {
    if (!in.frames || !out.frames) return "FFmpeg did not count the pictures of " + in_name;
    if (out.packets != *out.frames) {
      return count_error("FFmpeg muxed", out.packets, *out.frames,
                         ("packets of the pictures it encoded of " + out_name).c_str());
    }
  }
  return std::nullopt;
}

// The frames of video encoded against the frames decoded and passed on by
// the filters, plus those ffmpeg says it doubled, over every encoded video
// stream (ffmpeg counts those for all of them together); one stream's
// shortfall where only one differs. A frame ffmpeg dropped is a picture the
// copy lacks, whatever else balances it: since the encode passes every
// picture through with its own time, no sound source measured makes ffmpeg
// drop one (a frame rate that rises late in .mkv and .ts, timestamps
// repeated, two recordings with B-frames joined, fields made frames); only
// options that force a frame rate do. A doubled frame alone loses nothing.
std::optional<std::string> check_video_frames(const std::vector<OutputLink>& links, const RunCounts& encode,
                                              const std::string& source_name) {
  std::int64_t difference = 0;
  std::optional<std::string> first;
  for (const OutputLink& link : links) {
    // A deinterlaced stream gives more pictures than it decodes; their
    // count is checked against the deinterlacer's (check_video_packets).
    if (link.planned->role != StreamRole::Video || link.copied || link.planned->deinterlace) continue;
    const auto in = encode.inputs.find(link.planned->source.index);
    const auto out = encode.outputs.find(link.output);
    if (in == encode.inputs.end() || out == encode.outputs.end() || !in->second.frames || !out->second.frames) continue;
    const std::int64_t expected = frames_after_filters(*link.planned, *in->second.frames);
    const std::int64_t encoded = *out->second.frames;
    difference += encoded - expected;
    if (encoded != expected && !first) {
      first = "FFmpeg encoded " + std::to_string(encoded) + " of the " + std::to_string(expected) +
              " pictures it decoded of stream " + std::to_string(link.planned->source.index) + " of " + source_name;
    }
  }
  if (encode.dropped == 0 && difference == encode.duplicated) return std::nullopt;
  const std::string reported = encode.dropped == 0 && encode.duplicated == 0
                                   ? std::string()
                                   : " (" + std::to_string(encode.dropped) + " dropped, " +
                                         std::to_string(encode.duplicated) + " doubled)";
  if (first) return *first + reported;
  // Each stream as many as it decoded, yet ffmpeg says it dropped or doubled some.
  return "FFmpeg encoded every picture it decoded, though it says it dropped " + std::to_string(encode.dropped) +
         " and doubled " + std::to_string(encode.duplicated);
}

// Every output stream's packets in the finished file against the packets
// ffmpeg muxed into it. What differs, measured: FLAC's encoder ends with a
// packet that holds no sound, only the stream header written again, which the
// Matroska muxer takes into the header rather than the file's blocks; an
// attached picture, which goes in as a file, is read back as one packet.
std::optional<std::string> check_copy_link(const OutputLink& link, const RunCounts& encode, const FullReading& output,
                                           const FullReading& source, const std::string& audio_codec) {
  const auto muxed = encode.outputs.find(link.output);
  if (muxed == encode.outputs.end()) return std::nullopt;  // told by check_encode_link
  std::int64_t expected = muxed->second.packets;
  const PlannedStream& s = *link.planned;
  const bool flac = s.role == StreamRole::Audio && !link.copied &&
                    (s.copy_replacement && audio_codec == "copy" ? s.copy_replacement->encoder : audio_codec) == "flac";
  if (flac && expected > 0) --expected;
  const auto stream = std::find_if(output.media.streams.begin(), output.media.streams.end(),
                                   [&](const MediaStream& m) { return m.index == link.readback; });
  if (stream != output.media.streams.end() && stream->attached_pic) ++expected;
  const auto found = output.packets.find(link.readback);
  const std::int64_t held = found == output.packets.end() ? 0 : found->second;
  if (held == expected) return std::nullopt;
  std::string error = count_error(std::string("Output ") + stream_type_word(s.role) + " stream " + std::to_string(link.readback) + " holds",
                                  held, expected, "packets");
  const auto out_span = output.spans.find(link.readback);
  const auto in_span = s.role == StreamRole::CoverArt ? source.spans.end() : source.spans.find(s.source.index);
  if (out_span != output.spans.end() && in_span != source.spans.end() && in_span->second.seconds > 0.0) {
    const auto [h, e] = seconds_that_differ(out_span->second.seconds, in_span->second.seconds);
    error += " (" + h + " of " + e + " s)";
  }
  return error;
}

// The contents of a copied stream: the CRC-32 of each of its packets in the
// copy against the source's from the stream's first key packet on (what the
// copy keeps), in order. Measured with ffmpeg 5.1 and 7.1: a copy into
// Matroska moves the packets unchanged of AAC from mp4 and flv, H.265 from
// mp4 and mkv, FLAC from mp4 and mkv, ALAC from mp4, MP2, AC-3, E-AC-3, DTS
// and Opus from ts, MP3 and PCM from avi, PCM from mov, Opus and Vorbis from
// webm, WavPack and TrueHD from mkv, SubRip, ASS and WebVTT from mkv and
// webm (ffmpeg moves a cue's id and settings out of the packet's data on
// both sides alike), and a cover picture attached as a file; ffmpeg 4.2.1
// the same where tried (AAC, H.265, FLAC, Opus). Two changes are the
// muxer's own and change every packet of the stream (4.2.1 too): ADTS AAC
// (as MPEG-TS carries it) loses each packet's header, and Annex B H.265
// (MPEG-TS, M2TS) has its start codes turned into lengths.
// ffprobe gives no hash of what is left, and the muxer decides either once
// for the stream, so an AAC or H.265 stream whose first packet is moved
// unchanged must be unchanged throughout. One whose first packet changed is
// left to the counts: H.265 always (a start code of 4 bytes becomes a
// length of 4), AAC only where every packet is 7 bytes shorter than the
// original's, or 9 (an ADTS header with its CRC).
// Whether each of the last `kept` packets of source stream `in` is 7 or 9
// bytes longer than its copy in output stream `out`: its ADTS header taken off.
bool adts_taken_off(const std::map<int, std::vector<std::uint32_t>>& source_sizes, int in,
                    const std::map<int, std::vector<std::uint32_t>>& output_sizes, int out, std::size_t kept) {
  const auto from = source_sizes.find(in);
  const auto to = output_sizes.find(out);
  if (from == source_sizes.end() || to == output_sizes.end()) return false;
  if (from->second.size() < kept || to->second.size() != kept) return false;
  const std::size_t skip = from->second.size() - kept;
  for (std::size_t i = 0; i < kept; ++i) {
    const std::int64_t shorter =
        static_cast<std::int64_t>(from->second[skip + i]) - static_cast<std::int64_t>(to->second[i]);
    if (shorter != 7 && shorter != 9) return false;
  }
  return true;
}

std::optional<std::string> check_copied_contents(const OutputLink& link, const FullReading& output,
                                                 const FullReading& source) {
  if (!link.copied) return std::nullopt;
  const PlannedStream& s = *link.planned;
  const auto in = source.hashes.find(s.source.index);
  const auto out = output.hashes.find(link.readback);
  if (in == source.hashes.end() || out == output.hashes.end()) return std::nullopt;  // no packets: an attached file
  const auto from_key = source.packets_from_key.find(s.source.index);
  const std::size_t kept = from_key == source.packets_from_key.end() ? in->second.size()
                                                                      : static_cast<std::size_t>(from_key->second);
  // Counts that differ are told by the counts, before this.
  if (kept > in->second.size() || out->second.size() != kept) return std::nullopt;
  const std::span<const std::uint32_t> original(in->second.data() + (in->second.size() - kept), kept);
  const std::vector<std::uint32_t>& copy = out->second;
  if (kept == 0) return std::nullopt;
  const std::string& codec = s.source.codec;
  if (copy.front() != original.front()) {
    if (codec == "hevc") return std::nullopt;
    if (codec == "aac" && adts_taken_off(source.sizes, s.source.index, output.sizes, link.readback, kept)) {
      return std::nullopt;
    }
  }
  std::size_t first = kept;
  std::int64_t differ = 0;
  for (std::size_t i = 0; i < kept; ++i) {
    if (copy[i] == original[i]) continue;
    if (first == kept) first = i;
    ++differ;
  }
  if (differ == 0) return std::nullopt;
  const std::string name = std::string("Output ") + stream_type_word(s.role) + " stream " + std::to_string(link.readback);
  if (differ == 1) {
    return name + ": packet " + std::to_string(first + 1) + " of " + std::to_string(kept) +
           " differs from the original's";
  }
  return name + ": " + std::to_string(differ) + " of " + std::to_string(kept) +
         " packets differ from the original's, the first at packet " + std::to_string(first + 1);
}

// Each stream of the copy against the source stream it was made from, and
// the copy as a whole against the original (copy_likeness.h).
std::optional<std::string> check_likeness(const std::vector<OutputLink>& links, const FullReading& output,
                                          const FullReading& source, const std::string& audio_codec,
                                          const std::set<int>& changing_forms) {
  const auto find = [](const FullReading& reading, int index) -> const MediaStream* {
    for (const MediaStream& m : reading.media.streams) {
      if (m.index == index) return &m;
    }
    return nullptr;
  };
  const bool all_flags = muxer_keeps_track_flags(output.media.encoder);
  for (const OutputLink& link : links) {
    const PlannedStream& s = *link.planned;
    if (s.role == StreamRole::CoverArt || s.role == StreamRole::Attachment) continue;
    const MediaStream* in = find(source, s.source.index);
    const MediaStream* out = find(output, link.readback);
    if (in == nullptr || out == nullptr) continue;  // told by the counts
    const std::string encoder = s.role == StreamRole::Audio ? audio_encoder_of(s, audio_codec) : "";
    std::optional<std::vector<int>> rates;
    if (s.role == StreamRole::Audio && !link.copied && encoder != "libopus") rates = encoder_sample_rates(encoder);
    MediaStream described = *in;
    if (changing_forms.contains(s.source.index)) {
      // Held in its first form: only what it is and how it is labelled.
      described.width = described.height = described.channels = described.sample_rate = 0;
    }
    if (auto e = stream_unlike(s, link.copied, encoder, described, *out, link.readback, rates, all_flags)) return e;
  }
  return whole_unlike(source.media, source.container_start, output.media);
}

// The decode's count of packets read of each stream against the packets the
// full read listed: a decode that read fewer saw less of the file.
std::optional<std::string> check_decoded_packets(const std::vector<int>& indexes, const DecodeOutcome& decode,
                                                 const FullReading& output) {
  for (const int index : indexes) {
    const auto listed = output.packets.find(index);
    const auto read = decode.packets.find(index);
    const std::int64_t expected = listed == output.packets.end() ? 0 : listed->second;
    const std::int64_t got = read == decode.packets.end() ? 0 : read->second;
    if (got < expected) {
      return "the decode read " + std::to_string(got) + " of the " + std::to_string(expected) +
             " packets of stream #0:" + std::to_string(index);
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<int> streams_to_decode(const StreamPlan& plan, bool audio_encoded) {
  std::vector<int> out;
  // Read back, a Matroska file lists its tracks first and its attached files
  // after them, wherever they were mapped.
  int index = 0;
  for (const PlannedStream& s : plan.mapped) {
    if (s.role == StreamRole::Attachment) continue;
    if ((s.role == StreamRole::Video && !s.moved) ||
        (s.role == StreamRole::Audio && (audio_encoded || s.copy_replacement))) {
      out.push_back(index);
    }
    ++index;
  }
  return out;
}

namespace {

// "512 bytes", "64.0 KB", "3.2 MB".
std::string amount_of(std::uint64_t bytes) {
  std::ostringstream amount;
  amount.imbue(std::locale::classic());
  if (bytes < 1024) {
    amount << bytes << (bytes == 1 ? " byte" : " bytes");
  } else {
    double value = static_cast<double>(bytes) / 1024;
    const char* unit = "KB";
    for (const char* larger : {"MB", "GB"}) {
      if (value < 1024) break;
      value /= 1024;
      unit = larger;
    }
    amount << std::fixed << std::setprecision(1) << value << " " << unit;
  }
  return amount.str();
}

}  // namespace

std::optional<std::string> source_read_problem(const FullReading& reading, const std::string& source,
                                               const SourceAccount& account) {
  if (reading.exit_code != 0) return "Could not read the source whole: " + reading.complaint;
  // An ffmpeg built without zlib or bzlib: a copy of those frames would be
  // the compressed bytes, which no decoder reads.
  if (reading.encoding_not_undone && !account.held_compressed.empty()) {
    const SourceAccount::HeldCompressed& track = account.held_compressed.front();
    return "ffmpeg cannot undo the " + track.method + " compression of track " + std::to_string(track.track) +
           " of " + path_to_utf8(path_from_utf8(source).filename()) + "; it would be lost";
  }
  if (!account.unread) return std::nullopt;
  const UnreadStretch& stretch = *account.unread;
  return "ffmpeg cannot read " + amount_of(stretch.length) + " of " + path_to_utf8(path_from_utf8(source).filename()) +
         " at byte " + std::to_string(stretch.at) + " (" + stretch.what + "); it would be lost";
}

SourceFindings source_findings(const SourceAccount& account, const std::string& source) {
  SourceFindings found;
  // A container no walk knows, whose packets leave bytes over: whether those
  // bytes are its own or data ffmpeg passed over cannot be told, so the
  // copy is made and the original stays beside it.
  if (account.unknown) found.keep = "Kept the original: not every byte of its container can be shown to be read";
  if (account.not_carried) found.keep = "Kept the original: its " + *account.not_carried + " cannot go into the copy";
  // An edit made without encoding again (a trim in an editor) leaves the
  // cut samples in the file, where no player plays them: the copy holds
  // what plays, and the original goes.
  if (account.hidden_by_edits > 0) {
    found.note = "Leaving out " + amount_of(account.hidden_by_edits) + " of samples of " +
                 path_to_utf8(path_from_utf8(source).filename()) + " that its edit lists hide: no player plays them";
  }
  return found;
}

std::optional<FullReading> read_source_whole(const std::string& source, std::string& error,
                                             const ChildStarted& on_start, SourceFindings* found) {
  std::string probe_error;
  std::optional<FullReading> reading = probe_full_read(source, probe_error, on_start);
  if (!reading) {
    error = "Could not read the source whole: " + probe_error;
    return std::nullopt;
  }
  std::string size_error;
  const std::optional<FileIdentity> identity = file_identity(path_from_utf8(source), size_error);
  if (!identity) {
    error = "Could not read the source whole: " + size_error;
    return std::nullopt;
  }
  // Every byte ffmpeg's packets leave out must be the container's own.
  FileReader bytes(path_from_utf8(source), identity->size);
  if (!bytes.open()) {
    error = "Could not read the source whole: " + path_to_utf8(path_from_utf8(source).filename()) +
            " cannot be opened";
    return std::nullopt;
  }
  const SourceAccount account = account_source_bytes(bytes, reading->bytes);
  if (auto problem = source_read_problem(*reading, source, account)) {
    error = std::move(*problem);
    return std::nullopt;
  }
  if (found != nullptr) *found = source_findings(account, source);
  return reading;
}

std::optional<std::string> check_output(const StreamPlan& plan, const std::string& temp_output,
                                        const std::string& source, const std::string& audio_codec,
                                        const RunCounts& encode, const ChildStarted& on_start,
                                        const std::optional<EarlyDecode>& decoded,
                                        const std::optional<FullReading>& source_reading,
                                        const std::optional<FilterCounts>& filter_counts,
                                        const std::set<int>& changing_forms) {
  std::string error;
  const std::optional<FullReading> output = probe_full_read(temp_output, error, on_start);
  if (!output) return "Output cannot be read: " + error;
  // Bytes changed after the muxer wrote them, which the packets may not
  // show: before anything is measured, as a damaged file measures wrong.
  const MatroskaWalk walk = walk_matroska(path_from_utf8(temp_output));
  if (walk.damage) return walk.damage;

  const StreamCounts expected = expected_counts(plan);
  const StreamCounts found = counts_of(output->media);
  if (auto e = check_count(found.video, expected.video, "video")) return e;
  if (auto e = check_count(found.audio, expected.audio, "audio")) return e;
  if (auto e = check_count(found.subtitle, expected.subtitle, "subtitle")) return e;
  if (auto e = check_count(found.attachment, expected.attachment, "attachment")) return e;
  if (auto e = check_video(plan, output->media)) return e;
  if (output->media.chapters < plan.chapters) {
    return "Output lacks " + std::to_string(plan.chapters - output->media.chapters) + " of " +
           std::to_string(plan.chapters) + " chapters";
  }
  // Matroska states its duration only once the file has been finished; a
  // file whose end was never written (a full disk) states none.
  if (!output->container_duration) return std::string("Output lacks its duration: the file was not finished");

  std::optional<FullReading> read_now;
  if (!source_reading) {
    read_now = read_source_whole(source, error, on_start);
    if (!read_now) return error;
  }
  const FullReading& original = source_reading ? *source_reading : *read_now;
  // Every link of the chain from the source's packets to the copy's is an
  // equality: what is lost anywhere on the way shows as a count short.
  if (!encode.inputs_whole || !encode.outputs_whole) {
    return std::string("Output cannot be proven: ffmpeg did not say what it read and wrote");
  }
  const std::string source_name = path_to_utf8(path_from_utf8(source).filename());
  const std::vector<OutputLink> links = output_links(plan, audio_codec);
  if (auto e = check_likeness(links, *output, original, audio_codec, changing_forms)) return e;
  for (const OutputLink& link : links) {
    if (auto e = check_copy_link(link, encode, *output, original, audio_codec)) return e;
  }
  for (const OutputLink& link : links) {
    if (auto e = check_encode_link(link, encode, original, *output, source_name)) return e;
  }
  if (auto e = check_video_frames(links, encode, source_name)) return e;
  if (auto e = check_video_packets(plan, *output, original, filter_counts)) return e;
  for (const OutputLink& link : links) {
    if (auto e = check_copied_contents(link, *output, original)) return e;
  }
  // ffprobe reads a file without its index as well as one with it, but a
  // player cannot seek in it. After the streams' content, which tells a cut
  // file by how much it falls short.
  if (walk.problem) return walk.problem;
  if (output->exit_code != 0) return "Output cannot be read: " + output->complaint;

  // Last, as it takes longest: every frame of what this program encoded.
  // Copied streams carry the source's own damage and are judged by their
  // packets and the container's CRC-32s, not decoded.
  std::vector<int> encoded = streams_to_decode(plan, audio_codec != "copy");
  std::sort(encoded.begin(), encoded.end());
  if (decoded && decoded->clean) {
    std::vector<int> done = decoded->indexes;
    std::sort(done.begin(), done.end());
    DecodeOutcome early;
    early.packets = decoded->packets;
    if (done == encoded && !check_decoded_packets(encoded, early, *output)) return std::nullopt;
  }
  const DecodeOutcome decode = decode_check(temp_output, encoded, on_start);
  if (decode.problem) return "Output cannot be decoded: " + *decode.problem;
  if (auto e = check_decoded_packets(encoded, decode, *output)) return "Output cannot be decoded: " + *e;
  return std::nullopt;
}

}  // namespace zephrane
