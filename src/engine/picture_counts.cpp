/*
 * Pairs the copy's video streams with the planned ones purely by order, then compares packet
 * counts for the moved and deinterlaced ones, stopping at the first mismatch.
 */
#include "engine/picture_counts.h"

#include <cstdint>
#include <vector>

namespace zephrane {

std::optional<std::string> check_video_packets(const StreamPlan& plan, const FullReading& output,
                                               const FullReading& source,
                                               const std::optional<FilterCounts>& filter_counts) {
  std::vector<const PlannedStream*> videos;
  for (const PlannedStream& s : plan.mapped) {
    if (s.role == StreamRole::Video) videos.push_back(&s);
  }
  std::size_t next = 0;
  std::size_t deinterlaced = 0;
  for (const MediaStream& s : output.media.streams) {
    // Cover pictures are also typed as video; letting one through would use up a plan entry and
    // shift every later pairing.
    if (s.type != "video" || s.attached_pic || next >= videos.size()) continue;
    const PlannedStream& planned = *videos[next++];
    if (!planned.moved && !planned.deinterlace) continue;
    std::string name = "Output video stream ";
    name += std::to_string(s.index);
    std::optional<std::int64_t> expected;
    if (planned.moved) {
      const auto listed = source.packets_from_key.find(planned.source.index);
      // A source stream with no entry expects 0, so any packet held in the copy fails.
      expected = listed == source.packets_from_key.end() ? 0 : listed->second;
    } else {
      if (filter_counts) expected = frames_expected_from_filter(*filter_counts, planned.source.index, deinterlaced);
      // Counts deinterlaced streams only: for a plan of moved, deinterlaced, deinterlaced, the
      // filter lookups get 0 and then 1.
      ++deinterlaced;
      if (!expected) return name + ": the encode did not say how many frames it deinterlaced";
    }
    const auto found = output.packets.find(s.index);
    const std::int64_t held = found == output.packets.end() ? 0 : found->second;
    if (held != *expected) {
      return name + " holds " + std::to_string(held) + " packets, " + std::to_string(*expected) + " expected";
    }
  }
  return std::nullopt;
}

}  // namespace zephrane
