#include "engine/output_check.h"

#include <algorithm>
#include <vector>

#include "ffmpeg_tools/media_info.h"
#include "ffmpeg_tools/pixel_formats.h"
#include "model/format.h"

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

}  // namespace

std::optional<std::string> check_output(const StreamPlan& plan, const std::string& temp_output,
                                        double source_duration) {
  std::string probe_error;
  const std::optional<MediaInfo> output = probe_media(temp_output, probe_error);
  // An output ffprobe cannot read has no length to measure either.
  if (!output) return std::string("Could not verify output duration");

  const StreamCounts expected = expected_counts(plan);
  const StreamCounts found = counts_of(*output);
  if (auto e = check_count(found.video, expected.video, "video")) return e;
  if (auto e = check_count(found.audio, expected.audio, "audio")) return e;
  if (auto e = check_count(found.subtitle, expected.subtitle, "subtitle")) return e;
  if (auto e = check_count(found.attachment, expected.attachment, "attachment")) return e;
  if (auto e = check_video(plan, *output)) return e;
  if (output->chapters < plan.chapters) {
    return "Output lacks " + std::to_string(plan.chapters - output->chapters) + " of " +
           std::to_string(plan.chapters) + " chapters";
  }

  // The length of the picture: the first video stream's packets, or every
  // packet of a file without video.
  const auto video = std::find_if(output->streams.begin(), output->streams.end(),
                                  [](const MediaStream& s) { return s.type == "video" && !s.attached_pic; });
  const int index = video != output->streams.end() ? video->index : -1;
  const std::optional<double> length = probe_media_end(temp_output, index, source_duration);
  if (!length) return std::string("Could not verify output duration");
  const double allowed_shortfall = std::max(1.0, source_duration * 0.005);
  if (*length < source_duration - allowed_shortfall) {
    return "Output shorter than source (" + format_time(*length) + " of " + format_time(source_duration) + ")";
  }
  return std::nullopt;
}

}  // namespace zephrane
