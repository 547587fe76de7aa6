/*
 * Carries a source's colour description over to the output. output_colours takes the names ffprobe
 * gave for a stream, turns them through the tables into values for ffmpeg's options, and sets
 * aside as text those the tables do not know. colour_tag_filter then writes the resulting tags as
 * one setparams filter, whose spelling differs from the options' in a few places. The tables are
 * constant and nothing else is shared, so a result depends on the arguments alone.
 */
#include "ffmpeg_tools/colour_tags.h"

#include <algorithm>
#include <array>

namespace zephrane {

namespace {

// Both views point at string literals, so they stay valid for the whole run. The arrays below
// state their length: a new row needs the number raised, or it does not compile, while a number
// set too high adds rows with two empty views, which an empty name would match.
struct Translation {
  std::string_view probe;   // as ffprobe prints it
  std::string_view option;  // as ffmpeg's option takes it
};

// Every name ffprobe of ffmpeg 5.1 prints for a set value, against the
// constants of the options in "ffmpeg -h full". Where both spell it the same
// the entry says so; names ffprobe prints for nothing set ("unknown",
// "unspecified", "reserved") never reach this table.
constexpr std::array<Translation, 12> kPrimaries = {{{"bt709", "bt709"},
                                                     {"bt470m", "bt470m"},
                                                     {"bt470bg", "bt470bg"},
                                                     {"smpte170m", "smpte170m"},
                                                     {"smpte240m", "smpte240m"},
                                                     {"film", "film"},
                                                     {"bt2020", "bt2020"},
                                                     {"smpte428", "smpte428"},
                                                     {"smpte431", "smpte431"},
                                                     {"smpte432", "smpte432"},
                                                     {"ebu3213", "ebu3213"},
                                                     {"jedec-p22", "jedec-p22"}}};

// The gamma22 and gamma28 rows hold the option's spelling; colour_tag_filter spells these two
// differently for setparams, so a change here has to be matched there.
constexpr std::array<Translation, 16> kTransfer = {{{"bt709", "bt709"},
                                                    {"gamma22", "gamma22"},
                                                    {"gamma28", "gamma28"},
                                                    {"smpte170m", "smpte170m"},
                                                    {"smpte240m", "smpte240m"},
                                                    {"linear", "linear"},
                                                    {"log100", "log100"},
                                                    {"log316", "log316"},
                                                    {"iec61966-2-4", "iec61966-2-4"},
                                                    {"bt1361e", "bt1361e"},
                                                    {"iec61966-2-1", "iec61966-2-1"},
                                                    {"bt2020-10", "bt2020-10"},
                                                    {"bt2020-12", "bt2020-12"},
                                                    {"smpte2084", "smpte2084"},
                                                    {"smpte428", "smpte428"},
                                                    {"arib-std-b67", "arib-std-b67"}}};

// ffprobe calls the matrix of an RGB picture "gbr", the option "rgb"; the
// output of such a source is YUV, so the name is translated for
// completeness only.
constexpr std::array<Translation, 13> kMatrix = {{{"gbr", "rgb"},
                                                  {"bt709", "bt709"},
                                                  {"fcc", "fcc"},
                                                  {"bt470bg", "bt470bg"},
                                                  {"smpte170m", "smpte170m"},
                                                  {"smpte240m", "smpte240m"},
                                                  {"ycgco", "ycgco"},
                                                  {"bt2020nc", "bt2020nc"},
                                                  {"bt2020c", "bt2020c"},
                                                  {"smpte2085", "smpte2085"},
                                                  {"chroma-derived-nc", "chroma-derived-nc"},
                                                  {"chroma-derived-c", "chroma-derived-c"},
                                                  {"ictcp", "ictcp"}}};

constexpr std::array<Translation, 2> kRange = {{{"tv", "tv"}, {"pc", "pc"}}};

// Compares the whole name, case included, and returns a copy the caller owns. In kMatrix "gbr"
// gives "rgb", while "GBR" gives nullopt. N is deduced, as the tables differ in length.
template <std::size_t N>
std::optional<std::string> look_up(const std::array<Translation, N>& table, std::string_view name) {
  const auto it = std::find_if(table.begin(), table.end(), [&](const Translation& t) { return t.probe == name; });
  if (it == table.end()) return std::nullopt;
  return std::string(it->option);
}

const char* description(ColourOption option) {
  switch (option) {
    case ColourOption::Primaries: return "colour primaries";
    case ColourOption::Transfer: return "colour transfer";
    case ColourOption::Matrix: return "colour matrix";
    case ColourOption::Range: return "colour range";
  }
  // Reached only by a value that is none of the enumerators; the switch has no default, so a
  // compiler can warn when a new one is not handled.
  return "colour";
}

}  // namespace

const char* colour_option_name(ColourOption option) {
  switch (option) {
    case ColourOption::Primaries: return "-color_primaries";
    case ColourOption::Transfer: return "-color_trc";
    case ColourOption::Matrix: return "-colorspace";
    case ColourOption::Range: return "-color_range";
  }
  return "-colorspace";
}

// The option picks the table, because the same name can be known to one and not to another:
// "bt2020" is found as primaries but not as a matrix, where the names are "bt2020nc" and
// "bt2020c".
std::optional<std::string> ffmpeg_colour_value(ColourOption option, std::string_view probe_name) {
  switch (option) {
    case ColourOption::Primaries: return look_up(kPrimaries, probe_name);
    case ColourOption::Transfer: return look_up(kTransfer, probe_name);
    case ColourOption::Matrix: return look_up(kMatrix, probe_name);
    case ColourOption::Range: return look_up(kRange, probe_name);
  }
  return std::nullopt;
}

// Tags come out in a fixed order: primaries, transfer, matrix, range. With primaries "bt709",
// transfer "foo" and the rest empty, tags holds only the primaries and left_out holds "colour
// transfer 'foo'".
OutputColours output_colours(const MediaStream& source, bool from_rgb) {
  OutputColours out;
  const auto add = [&](ColourOption option, const std::string& value) {
    // An empty value means the source says nothing, so it yields neither a tag nor an entry in
    // left_out.
    if (value.empty()) return;
    if (auto translated = ffmpeg_colour_value(option, value)) {
      out.tags.emplace_back(option, std::move(*translated));
    } else {
      out.left_out.push_back(std::string(description(option)) + " '" + value + "'");
    }
  };
  add(ColourOption::Primaries, source.color_primaries);
  add(ColourOption::Transfer, source.color_transfer);
  // Primaries and transfer still come from the source here, but its matrix and range are not read,
  // so they cannot end up in left_out either. The two constants bypass the tables and must already
  // be spelt as the options take them.
  if (from_rgb) {
    // What the scaler was told to use, whatever the source said.
    out.tags.emplace_back(ColourOption::Matrix, std::string(kRgbToYuvMatrix));
    out.tags.emplace_back(ColourOption::Range, std::string(kRgbToYuvRange));
    return out;
  }
  add(ColourOption::Matrix, source.color_space);
  add(ColourOption::Range, source.color_range);
  return out;
}

// Primaries "bt709" and range "tv" give "setparams=color_primaries=bt709:range=tv". Without tags
// the result is an empty string, not a filter without arguments.
std::string colour_tag_filter(const OutputColours& colours) {
  std::string filter;
  for (const auto& [option, value] : colours.tags) {
    std::string_view name;
    // Views the tag's own string or a literal; it is copied into the filter before the loop moves
    // on.
    std::string_view filter_value = value;
    switch (option) {
      case ColourOption::Primaries: name = "color_primaries"; break;
      case ColourOption::Transfer:
        name = "color_trc";
        // setparams knows these two curves by the names of the systems that use them, gamma 2.2 as
        // bt470m and gamma 2.8 as bt470bg.
        if (value == "gamma22") filter_value = "bt470m";
        if (value == "gamma28") filter_value = "bt470bg";
        break;
      case ColourOption::Matrix:
        name = "colorspace";
        // Turns the option's spelling back into the one ffprobe prints, which setparams shares,
        // undoing the first row of kMatrix.
        if (value == "rgb") filter_value = "gbr";
        break;
      case ColourOption::Range: name = "range"; break;
    }
    // Tested before anything is added, so only the first tag gets the filter's name and later ones
    // a colon.
    filter += filter.empty() ? "setparams=" : ":";
    filter += name;
    filter += '=';
    filter += filter_value;
  }
  return filter;
}

}  // namespace zephrane
