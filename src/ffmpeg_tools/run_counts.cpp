#include "ffmpeg_tools/run_counts.h"

#include <array>

#include "ffmpeg_tools/text_utils.h"

namespace zephrane {

namespace {

// ffmpeg's log levels, as "-v level+..." tags its lines.
constexpr std::array<std::string_view, 8> kLevels = {"quiet", "panic",   "fatal", "error",
                                                     "warning", "info", "verbose", "debug"};

// The leading run of digits of `text` as a number, and the rest after it.
std::optional<std::int64_t> leading_number(std::string_view& text) {
  std::size_t end = 0;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == 0) return std::nullopt;
  const auto value = parse_count(text.substr(0, end));
  text.remove_prefix(end);
  return value;
}

// "(133120 samples)" within `item`, if any.
std::optional<std::int64_t> samples_in(std::string_view item) {
  const std::size_t open = item.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view rest = item.substr(open + 1);
  const auto value = leading_number(rest);
  if (!value || !rest.starts_with(" samples)")) return std::nullopt;
  return value;
}

// "#0:1 (audio): 131 packets read (26296 bytes); 130 frames decoded (133120
// samples); ": the stream index, and each item by its words.
template <typename Apply>
void read_stream_line(std::string_view text, Apply apply) {
  if (!text.starts_with("#0:")) return;
  text.remove_prefix(3);
  const auto index = leading_number(text);
  const std::size_t colon = text.find("): ");
  if (!index || colon == std::string_view::npos) return;
  text.remove_prefix(colon + 3);
  while (!text.empty()) {
    const std::size_t end = text.find(';');
    std::string_view item = trim_ascii(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::optional<std::int64_t> samples = samples_in(item);
    const auto count = leading_number(item);
    if (!count) continue;
    item = trim_ascii(item.substr(0, item.find('(')));
    apply(static_cast<int>(*index), item, *count, samples);
  }
}

}  // namespace

std::string_view without_prefix_and_level(std::string_view line, std::string_view& level) {
  level = {};
  // "[hevc @ 0x55d0c8a1e800] ", "[in#0/matroska,webm @ 0x55...] ": a
  // context's name, " @ " and its address; then the level, if any.
  line = without_log_tags(line);
  if (!line.starts_with('[')) return line;
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) return line;
  const std::string_view word = line.substr(1, close - 1);
  for (const std::string_view known : kLevels) {
    if (word != known) continue;
    level = word;
    line.remove_prefix(close + 1);
    if (line.starts_with(' ')) line.remove_prefix(1);
    break;
  }
  return line;
}

void RunCountsReader::line(std::string_view raw) {
  std::string_view text = trim_ascii(raw);
  // The progress output: "dup_frames=0", "drop_frames=2", in each block.
  for (const auto& [key, target] : {std::pair{std::string_view("dup_frames="), &counts_.duplicated},
                                    std::pair{std::string_view("drop_frames="), &counts_.dropped}}) {
    if (!text.starts_with(key)) continue;
    std::string_view value = text.substr(key.size());
    if (const auto n = leading_number(value); n && value.empty()) *target = *n;
    return;
  }
  std::string_view level;
  text = trim_ascii(without_prefix_and_level(text, level));
  if (text.starts_with("Input stream ")) {
    read_stream_line(text.substr(13), [this](int index, std::string_view words, std::int64_t count,
                                             std::optional<std::int64_t> samples) {
      InputStreamCount& c = counts_.inputs[index];
      if (words == "packets read") c.packets = count;
      if (words == "frames decoded") c.frames = count;
      if (words == "decode errors") c.decode_errors = count;
      if (samples) c.samples = samples;
    });
  } else if (text.starts_with("Output stream ")) {
    read_stream_line(text.substr(14), [this](int index, std::string_view words, std::int64_t count,
                                             std::optional<std::int64_t> samples) {
      OutputStreamCount& c = counts_.outputs[index];
      if (words == "frames encoded") c.frames = count;
      if (words == "packets muxed") c.packets = count;
      if (samples) c.samples = samples;
    });
  } else if (text.starts_with("Total: ")) {
    if (text.ends_with(" demuxed")) counts_.inputs_whole = true;
    if (text.ends_with(" muxed") && !text.ends_with(" demuxed")) counts_.outputs_whole = true;
  }
}

RunCounts run_counts_of(std::string_view text) {
  RunCountsReader reader;
  while (!text.empty()) {
    const std::size_t eol = text.find_first_of("\r\n");
    reader.line(text.substr(0, eol));
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
  }
  return reader.counts();
}

}  // namespace zephrane
