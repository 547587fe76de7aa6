#include "engine/output_check.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "ffmpeg_tools/full_read.h"
#include "ffmpeg_tools/matroska_index.h"
#include "ffmpeg_tools/media_info.h"
#include "ffmpeg_tools/pixel_formats.h"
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

// How far a stream may end before the same stream of the source: two of its
// packets (two frames of video, two audio packets), from the longer of the
// last packets on either side. Remuxing and re-encoding move a stream's end by
// less than one packet (measured over mkv, mp4, mov, webm, avi, ts and flv
// sources, copied and re-encoded audio: at most 11 ms short, a frame being
// 40 ms); a cut file lacks far more. A stream whose packets state no length
// gets a tenth of a second.
double allowed_shortfall(const PacketSpan& output, const PacketSpan& source) {
  const double packet = std::max(output.last_duration, source.last_duration);
  return packet > 0.0 ? 2.0 * packet : 0.1;
}

// The output's video streams (attached pictures aside) and audio streams, in
// order, each beside the stream of the source it was made from.
struct StreamPair {
  const char* type;
  int output_index;
  int source_index;
  // Audio that "copy" could not keep in Matroska is encoded all the same.
  bool copy_replaced;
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
      pairs.push_back({type, s.index, planned.source.index, planned.copy_replacement.has_value()});
    }
  }
  return pairs;
}

std::optional<std::string> check_stream_ends(const std::vector<StreamPair>& pairs, const FullReading& output,
                                             const FullReading& source) {
  for (const StreamPair& pair : pairs) {
    const auto source_span = source.spans.find(pair.source_index);
    const std::optional<double> source_length = source.length_of(pair.source_index);
    // A source stream without a timed packet sets no length to reach.
    if (source_span == source.spans.end() || !source_length) continue;
    const std::string name = std::string("Output ") + pair.type + " stream " + std::to_string(pair.output_index);
    const auto output_span = output.spans.find(pair.output_index);
    const std::optional<double> output_length = output.length_of(pair.output_index);
    if (output_span == output.spans.end() || !output_length) return name + " holds no packets";
    if (*output_length < *source_length - allowed_shortfall(output_span->second, source_span->second)) {
      return name + " ends at " + format_time(*output_length) + " of " + format_time(*source_length);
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
    if (s.role == StreamRole::Video || (s.role == StreamRole::Audio && (audio_encoded || s.copy_replacement))) {
      out.push_back(index);
    }
    ++index;
  }
  return out;
}

std::optional<std::string> check_output(const StreamPlan& plan, const std::string& temp_output,
                                        const std::string& source, bool audio_encoded, const ChildStarted& on_start,
                                        const std::optional<EarlyDecode>& decoded) {
  std::string error;
  const std::optional<FullReading> output = probe_full_read(temp_output, error, on_start);
  if (!output) return "Output cannot be read: " + error;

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

  const std::optional<FullReading> original = probe_full_read(source, error, on_start);
  if (!original) return "Could not read the source to compare: " + error;
  const std::vector<StreamPair> pairs = audio_and_video_pairs(plan, output->media);
  if (auto e = check_stream_ends(pairs, *output, *original)) return e;
  // ffprobe reads a file without its index as well as one with it, but a
  // player cannot seek in it. After the stream ends, which tell a cut file
  // by how much it falls short.
  if (auto e = matroska_index_problem(path_from_utf8(temp_output))) return e;

  // Last, as it takes longest: every frame of what this program encoded.
  // Copied streams carry the source's own damage and were read above, packet
  // by packet, but are not decoded.
  std::vector<int> encoded;
  for (const StreamPair& pair : pairs) {
    if (std::string_view(pair.type) == "video" || audio_encoded || pair.copy_replaced) encoded.push_back(pair.output_index);
  }
  std::sort(encoded.begin(), encoded.end());
  if (decoded && decoded->clean) {
    std::vector<int> done = decoded->indexes;
    std::sort(done.begin(), done.end());
    if (done == encoded) return std::nullopt;
  }
  if (auto e = decode_check(temp_output, encoded, on_start)) return "Output cannot be decoded: " + *e;
  return std::nullopt;
}

}  // namespace zephrane
