#include "ffmpeg_tools/deinterlace.h"

#include <array>
#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>

#include "ffmpeg_tools/stream_plan.h"
#include "ffmpeg_tools/text_utils.h"

namespace zephrane {

namespace {

// "30000/1001" as a number of frames a second; nullopt for other text.
std::optional<double> rate_of(std::string_view text) {
  const std::size_t slash = text.find('/');
  const auto num = parse_decimal(text.substr(0, slash));
  if (!num) return std::nullopt;
  if (slash == std::string_view::npos) return *num > 0.0 ? num : std::nullopt;
  const auto den = parse_decimal(text.substr(slash + 1));
  if (!den || *den <= 0.0 || *num <= 0.0) return std::nullopt;
  return *num / *den;
}

// "25", "29.97", "23.976": up to three decimals, without trailing zeros.
std::string rate_text(double rate) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::fixed << std::setprecision(3) << rate;
  std::string text = out.str();
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

// The number after `label` in `text` ("#1:0" of "Output stream #1:0"),
// up to the next character that is not a digit.
std::optional<std::int64_t> number_after(std::string_view text, std::string_view label) {
  const std::size_t at = text.find(label);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(at + label.size());
  return parse_count(rest.substr(0, rest.find_first_not_of("0123456789")));
}

// The number before `label` in `text` ("25" of "25 frames decoded").
std::optional<std::int64_t> number_before(std::string_view text, std::string_view label) {
  const std::size_t at = text.find(label);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t begin = at;
  while (begin > 0 && text[begin - 1] >= '0' && text[begin - 1] <= '9') --begin;
  if (begin == at) return std::nullopt;
  return parse_count(text.substr(begin, at - begin));
}

}  // namespace

bool is_interlaced_field_order(std::string_view field_order) {
  static constexpr std::array<std::string_view, 4> kInterlaced = {"tt", "bb", "tb", "bt"};
  for (const std::string_view name : kInterlaced) {
    if (field_order == name) return true;
  }
  return false;
}

std::vector<std::string> deinterlace_filters() {
  // bwdif: the deinterlacer ffmpeg has had since 4.0, sharper than yadif.
  // One frame for each field, as a television shows interlaced video; only
  // the frames the decoder marks interlaced, so progressive stretches of a
  // mixed stream stay as they are.
  return {"bwdif=mode=send_field:parity=auto:deint=interlaced", "setfield=prog"};
}

std::string deinterlace_note_end(const MediaStream& stream) {
  const std::optional<double> rate = rate_of(stream.frame_rate);
  if (!rate) return ": interlaced frames become two progressive ones each";
  return ": " + rate_text(*rate) + " interlaced frames a second become " + rate_text(*rate * 2.0) +
         " progressive ones";
}

std::vector<std::string> interlaced_count_output(const std::vector<int>& indexes) {
  if (indexes.empty()) return {};
  std::vector<std::string> args;
  for (std::size_t k = 0; k < indexes.size(); ++k) {
    // Built by appending: GCC 12 warns falsely (-Wrestrict) where a literal
    // is put in front of a temporary string.
    std::string map = "0:";
    map += std::to_string(indexes[k]);
    std::string filter = "-filter:";
    filter += std::to_string(k);
    // The field order as the select filter sees it: 0 progressive, 1 top
    // field first, 2 bottom field first; a frame passes where it is not 0.
    args.insert(args.end(), {"-map", map, filter, "select=interlace_type"});
  }
  args.insert(args.end(), {"-f", "null", "-"});
  return args;
}

void read_filter_count_line(FilterCounts& counts, std::string_view line) {
  if (const auto input = number_after(line, "Input stream #0:")) {
    if (const auto frames = number_before(line, " frames decoded")) counts.decoded[static_cast<int>(*input)] = *frames;
    return;
  }
  if (const auto output = number_after(line, "Output stream #1:")) {
    if (const auto frames = number_before(line, " frames encoded")) {
      counts.interlaced[static_cast<int>(*output)] = *frames;
    }
  }
}

std::int64_t frames_out_of_deinterlacer(std::int64_t decoded, std::int64_t interlaced) {
  return decoded + interlaced;
}

std::optional<std::int64_t> frames_expected_from_filter(const FilterCounts& counts, int index, std::size_t place) {
  const auto decoded = counts.decoded.find(index);
  const auto interlaced = counts.interlaced.find(static_cast<int>(place));
  if (decoded == counts.decoded.end() || interlaced == counts.interlaced.end()) return std::nullopt;
  return frames_out_of_deinterlacer(decoded->second, interlaced->second);
}

std::vector<int> deinterlaced_streams(const StreamPlan& plan) {
  std::vector<int> indexes;
  for (const PlannedStream& s : plan.mapped) {
    if (s.role == StreamRole::Video && s.deinterlace) indexes.push_back(s.source.index);
  }
  return indexes;
}

}  // namespace zephrane
