/*
 * Turns the text and JSON that ffmpeg and ffprobe print into answers about pixel formats and
 * encoders, and remembers them in caches shared by all threads. The parse functions and name tests
 * touch no shared state; the lookups around them check a cache under the mutex, release it, run
 * the tool, then lock again to store what was parsed. A tool that fails to start or exits nonzero
 * gives nullopt and leaves the caches as they were, so the next call asks again. The two encoder
 * lookups share one stored help text and parse their own line from it at each call.
 */
#include "ffmpeg_tools/pixel_formats.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ffmpeg_tools/text_utils.h"
#include "process/process.h"

namespace zephrane {

namespace {

// Both tables are asked of ffmpeg outside the lock, so a slow ffmpeg never
// holds up another thread that only reads them.
std::mutex cache_mutex;
// Replaced as a whole by each successful read, not merged.
std::map<std::string, int> depth_cache;
// Each encoder's help, whose lists of formats and of sample rates are read
// from one ffmpeg run.
std::map<std::string, std::string> encoder_help_cache;
// Unset means ffprobe has not answered yet. Once set it is not read again, and even an empty set
// counts as an answer.
std::optional<std::set<std::string>> alpha_cache;

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// Takes the mutex itself, so a caller must not already hold it: std::mutex is not recursive.
std::optional<int> cached_depth(const std::string& pix_fmt) {
  std::lock_guard lock(cache_mutex);
  const auto it = depth_cache.find(pix_fmt);
  if (it == depth_cache.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::map<std::string, int> parse_pixel_format_depths(std::string_view listing) {
  // "IO... yuv420p10le            3             15      10-10-10": flags,
  // name, components, bits per pixel, the depth of each component. The
  // header lines before "-----" do not have that shape.
  std::map<std::string, int> depths;
  bool in_table = false;
  while (!listing.empty()) {
    const std::size_t eol = listing.find('\n');
    const std::string_view line = trim_ascii(listing.substr(0, eol));
    // The last line may lack a newline. Without the npos case, npos + 1 would wrap to 0 and the
    // loop would read the same text forever.
    listing = eol == std::string_view::npos ? std::string_view() : listing.substr(eol + 1);
    if (line.starts_with("-----")) {
      in_table = true;
      continue;
    }
    const std::vector<std::string> words = words_of(line);
    // A listing with four columns passes no line here, and the empty map that results is what
    // sends pixel_format_depth to ffprobe.
    if (!in_table || words.size() != 5) continue;
    int deepest = 0;
    std::string_view rest = words[4];
    // Walks the dash-separated depths and keeps the largest: "5-6-5" is read as 5, 6, 5 and gives
    // 6.
    while (!rest.empty()) {
      const std::size_t dash = rest.find('-');
      const auto depth = parse_count(rest.substr(0, dash));
      // The bound is checked before the cast, so a huge number is skipped instead of being cut
      // down to a wrong int.
      if (depth && *depth <= 64) deepest = std::max(deepest, static_cast<int>(*depth));
      rest = dash == std::string_view::npos ? std::string_view() : rest.substr(dash + 1);
    }
    // A format with no readable depth is left out, so a lookup reports it as unknown and not as 0
    // bits.
    if (deepest > 0) depths[words[1]] = deepest;
  }
  return depths;
}

std::map<std::string, int> parse_probe_pixel_format_depths(std::string_view json_text) {
  std::map<std::string, int> depths;
  // With exceptions off, malformed text yields a discarded value, which is no object, so the next
  // check returns an empty map.
  const nlohmann::json doc = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  // Each key is tested with contains first, because operator[] on a const json must not be given a
  // missing key.
  if (!doc.is_object() || !doc.contains("pixel_formats") || !doc["pixel_formats"].is_array()) return depths;
  for (const nlohmann::json& format : doc["pixel_formats"]) {
    if (!format.is_object() || !format.contains("name") || !format["name"].is_string()) continue;
    if (!format.contains("components") || !format["components"].is_array()) continue;
    int deepest = 0;
    for (const nlohmann::json& component : format["components"]) {
      if (component.is_object() && component.contains("bit_depth") && component["bit_depth"].is_number_integer()) {
        deepest = std::max(deepest, component["bit_depth"].get<int>());
      }
    }
    if (deepest > 0) depths[format["name"].get<std::string>()] = deepest;
  }
  return depths;
}

std::set<std::string> parse_probe_alpha_pixel_formats(std::string_view json_text) {
  std::set<std::string> formats;
  const nlohmann::json doc = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object() || !doc.contains("pixel_formats") || !doc["pixel_formats"].is_array()) return formats;
  // A flag that is missing or not an integer counts as unset.
  const auto flag = [](const nlohmann::json& flags, const char* name) {
    return flags.contains(name) && flags[name].is_number_integer() && flags[name].get<int>() != 0;
  };
  for (const nlohmann::json& format : doc["pixel_formats"]) {
    if (!format.is_object() || !format.contains("name") || !format["name"].is_string()) continue;
    if (!format.contains("flags") || !format["flags"].is_object()) continue;
    const nlohmann::json& flags = format["flags"];
    if (flag(flags, "alpha") && !flag(flags, "palette")) formats.insert(format["name"].get<std::string>());
  }
  return formats;
}

std::vector<std::string> parse_supported_pixel_formats(std::string_view help) {
  constexpr std::string_view kLabel = "Supported pixel formats:";
  const std::size_t at = help.find(kLabel);
  if (at == std::string_view::npos) return {};
  std::string_view rest = help.substr(at + kLabel.size());
  // Only the label's own line is kept; when no newline follows, find gives npos and substr takes
  // all that is left.
  rest = rest.substr(0, rest.find('\n'));
  return words_of(rest);
}

bool is_rgb_pixel_format(std::string_view pix_fmt) {
  const auto has = [&](std::string_view part) { return pix_fmt.find(part) != std::string_view::npos; };
  // "rgb" and "bgr" may stand anywhere, as in "x2rgb10le". "bayer_rggb8" contains neither, so it
  // needs its prefix test.
  return pix_fmt.starts_with("gbr") || has("rgb") || has("bgr") || pix_fmt == "pal8" || pix_fmt.starts_with("bayer_");
}

bool is_420_pixel_format(std::string_view pix_fmt) {
  if (is_rgb_pixel_format(pix_fmt)) return false;
  // The names without "420" in them are matched by prefix, so "p010" covers both "p010le" and
  // "p010be".
  return (pix_fmt.starts_with("yuv") && pix_fmt.find("420") != std::string_view::npos) ||
         pix_fmt.starts_with("nv12") || pix_fmt.starts_with("nv21") || pix_fmt.starts_with("p010") ||
         pix_fmt.starts_with("p012") || pix_fmt.starts_with("p016");
}

// A format missing from the fresh table is not remembered as missing, so each call for such a name
// runs ffmpeg again.
std::optional<int> pixel_format_depth(const std::string& pix_fmt) {
  if (const auto depth = cached_depth(pix_fmt)) return depth;
  // Not known yet: (re)read the table, which a newer ffmpeg on the search
  // path may have grown.
  const RunResult run = run_capture({"ffmpeg", "-hide_banner", "-pix_fmts"});
  if (!run.started || run.exit_code != 0) return std::nullopt;
  std::map<std::string, int> depths = parse_pixel_format_depths(run.out);
  if (depths.empty()) {
    // ffmpeg 4.x: four columns, no depths.
    const RunResult probe = run_capture({"ffprobe", "-v", "error", "-print_format", "json", "-show_pixel_formats"});
    if (!probe.started || probe.exit_code != 0) return std::nullopt;
    depths = parse_probe_pixel_format_depths(probe.out);
  }
  // An empty result must not replace a table that was read earlier.
  if (depths.empty()) return std::nullopt;
  // Held through the lookup below, since another thread could otherwise replace the map while the
  // iterator is in use.
  std::lock_guard lock(cache_mutex);
  depth_cache = std::move(depths);
  const auto it = depth_cache.find(pix_fmt);
  if (it == depth_cache.end()) return std::nullopt;
  return it->second;
}

std::optional<bool> pixel_format_has_alpha(const std::string& pix_fmt) {
  {
    // The inner block frees the mutex before ffprobe runs; the second lock below would otherwise
    // lock it twice on one thread.
    std::lock_guard lock(cache_mutex);
    if (alpha_cache) return alpha_cache->contains(pix_fmt);
  }
  const RunResult probe = run_capture({"ffprobe", "-v", "error", "-print_format", "json", "-show_pixel_formats"});
  if (!probe.started || probe.exit_code != 0) return std::nullopt;
  std::set<std::string> formats = parse_probe_alpha_pixel_formats(probe.out);
  std::lock_guard lock(cache_mutex);
  alpha_cache = std::move(formats);
  return alpha_cache->contains(pix_fmt);
}

namespace {

// Returns a copy, so callers parse the text without holding the mutex. Two threads that miss
// together may both run ffmpeg, and the later one overwrites the entry.
std::optional<std::string> encoder_help(const std::string& encoder) {
  {
    std::lock_guard lock(cache_mutex);
    if (const auto it = encoder_help_cache.find(encoder); it != encoder_help_cache.end()) return it->second;
  }
  const RunResult run = run_capture({"ffmpeg", "-hide_banner", "-h", "encoder=" + encoder});
  if (!run.started || run.exit_code != 0) return std::nullopt;
  std::lock_guard lock(cache_mutex);
  encoder_help_cache[encoder] = run.out;
  return run.out;
}

}  // namespace

std::optional<std::vector<std::string>> encoder_pixel_formats(const std::string& encoder) {
  const std::optional<std::string> help = encoder_help(encoder);
  if (!help) return std::nullopt;
  return parse_supported_pixel_formats(*help);
}

std::vector<int> parse_supported_sample_rates(std::string_view help) {
  constexpr std::string_view kLabel = "Supported sample rates:";
  const std::size_t at = help.find(kLabel);
  if (at == std::string_view::npos) return {};
  std::string_view rest = help.substr(at + kLabel.size());
  rest = rest.substr(0, rest.find('\n'));
  std::vector<int> rates;
  for (const std::string& word : words_of(rest)) {
    const std::optional<std::int64_t> rate = parse_count(word);
    // Words that are no count are skipped, and the upper bound keeps the cast within int.
    if (rate && *rate > 0 && *rate < 10'000'000) rates.push_back(static_cast<int>(*rate));
  }
  return rates;
}

std::optional<std::vector<int>> encoder_sample_rates(const std::string& encoder) {
  const std::optional<std::string> help = encoder_help(encoder);
  if (!help) return std::nullopt;
  return parse_supported_sample_rates(*help);
}

std::optional<std::string> ten_bit_pixel_format(const std::string& encoder) {
  const auto formats = encoder_pixel_formats(encoder);
  if (!formats) return std::nullopt;
  // The order here decides, not the encoder's: a list of "p010le yuv420p10le" still gives
  // yuv420p10le. Names must match in full, so "yuv420p10be" does not count.
  for (const char* wanted : {"yuv420p10le", "p010le"}) {
    if (std::find(formats->begin(), formats->end(), wanted) != formats->end()) return std::string(wanted);
  }
  return std::nullopt;
}

}  // namespace zephrane
