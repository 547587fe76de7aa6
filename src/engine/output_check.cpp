#include "engine/output_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iomanip>
#include <locale>
#include <sstream>
#include <utility>
#include <string_view>
#include <vector>

#include "engine/picture_counts.h"
#include "ffmpeg_tools/full_read.h"
#include "ffmpeg_tools/matroska_index.h"
#include "ffmpeg_tools/media_info.h"
#include "ffmpeg_tools/pixel_formats.h"
#include "model/file_identity.h"
#include "model/format.h"
#include "model/paths.h"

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

// How much less a stream of the copy may hold than the same stream of the
// source: two of its packets (two frames of video, two audio packets), from
// the longest on either side, and a hundredth of a second for Matroska's
// millisecond clock. Remuxing and re-encoding move a stream's content by less
// than one packet (measured over mkv, mp4, mov, webm, avi, ts and flv
// sources, copied and re-encoded audio, an mp4 cut without re-encoding, a ts
// that starts in the middle of a group of pictures, two recordings joined);
// a cut file lacks far more. A stream whose packets state no length gets a
// tenth of a second.
double allowed_shortfall(const PacketSpan& output, const PacketSpan& source) {
  const double packet = std::max(output.longest, source.longest);
  return (packet > 0.0 ? 2.0 * packet : 0.1) + 0.01;
}

// "00:00:05" and "00:00:08", or as many decimals as tell `a` from `b` where
// the whole seconds are the same ("00:00:05.68" and "00:00:05.90").
std::pair<std::string, std::string> times_that_differ(double a, double b) {
  const std::string whole_a = format_time(a);
  const std::string whole_b = format_time(b);
  if (whole_a != whole_b) return {whole_a, whole_b};
  const auto decimals = [](double seconds, int places) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(places) << (seconds - std::floor(seconds));
    return out.str().substr(1);  // ".68" of "0.68"
  };
  for (int places = 1; places < 3; ++places) {
    const std::string fa = decimals(a, places);
    const std::string fb = decimals(b, places);
    if (fa != fb) return {whole_a + fa, whole_b + fb};
  }
  return {whole_a + decimals(a, 3), whole_b + decimals(b, 3)};
}

// The output's video streams (attached pictures aside) and audio streams, in
// order, each beside the stream of the source it was made from.
struct StreamPair {
  const char* type;
  int output_index;
  int source_index;
  // Audio that "copy" could not keep in Matroska is encoded all the same.
  bool copy_replaced;
  // H.265 video copied as it is.
  bool moved;
};

std::vector<StreamPair> audio_and_video_pairs(const StreamPlan& plan, const MediaInfo& output) {
  std::vector<StreamPair> pairs;
  for (const char* type : {"video", "audio"}) {
    const StreamRole role = std::string_view(type) == "video" ? StreamRole::Video : StreamRole::Audio;
    std::vector<const PlannedStream*> sources;
    for (const PlannedStream& s : plan.mapped) {
      if (s.role == role) sources.push_back(&s);
    }
    std::size_t next = 0;
    for (const MediaStream& s : output.streams) {
      if (s.type != type || s.attached_pic || next >= sources.size()) continue;
      const PlannedStream& planned = *sources[next++];
      pairs.push_back({type, s.index, planned.source.index, planned.copy_replacement.has_value(), planned.moved});
    }
  }
  return pairs;
}

std::optional<std::string> check_stream_content(const std::vector<StreamPair>& pairs, const FullReading& output,
                                                const FullReading& source) {
  for (const StreamPair& pair : pairs) {
    const auto source_span = source.spans.find(pair.source_index);
    // A source stream without a timed packet sets nothing to reach.
    if (source_span == source.spans.end()) continue;
    const std::string name = std::string("Output ") + pair.type + " stream " + std::to_string(pair.output_index);
    const auto output_span = output.spans.find(pair.output_index);
    if (output_span == output.spans.end()) return name + " holds no packets";
    const double held = output_span->second.content;
    const double expected = source_span->second.content;
    if (held < expected - allowed_shortfall(output_span->second, source_span->second)) {
      const auto [h, e] = times_that_differ(held, expected);
      return name + " holds " + h + " of " + e;
    }
  }
  return std::nullopt;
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

std::optional<std::string> source_read_problem(const FullReading& reading, const std::string& source,
                                               std::uint64_t file_size) {
  if (reading.exit_code != 0) return "Could not read the source whole: " + reading.complaint;
  std::int64_t packets = 0;
  for (const auto& [index, count] : reading.packets) packets += count;
  // What lies beyond the last packet read is the container's own: its
  // index at the end (MP4's moov, AVI's idx1: at most 16 bytes a packet
  // measured over mp4, mov, mkv, webm, avi, ts, flv, wmv and mpg files), the
  // rest of the last packet's transport stream overhead, a few bytes of
  // Matroska's cues. Anything longer is data ffmpeg does not see.
  const std::uint64_t allowed = 64 * 1024 + 32 * static_cast<std::uint64_t>(packets);
  if (file_size <= reading.read_end || file_size - reading.read_end <= allowed) return std::nullopt;
  double unit = 1.0;
  const char* unit_name = "bytes";
  for (const auto& [size, name] : {std::pair{1024.0, "KB"}, {1024.0 * 1024, "MB"}, {1024.0 * 1024 * 1024, "GB"}}) {
    if (static_cast<double>(file_size) >= size) {
      unit = size;
      unit_name = name;
    }
  }
  const auto in_units = [unit](std::uint64_t bytes) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(unit > 1.0 ? 1 : 0) << static_cast<double>(bytes) / unit;
    return out.str();
  };
  return "Only " + in_units(reading.read_end) + " of " + in_units(file_size) + " " + unit_name + " of " +
         path_to_utf8(path_from_utf8(source).filename()) + " can be read; the rest would be lost";
}

std::optional<FullReading> read_source_whole(const std::string& source, std::string& error,
                                             const ChildStarted& on_start) {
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
  if (auto problem = source_read_problem(*reading, source, identity->size)) {
    error = std::move(*problem);
    return std::nullopt;
  }
  return reading;
}

std::optional<std::string> check_output(const StreamPlan& plan, const std::string& temp_output,
                                        const std::string& source, bool audio_encoded, const ChildStarted& on_start,
                                        const std::optional<EarlyDecode>& decoded,
                                        const std::optional<FullReading>& source_reading,
                                        const std::optional<FilterCounts>& filter_counts) {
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
  const std::vector<StreamPair> pairs = audio_and_video_pairs(plan, output->media);
  if (auto e = check_stream_content(pairs, *output, original)) return e;
  if (auto e = check_video_packets(plan, *output, original, filter_counts)) return e;
  // ffprobe reads a file without its index as well as one with it, but a
  // player cannot seek in it. After the streams' content, which tells a cut
  // file by how much it falls short.
  if (walk.problem) return walk.problem;
  if (output->exit_code != 0) return "Output cannot be read: " + output->complaint;

  // Last, as it takes longest: every frame of what this program encoded.
  // Copied streams carry the source's own damage and are judged by their
  // packets and the container's CRC-32s, not decoded.
  std::vector<int> encoded;
  for (const StreamPair& pair : pairs) {
    const bool video = std::string_view(pair.type) == "video";
    if ((video && !pair.moved) || (!video && (audio_encoded || pair.copy_replaced))) {
      encoded.push_back(pair.output_index);
    }
  }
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
