/*
 * Builds ffprobe command lines, runs them and turns the JSON answers into stream, chapter and HDR
 * descriptions. The argument builders and parsers touch no process; run_json_probe joins one of
 * each, and media_of and stream_of do the reading that the media and source probes share. The
 * source probe goes furthest: it reads streams and a few frames in one run, repeats over the whole
 * file when an audio stream declares no data, then probes single video streams that still have no
 * frame. Metadata from a frame takes precedence over the stream's own, and frame_read marks the
 * streams already served. A missing or mistyped stream field keeps its default, while a document
 * without a stream list is a failure.
 */
#include "ffmpeg_tools/media_info.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "ffmpeg_tools/text_utils.h"
#include "process/process.h"

namespace zephrane {

namespace {

using nlohmann::json;

// How many packets, of all streams together, the source probe decodes for
// their side data: enough to reach the first picture of every video track in
// the interleaved order of any usual file, few enough to cost little.
constexpr int kSourceProbePackets = 10;

// Missing keys, floats, booleans and nested values all come back as an empty string, so callers
// test for emptiness alone. Integers are turned into text because some fields may arrive as either
// a number or a string.
std::string text_of(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<long long>());
  return {};
}

// A colour tag as ffmpeg's options take it back; empty when unknown.
std::string colour_tag(const json& stream, const char* key) {
  std::string value = text_of(stream, key);
  if (value == "unknown" || value == "unspecified" || value == "reserved") value.clear();
  return value;
}

// "34000/50000" in units of 1/`unit`, rounded: 34000 for a unit of 50000.
std::optional<long long> in_units(const json& side_data, const char* key, double unit) {
  const std::string text = text_of(side_data, key);
  const std::size_t slash = text.find('/');
  // Without a slash, `slash` is npos and substr takes the whole text, so a plain "1000" is read as
  // well as "10000000/10000".
  const auto num = parse_decimal(std::string_view(text).substr(0, slash));
  if (!num) return std::nullopt;
  double value = *num;
  if (slash != std::string::npos) {
    const auto den = parse_decimal(std::string_view(text).substr(slash + 1));
    // Division by zero would give an infinity or NaN, which llround cannot turn into a meaningful
    // number.
    if (!den || *den == 0.0) return std::nullopt;
    value /= *den;
  }
  return std::llround(value * unit);
}

// All or nothing: one absent or unreadable value of the ten gives an empty string, never a partly
// filled one. A green_x of "13250/50000" becomes 13250, and a max_luminance of "10000000/10000"
// becomes 10000000, since each unit cancels the usual denominator.
std::string master_display_of(const json& side_data) {
  constexpr double kChroma = 50000.0;
  constexpr double kLuma = 10000.0;
  // The order matters: the values are later picked by position, two for each of G, B, R and WP, so
  // a key moved here would land under the wrong letter.
  const std::array<const char*, 8> keys = {"green_x", "green_y", "blue_x",        "blue_y",
                                           "red_x",   "red_y",   "white_point_x", "white_point_y"};
  std::array<long long, 8> chroma{};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto value = in_units(side_data, keys[i], kChroma);
    if (!value) return {};
    chroma[i] = *value;
  }
  const auto max_l = in_units(side_data, "max_luminance", kLuma);
  const auto min_l = in_units(side_data, "min_luminance", kLuma);
  if (!max_l || !min_l) return {};
  const auto pair = [](long long a, long long b) { return "(" + std::to_string(a) + "," + std::to_string(b) + ")"; };
  return "G" + pair(chroma[0], chroma[1]) + "B" + pair(chroma[2], chroma[3]) + "R" + pair(chroma[4], chroma[5]) +
         "WP" + pair(chroma[6], chroma[7]) + "L" + pair(*max_l, *min_l);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Takes a stream or a frame, since both keep their side data under the same key. A missing list
// gives an empty HdrInfo, and where a type occurs twice the later entry replaces the earlier one.
HdrInfo hdr_of(const json& owner) {
  HdrInfo hdr;
  const auto list = owner.find("side_data_list");
  if (list == owner.end() || !list->is_array()) return hdr;
  for (const json& side_data : *list) {
    if (!side_data.is_object()) continue;
    const std::string type = text_of(side_data, "side_data_type");
    if (type == "Mastering display metadata") {
      hdr.master_display = master_display_of(side_data);
    } else if (type == "Content light level metadata") {
      const std::string max_content = text_of(side_data, "max_content");
      const std::string max_average = text_of(side_data, "max_average");
      // Both numbers are needed, as the result is the pair: 1000 and 400 give "1000,400". With one
      // absent the field stays as it was.
      if (!max_content.empty() && !max_average.empty()) hdr.content_light = max_content + "," + max_average;
    } else if (contains(type, "Dolby Vision") || contains(type, "DOVI")) {
      // Set without a look at the present value, while the HDR10+ branch fills only an empty one:
      // with both in the list, Dolby Vision wins in either order.
      hdr.dynamic = "Dolby Vision";
    } else if (hdr.dynamic.empty() && (contains(type, "HDR10+") || contains(type, "2094-40"))) {
      hdr.dynamic = "HDR10+";
    }
  }
  return hdr;
}

// The turn a stream's display matrix asks for, in whole degrees; 0 for none.
int rotation_of(const json& stream) {
  const auto list = stream.find("side_data_list");
  if (list == stream.end() || !list->is_array()) return 0;
  for (const json& side_data : *list) {
    if (!side_data.is_object() || text_of(side_data, "side_data_type") != "Display Matrix") continue;
    const auto rotation = side_data.find("rotation");
    if (rotation == side_data.end() || !rotation->is_number()) continue;
    // The remainder keeps its sign, so -90 stays -90, 450 becomes 90 and a full turn of 360
    // becomes 0. The first display matrix with a numeric rotation decides.
    return static_cast<int>(std::lround(rotation->get<double>())) % 360;
  }
  return 0;
}

// Whether a stream's display matrix is something other than a plain turn:
// a mirror or flip. ffprobe prints the matrix as three rows of a label and
// three numbers ("00000000:  65536  0  0"); the first two of the first two
// rows are the turn and scale, in 16.16 fixed point.
bool mirrored_of(const json& stream) {
  const auto list = stream.find("side_data_list");
  if (list == stream.end() || !list->is_array()) return false;
  for (const json& side_data : *list) {
    if (!side_data.is_object() || text_of(side_data, "side_data_type") != "Display Matrix") continue;
    std::istringstream rows(text_of(side_data, "displaymatrix"));
    std::vector<double> values;
    std::string word;
    while (rows >> word) {
      // Row labels such as "00000000:" are dropped, leaving the nine numbers in row order.
      if (word.ends_with(':')) continue;
      const std::optional<double> value = parse_integer(word);
      if (!value) return false;
      values.push_back(*value);
    }
    // An absent matrix text gives no values and ends here too, so what cannot be read counts as
    // not mirrored.
    if (values.size() != 9) return false;
    // Three values a row put the second row's first two at 3 and 4. A quarter turn (0, 65536,
    // -65536, 0) gives differences of 0 and passes as plain; a horizontal flip (-65536, 0, 0,
    // 65536) differs by 131072 on the diagonal. The tolerance of 1 allows for rounding in the
    // fixed-point values.
    const double a = values[0], b = values[1], c = values[3], d = values[4];
    // A turn is [cos sin; -sin cos]: the same on the diagonal, opposite off it.
    return std::abs(a - d) > 1 || std::abs(b + c) > 1;
  }
  return false;
}

// Some steps build on earlier ones: attached_pic searches the dispositions gathered before it,
// declares_no_data needs the type, and the Dolby Vision tag check must follow the assignment of
// `hdr`, which replaces the whole struct.
MediaStream stream_of(const json& s) {
  MediaStream stream;
  if (const auto index = s.find("index"); index != s.end() && index->is_number_integer()) {
    stream.index = index->get<int>();
  }
  stream.type = text_of(s, "codec_type");
  stream.codec = text_of(s, "codec_name");
  const std::string tag = text_of(s, "codec_tag_string");
  // A data track ffmpeg knows only as bytes is named by its tag ("gpmd").
  if (stream.codec.empty() || stream.codec == "unknown" || stream.codec == "none" ||
      (stream.type == "data" && stream.codec == "bin_data" && !tag.empty() && tag.find('[') == std::string::npos)) {
    // ffprobe writes unprintable tag bytes in brackets, as in "[0][0][0][0]"; such a tag names
    // nothing, so the codec becomes "unknown".
    stream.codec = !tag.empty() && tag.find('[') == std::string::npos ? tag : "unknown";
  }
  if (const auto disposition = s.find("disposition"); disposition != s.end() && disposition->is_object()) {
    for (const auto& [name, value] : disposition->items()) {
      if (value.is_number_integer() && value.get<int>() != 0) stream.dispositions.push_back(name);
    }
  }
  stream.attached_pic =
      std::find(stream.dispositions.begin(), stream.dispositions.end(), "attached_pic") != stream.dispositions.end();
  stream.pix_fmt = text_of(s, "pix_fmt");
  if (const auto channels = s.find("channels"); channels != s.end() && channels->is_number_integer()) {
    stream.channels = channels->get<int>();
  }
  if (stream.type == "audio") {
    // ffprobe prints the sample rate as text ("48000"), the channels as a number.
    const auto channels = s.find("channels");
    // An absent channel count is not a declaration of none; it must be present and zero or less.
    const bool no_channels = channels != s.end() && channels->is_number_integer() && channels->get<long long>() <= 0;
    // A rate that is present but unreadable falls back to 1.0 and so does not count as a
    // declaration, whereas "0" does. The contains test keeps an absent rate out.
    const bool no_rate = s.contains("sample_rate") && parse_integer(text_of(s, "sample_rate")).value_or(1.0) <= 0.0;
    stream.declares_no_data = no_channels || no_rate;
  }
  for (const auto& [key, field] : {std::pair{"width", &stream.width}, std::pair{"height", &stream.height}}) {
    if (const auto it = s.find(key); it != s.end() && it->is_number_integer()) {
      // Read as long long so that a huge number is not narrowed before the range check. Sizes from
      // 1 to 1048575 are kept; anything else becomes 0, which stands for unknown.
      const long long value = it->get<long long>();
      *field = value > 0 && value < (1 << 20) ? static_cast<int>(value) : 0;
    }
  }
  stream.duration = text_of(s, "duration");
  stream.color_primaries = colour_tag(s, "color_primaries");
  stream.color_transfer = colour_tag(s, "color_transfer");
  stream.color_space = colour_tag(s, "color_space");
  stream.color_range = colour_tag(s, "color_range");
  stream.field_order = text_of(s, "field_order");
  if (stream.field_order == "unknown") stream.field_order.clear();
  for (const char* key : {"avg_frame_rate", "r_frame_rate"}) {
    // The average rate is tried first and the base rate only when that is unusable. "0/0" and
    // "25/0" are both passed over, while "30000/1001" is taken as it stands.
    const std::string rate = text_of(s, key);
    // "0/0" where the rate is not known.
    if (!rate.empty() && !rate.starts_with("0/") && rate.find("/0") == std::string::npos) {
      stream.frame_rate = rate;
      break;
    }
  }
  stream.rotation = rotation_of(s);
  stream.mirrored = mirrored_of(s);
  if (const auto captions = s.find("closed_captions"); captions != s.end() && captions->is_number_integer()) {
    stream.closed_captions = captions->get<int>() != 0;
  }
  if (const auto tags = s.find("tags"); tags != s.end() && tags->is_object()) {
    stream.filename = text_of(*tags, "filename");
    stream.mimetype = text_of(*tags, "mimetype");
    stream.alpha = text_of(*tags, "alpha_mode") == "1";
  }
  stream.hdr = hdr_of(s);
  // Dolby Vision in MP4 announces itself by its sample entry as well.
  static constexpr std::array<std::string_view, 5> kDolbyTags = {"dvh1", "dvhe", "dva1", "dvav", "dav1"};
  // The tag overrides what the side data said, so a stream marked HDR10+ above still ends up as
  // Dolby Vision.
  if (std::find(kDolbyTags.begin(), kDolbyTags.end(), tag) != kDolbyTags.end()) stream.hdr.dynamic = "Dolby Vision";
  return stream;
}

// Runs a probe that answers in JSON and reads its answer with `parse`; on
// failure sets `error` to ffprobe's complaint, or to `unreadable` when the
// answer is not what `parse` reads.
template <typename Parse>
auto run_json_probe(const std::vector<std::string>& args, Parse parse, const char* unreadable, std::string& error)
    -> decltype(parse(std::string_view())) {
  const RunResult run = run_capture(args);
  // A non-zero exit discards whatever output was captured. `error` is written only on failure; a
  // successful probe leaves the caller's string untouched.
  if (!run.started || run.exit_code != 0) {
    error = describe_run_failure(run, "ffprobe");
    return std::nullopt;
  }
  auto result = parse(run.out);
  if (!result) error = unreadable;
  return result;
}

}  // namespace

// Works field by field, and values already present win. The result can therefore combine two
// sources: mastering data from a frame with a light level from its stream.
void HdrInfo::merge(const HdrInfo& other) {
  if (master_display.empty()) master_display = other.master_display;
  if (content_light.empty()) content_light = other.content_light;
  if (dynamic.empty()) dynamic = other.dynamic;
}

std::vector<std::string> media_probe_args(const std::string& file_path) {
  return {"ffprobe", "-v", "error", "-show_streams", "-show_chapters", "-of", "json", file_path};
}

// `index` is the stream's number in the file, not its place among the video streams. The interval
// "%+#1" ends the read after one packet, and the entry list limits the answer to side data.
std::vector<std::string> first_frame_probe_args(const std::string& file_path, int index) {
  return {"ffprobe", "-v", "error", "-select_streams", std::to_string(index), "-read_intervals", "%+#1",
          "-show_frames", "-show_entries", "frame=side_data_list", "-of", "json", file_path};
}

// The first value is in microseconds: 24 x 3600 x 1000000 = 86400000000. The second is the largest
// signed 64-bit integer.
std::vector<std::string> whole_file_probe_window() {
  // The largest values the options take: a day of media, and bytes beyond
  // any file.
  return {"-analyzeduration", "86400000000", "-probesize", "9223372036854775807"};
}

std::vector<std::string> source_probe_args(const std::string& file_path, const std::vector<std::string>& window) {
  std::vector<std::string> args = {"ffprobe", "-v", "error"};
  args.insert(args.end(), window.begin(), window.end());
  // Naming the frame section among the entries makes ffprobe print frames as well as streams.
  // stream_index has to stay in that list, because parse_source_json uses it to match a frame to
  // its stream.
  args.insert(args.end(), {"-show_streams", "-show_chapters",
          "-read_intervals", "%+#" + std::to_string(kSourceProbePackets),
          // "frame_side_data", not "side_data": the latter names the packets'
          // side data too, and with packets shown ffprobe lists packets and
          // frames together under another key.
          "-show_entries", "format=duration:frame=stream_index,side_data_list:frame_side_data", "-of", "json",
          file_path});
  return args;
}

namespace {

// An empty stream array is a valid answer and gives an empty list. Entries that are not objects
// are skipped, so a stream's place in the vector need not equal its `index`.
std::optional<MediaInfo> media_of(const json& doc) {
  if (!doc.is_object()) return std::nullopt;
  const auto streams = doc.find("streams");
  if (streams == doc.end() || !streams->is_array()) return std::nullopt;
  MediaInfo info;
  for (const json& s : *streams) {
    if (s.is_object()) info.streams.push_back(stream_of(s));
  }
  if (const auto chapters = doc.find("chapters"); chapters != doc.end() && chapters->is_array()) {
    info.chapters = static_cast<int>(chapters->size());
  }
  if (const auto format = doc.find("format"); format != doc.end() && format->is_object()) {
    info.format_duration = text_of(*format, "duration");
  }
  return info;
}

}  // namespace

std::optional<MediaInfo> parse_media_json(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value, which is not an object, so
  // media_of answers nullopt.
  return media_of(json::parse(text, nullptr, /*allow_exceptions=*/false));
}

std::optional<MediaInfo> parse_source_json(std::string_view text) {
  const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  std::optional<MediaInfo> info = media_of(doc);
  if (!info) return std::nullopt;
  const auto frames = doc.find("frames");
  // No frames is not a failure: the streams are returned with frame_read unset, which tells
  // probe_source where a further probe is needed.
  if (frames == doc.end() || !frames->is_array()) return info;
  for (const json& frame : *frames) {
    if (!frame.is_object()) continue;
    const auto index = frame.find("stream_index");
    if (index == frame.end() || !index->is_number_integer()) continue;
    const auto stream = std::find_if(info->streams.begin(), info->streams.end(),
                                     [&](const MediaStream& s) { return s.index == index->get<int>(); });
    // Only a stream's first frame counts; later frames and those of unlisted streams are ignored.
    if (stream == info->streams.end() || stream->frame_read) continue;
    // The frame's own metadata first: it is what the pictures carry.
    HdrInfo hdr = hdr_of(frame);
    hdr.merge(stream->hdr);
    stream->hdr = hdr;
    stream->frame_read = true;
  }
  return info;
}

std::optional<MediaInfo> probe_source(const std::string& file_path, std::string& error, bool whole_file) {
  const std::vector<std::string> window = whole_file_probe_window();
  std::optional<MediaInfo> info = run_json_probe(source_probe_args(file_path, whole_file ? window : std::vector<std::string>{}),
                                                 parse_source_json, "ffprobe gave no stream list", error);
  if (!info) return std::nullopt;
  // Recorded only for the whole-file run, so an empty probe_window means that ffprobe's defaults
  // were enough.
  if (whole_file) info->probe_window = window;
  const bool undescribed = std::any_of(info->streams.begin(), info->streams.end(),
                                       [](const MediaStream& s) { return s.declares_no_data; });
  // Starts again with the wide window and drops the first answer. It recurses at most once, since
  // the second call has `whole_file` set, even if a stream still declares no data.
  if (undescribed && !whole_file) return probe_source(file_path, error, true);
  for (MediaStream& stream : info->streams) {
    // Cover pictures are left out, and streams whose frame came with the source probe need no
    // second process.
    if (stream.type != "video" || stream.attached_pic || stream.frame_read) continue;
    const std::optional<HdrInfo> frame = probe_first_frame(file_path, stream.index, error);
    // One failed frame probe fails the whole call, with `error` already set by probe_first_frame.
    if (!frame) return std::nullopt;
    HdrInfo hdr = *frame;
    hdr.merge(stream.hdr);
    stream.hdr = hdr;
    stream.frame_read = true;
  }
  return info;
}

// Keeps two outcomes apart: nullopt for text that is not a JSON object, and an empty HdrInfo for a
// readable answer with no frame or no metadata. Callers treat only the first as an error.
std::optional<HdrInfo> parse_first_frame_json(std::string_view text) {
  const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  HdrInfo hdr;
  const auto frames = doc.find("frames");
  if (frames == doc.end() || !frames->is_array() || frames->empty()) return hdr;
  if (frames->front().is_object()) hdr = hdr_of(frames->front());
  return hdr;
}

std::optional<MediaInfo> probe_media(const std::string& file_path, std::string& error) {
  return run_json_probe(media_probe_args(file_path), parse_media_json, "ffprobe gave no stream list", error);
}

std::optional<HdrInfo> probe_first_frame(const std::string& file_path, int index, std::string& error) {
  return run_json_probe(first_frame_probe_args(file_path, index), parse_first_frame_json,
                        "ffprobe gave no frame list", error);
}

}  // namespace zephrane
