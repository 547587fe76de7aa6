// The colour tags a video's output carries: ffprobe's names for the source's
// primaries, transfer, matrix and range translated to the values ffmpeg's
// options take, and the tags of a picture that the encode turns from RGB into
// YUV. ffprobe and ffmpeg do not share every name ("gbr" against "rgb"), and
// an option given a value it does not know fails the whole encode.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg_tools/media_info.h"

namespace zephrane {

enum class ColourOption { Primaries, Transfer, Matrix, Range };

// The option's name on ffmpeg's command line ("-color_primaries", "-color_trc",
// "-colorspace", "-color_range").
const char* colour_option_name(ColourOption option);

// The value ffmpeg 5.1's option takes for ffprobe's name `probe_name`;
// nullopt for a name outside the table. Pure.
std::optional<std::string> ffmpeg_colour_value(ColourOption option, std::string_view probe_name);

// The matrix and range with which an RGB source is turned into YUV for the
// encoder, named as ffmpeg's options take them.
inline constexpr std::string_view kRgbToYuvMatrix = "bt709";
inline constexpr std::string_view kRgbToYuvRange = "tv";

struct OutputColours {
  // Each an option and its value, in the order of ColourOption; a tag the
  // source lacks, or whose value is outside the table, is not there.
  std::vector<std::pair<ColourOption, std::string>> tags;
  // The source's values that were left out ("colour matrix 'foo'").
  std::vector<std::string> left_out;
};

// The filter that sets the tags on the frames themselves
// ("setparams=color_primaries=bt2020:color_trc=smpte2084:colorspace=bt2020nc:range=tv"),
// empty for no tags. ffmpeg 7 tags the output with what its frames carry and
// passes over "-color_primaries" and "-color_trc"; earlier versions read the
// options. Set in both places, the tags hold on every version. The filter
// names two values otherwise than the options do (gamma22 is "bt470m",
// the RGB matrix "gbr"). Pure.
std::string colour_tag_filter(const OutputColours& colours);

// The tags of the output of video `source`. With `from_rgb` the picture is
// turned into YUV with kRgbToYuvMatrix and kRgbToYuvRange, which become its
// matrix and range; its primaries and transfer stay the source's. Pure.
OutputColours output_colours(const MediaStream& source, bool from_rgb);

}  // namespace zephrane
