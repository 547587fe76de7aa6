/*
 * Collects, per source stream, the first form its frames take and the first different one after
 * it, then words what a copy fixed to that first form would lose. Two parsers feed the same record
 * through add_form: StreamFormReader takes ffmpeg's filter and resampler lines,
 * read_key_frame_form_line takes ffprobe's compact frame lines. Both expect the lines in output
 * order, since the first form seen for a stream becomes the one all later ones are compared with.
 * The note and message functions only read the finished record. The channel shortfall functions
 * work apart from it, from the stream plan alone.
 */
#include "ffmpeg_tools/stream_forms.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <numeric>

#include "ffmpeg_tools/stream_plan.h"
#include "ffmpeg_tools/text_utils.h"

namespace zephrane {

namespace {

// The value of "{key}{equals}{value}" among the fields of `fields`, each
// ended by `separator`; empty when none has the key.
std::string_view value_in(std::string_view fields, std::string_view key, char separator, char equals) {
  // The result is a view into `fields`, so it lives only as long as the text the caller passed in.
  while (!fields.empty()) {
    const std::size_t end = fields.find(separator);
    const std::string_view field = fields.substr(0, end);
    // The key must be followed at once by `equals`, so a longer key with the same start does not
    // match: in "ch:8 chl:7.1", "ch" gives "8" and "chl" gives "7.1".
    if (field.size() > key.size() && field.starts_with(key) && field[key.size()] == equals) {
      return field.substr(key.size() + 1);
    }
    // An empty view after the last field ends the loop. Where a separator ends the text, end + 1
    // equals its size, which substr still accepts.
    fields = end == std::string_view::npos ? std::string_view() : fields.substr(end + 1);
  }
  return {};
}

// "w:320 h:180 ...": the value of a word of ffmpeg's form lines.
std::string_view word_value(std::string_view words, std::string_view key) { return value_in(words, key, ' ', ':'); }

// "frame|width=720|...": the value of a field of ffprobe's compact lines.
std::string_view field_value(std::string_view line, std::string_view key) { return value_in(line, key, '|', '='); }

// Reads a count that fits an int. Text that is missing or no number, and a number above a billion,
// all give 0, which the callers take as "not known".
int whole_number(std::string_view text) {
  const std::optional<std::int64_t> n = parse_count(text);
  return n && *n <= 1'000'000'000 ? static_cast<int>(*n) : 0;
}

// "{file}{separator}{stream} @ " at the start of `text` ("0:1 @ ", "0_1 @ "):
// the stream's index where the file is the encode's input, file 0.
std::optional<int> input_stream(std::string_view text, char separator) {
  const std::size_t at = text.find(" @ ");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view id = text.substr(0, at);
  const std::size_t sep = id.find(separator);
  // Only file 0 counts: "0:1" goes on to give stream 1, while "1:0" gives nothing.
  if (sep == std::string_view::npos || id.substr(0, sep) != "0") return std::nullopt;
  const std::optional<std::int64_t> index = parse_count(id.substr(sep + 1));
  // The bound keeps the cast to int in range.
  if (!index || *index > 1'000'000) return std::nullopt;
  return static_cast<int>(*index);
}

// "16/15" as it is; one that is not a ratio of two counts above 0 ("0/1",
// "N/A", none) as "1/1": players show a picture of unknown aspect with
// square pixels.
std::string known_aspect(std::string_view sar) {
  // StreamForm compares this text as it stands, so bringing every unknown aspect to the same "1/1"
  // keeps a step from "N/A" to "1/1" from counting as a change.
  const std::size_t slash = sar.find('/');
  if (slash == std::string_view::npos) return "1/1";
  const std::optional<std::int64_t> num = parse_count(sar.substr(0, slash));
  const std::optional<std::int64_t> den = parse_count(sar.substr(slash + 1));
  return num && den && *num > 0 && *den > 0 ? std::string(sar) : "1/1";
}

// The words after the "[name @ 0x...] " that opens `line`.
std::string_view after_prefix(std::string_view line) {
  // A line without "] " gives an empty view; each value looked up in it then reads as empty or 0,
  // and the caller records nothing.
  const std::size_t close = line.find("] ");
  return close == std::string_view::npos ? std::string_view() : line.substr(close + 2);
}

// ffmpeg's standard layouts by their masks, as "ffmpeg -layouts" lists
// them (the program drives ffmpeg and links none of its libraries, which
// hold the same table).
struct NamedLayout {
  std::uint64_t mask;
  std::string_view name;
};
constexpr std::array<NamedLayout, 28> kLayouts = {{
    {0x4, "mono"},          {0x3, "stereo"},         {0xb, "2.1"},
    {0x7, "3.0"},           {0x103, "3.0(back)"},    {0x107, "4.0"},
    {0x33, "quad"},         {0x603, "quad(side)"},   {0xf, "3.1"},
    {0x37, "5.0"},          {0x607, "5.0(side)"},    {0x10f, "4.1"},
    {0x3f, "5.1"},          {0x60f, "5.1(side)"},    {0x707, "6.0"},
    {0x6c3, "6.0(front)"},  {0x137, "hexagonal"},    {0x70f, "6.1"},
    {0x13f, "6.1(back)"},   {0x6cb, "6.1(front)"},   {0x637, "7.0"},
    {0x6c7, "7.0(front)"},  {0x63f, "7.1"},          {0xff, "7.1(wide)"},
    {0x6cf, "7.1(wide-side)"}, {0x737, "octagonal"}, {0x18003f737, "hexadecagonal"},
    {0x60000000, "downmix"},
}};

// A layout by its name: as ffmpeg 5.1 and 7.1 write it ("stereo"), and for
// ffmpeg 4.2's mask ("0x3") the same name, else its count ("9 channels").
std::string layout_text(const std::string& layout) {
  // Only a mask needs translating; a name passes through unchanged.
  if (!layout.starts_with("0x")) return layout;
  std::uint64_t mask = 0;
  // from_chars takes no "0x" prefix in base 16, hence the start two characters in. Unless the
  // digits run to the very end of the text, the layout is returned as it came.
  const auto [end, error] = std::from_chars(layout.data() + 2, layout.data() + layout.size(), mask, 16);
  if (error != std::errc() || end != layout.data() + layout.size()) return layout;
  for (const NamedLayout& known : kLayouts) {
    if (known.mask == mask) return std::string(known.name);
  }
  // Each set bit of the mask is one channel, so an unlisted 0x1ff reads as "9 channels".
  return std::to_string(std::popcount(mask)) + " channels";
}

// The picture's display aspect, "4:3", from its size and sample aspect.
std::string display_aspect(const StreamForm& form) {
  // Size times sample aspect, reduced by the common divisor: 720x576 at 16/15 gives 11520:8640,
  // divided by 2880 is "4:3"; at 64/45 it gives 46080:25920, which is "16:9".
  const std::size_t slash = form.sar.find('/');
  const std::int64_t num = whole_number(std::string_view(form.sar).substr(0, slash));
  const std::int64_t den = slash == std::string::npos ? 0 : whole_number(std::string_view(form.sar).substr(slash + 1));
  // The products are taken in 64 bits because whole_number lets through terms up to a billion,
  // which would overflow an int. A term that reads as 0 counts as 1, leaving the size unscaled on
  // that side.
  std::int64_t w = form.width * (num > 0 ? num : 1);
  std::int64_t h = form.height * (den > 0 ? den : 1);
  const std::int64_t g = std::gcd(w, h);
  if (g > 0) {
    w /= g;
    h /= g;
  }
  return std::to_string(w) + ":" + std::to_string(h);
}

std::string size_text(const StreamForm& form) {
  return std::to_string(form.width) + "x" + std::to_string(form.height);
}

// "picture changes from 320x180 to 640x360 midway, and the copy holds it at
// 320x180".
std::string change_text(const StreamForm& from, const StreamForm& to) {
  // Names one difference only, the first that applies: size, then pixel format, then aspect for a
  // picture; layout, then sample rate for sound. The last branch of each kind tests nothing and
  // relies on add_form storing only forms that differ.
  std::string what;
  if (from.video) {
    if (from.width != to.width || from.height != to.height) {
      what = "picture changes from " + size_text(from) + " to " + size_text(to) + " midway, and the copy holds it at " +
             size_text(from);
    } else if (from.pix_fmt != to.pix_fmt) {
      what = "picture changes from " + from.pix_fmt + " to " + to.pix_fmt +
             " midway, and the copy holds it as it began";
    } else {
      what = "picture changes from " + display_aspect(from) + " to " + display_aspect(to) +
             " midway, and the copy holds it at " + display_aspect(from);
    }
  } else if (from.layout != to.layout) {
    what = "sound changes from " + layout_text(from.layout) + " to " + layout_text(to.layout) +
           " midway, and the copy holds it as " + layout_text(from.layout);
  } else {
    const std::string rate = std::to_string(from.sample_rate) + " Hz";
    what = "sound changes from " + rate + " to " + std::to_string(to.sample_rate) +
           " Hz midway, and the copy holds it at " + rate;
  }
  return what;
}

// The first change of any stream.
std::optional<std::string> first_change(const StreamForms& forms) {
  // The map is ordered by stream index, so where several streams change, the one with the lowest
  // index is told of, not the one that changed earliest.
  for (const auto& [index, to] : forms.changed_to) {
    const auto first = forms.first.find(index);
    if (first != forms.first.end()) return change_text(first->second, to);
  }
  return std::nullopt;
}

// Keeps two forms per stream. For 320x180, 320x180, 640x360, 1280x720 the first is 320x180 and the
// change 640x360; the third size is dropped, and a return to 320x180 would not clear the change.
void add_form(StreamForms& forms, int index, const StreamForm& form) {
  // emplace leaves an existing entry alone, so `first` points at the stream's original form
  // whether or not this one went in.
  const auto [first, inserted] = forms.first.emplace(index, form);
  if (!inserted && !(first->second == form) && !forms.changed_to.contains(index)) forms.changed_to[index] = form;
}

}  // namespace

void StreamFormReader::seen(int index, const StreamForm& form) { add_form(forms_, index, form); }

void StreamFormReader::line(std::string_view text) {
  text = trim_ascii(text);
  // The space matters: "[graph " opens a picture's line and "[graph_" a sound's, and the two name
  // the stream in different places.
  if (text.starts_with("[graph ")) {
    constexpr std::string_view kFrom = " input from stream ";
    const std::size_t from = text.find(kFrom);
    if (from == std::string_view::npos) return;
    const std::optional<int> index = input_stream(text.substr(from + kFrom.size()), ':');
    if (!index) return;
    const std::string_view words = after_prefix(text);
    StreamForm form;
    form.video = true;
    form.width = whole_number(word_value(words, "w"));
    form.height = whole_number(word_value(words, "h"));
    form.pix_fmt = word_value(words, "pixfmt");
    form.sar = known_aspect(word_value(words, "sar"));
    // A line without a readable size is skipped, since a form with zeros in it would otherwise
    // look like a change.
    if (form.width > 0 && form.height > 0) seen(*index, form);
    return;
  }
  if (text.starts_with("[graph_")) {
    const std::size_t in = text.find("_in_");
    if (in == std::string_view::npos) return;
    // The separator is told by which comes first, a colon or the space before "@". In "0_1 @
    // 0x55...] tb:1/44100" the first colon comes after that space, so the underscore is used.
    const std::string_view id = text.substr(in + 4);
    // "0_1" before 7.0, "0:1" since.
    const std::optional<int> index = input_stream(id, id.find(':') < id.find(' ') ? ':' : '_');
    if (!index) return;
    const std::string_view words = after_prefix(text);
    StreamForm form;
    form.sample_rate = whole_number(word_value(words, "samplerate"));
    form.layout = word_value(words, "chlayout");
    if (form.sample_rate > 0) seen(*index, form);
    return;
  }
  if (text.starts_with("[auto_aresample_") || text.starts_with("[auto_resampler_")) {
    const std::string_view words = after_prefix(text);
    // Both sides of the arrow use the same keys and word_value returns the first match, so each
    // side is searched by itself.
    const std::size_t arrow = words.find(" -> ");
    if (arrow == std::string_view::npos) return;
    const int in = whole_number(word_value(words.substr(0, arrow), "ch"));
    const int out = whole_number(word_value(words.substr(arrow + 4), "ch"));
    // Equal or rising counts are no loss. Of several drops the first is kept, and nothing records
    // which stream it belongs to.
    if (in > 0 && out > 0 && out < in && !forms_.drop) forms_.drop = ChannelDrop{in, out};
  }
}

std::optional<std::string> form_loss_note(const StreamForms& forms) {
  // A change of form takes precedence; a channel drop is mentioned only when no stream changed.
  if (std::optional<std::string> change = first_change(forms)) return "Kept the original: its " + *change;
  if (forms.drop) {
    return "Kept the original: its " + std::to_string(forms.drop->from) + "-channel sound is mixed down to " +
           std::to_string(forms.drop->to) + " channels in the copy";
  }
  return std::nullopt;
}

std::optional<std::string> form_loss_message(const StreamForms& forms, const std::string& file_name) {
  // Looks at changes of form alone, so a record that holds only a channel drop gives no message
  // here.
  const std::optional<std::string> change = first_change(forms);
  if (!change) return std::nullopt;
  return "Keeping the original of " + file_name + ": its " + *change;
}

std::vector<std::string> key_frame_forms_args(const std::string& file_path,
                                              const std::vector<std::string>& probe_window) {
  // The options must stand before the file they apply to, and the compact output they ask for is
  // what read_key_frame_form_line parses.
  std::vector<std::string> args = {"ffprobe", "-v", "error"};
  args.insert(args.end(), probe_window.begin(), probe_window.end());
  // A decoder option: every decoder of the input decodes its key frames only.
  // Captions in the pictures' own data (EIA-608/708 in H.264 and MPEG-2)
  // come as the frames' side data; the source probe looks only at the first
  // frames, and a broadcast's captions may begin later.
  args.insert(args.end(), {"-skip_frame", "nokey", "-select_streams", "v", "-show_entries",
                           "frame=stream_index,width,height,pix_fmt,sample_aspect_ratio:frame_side_data=side_data_type",
                           "-of", "compact", file_path});
  return args;
}

void read_key_frame_form_line(StreamForms& forms, std::string_view line) {
  line = trim_ascii(line);
  const bool frame = line.starts_with("frame|");
  if (frame) {
    // Cleared before the index is read, so that after a frame line with an unusable index the side
    // data lines that follow are not credited to the previous frame's stream.
    forms.last_key_frame_stream.reset();
    const std::optional<std::int64_t> index = parse_count(field_value(line, "stream_index"));
    if (index && *index <= 1'000'000) forms.last_key_frame_stream = static_cast<int>(*index);
  } else if (!line.starts_with("side_data|")) {
    return;
  }
  if (!forms.last_key_frame_stream) return;
  const int index = *forms.last_key_frame_stream;
  // Searches the whole line, which covers captions listed on the frame's own line as well as on a
  // line of their own.
  if (line.find("side_data_type=ATSC A53 Part 4 Closed Captions") != std::string_view::npos) {
    forms.captioned.insert(index);
  }
  if (!frame) return;
  StreamForm form;
  form.video = true;
  form.width = whole_number(field_value(line, "width"));
  form.height = whole_number(field_value(line, "height"));
  form.pix_fmt = field_value(line, "pix_fmt");
  // "16:15" as the encode's lines write it, "16/15".
  std::string sar(field_value(line, "sample_aspect_ratio"));
  // "16:15" becomes "16/15" and "0:1" becomes "0/1", which known_aspect turns into "1/1"; "N/A"
  // has no colon and ends up the same.
  if (const std::size_t colon = sar.find(':'); colon != std::string::npos) sar[colon] = '/';
  form.sar = known_aspect(sar);
  if (form.width > 0 && form.height > 0) add_form(forms, index, form);
}

std::optional<int> quiet_channel_limit(const std::string& encoder) {
  if (encoder == "ac3" || encoder == "eac3") return 6;
  return std::nullopt;
}

std::vector<ChannelShortfall> channel_shortfalls(const StreamPlan& plan, const std::string& audio_codec) {
  std::vector<ChannelShortfall> out;
  for (const PlannedStream& s : plan.mapped) {
    if (s.role != StreamRole::Audio) continue;
    std::string encoder = audio_codec;
    if (audio_codec == "copy") {
      // A stream copied as it is keeps all its channels; under "copy" only those given a
      // replacement encoder can lose some.
      if (!s.copy_replacement) continue;
      encoder = s.copy_replacement->encoder;
    }
    const std::optional<int> limit = quiet_channel_limit(encoder);
    // A stream that just fits is no shortfall: with a limit of 6, 6 channels pass and 8 are
    // reported.
    if (!limit || s.source.channels <= *limit) continue;
    // The display name assumes that quiet_channel_limit knows only ac3 and eac3; an encoder added
    // there needs its name added here, or it would be called E-AC-3.
    out.push_back({s.source.index, s.source.codec, s.source.channels, encoder == "ac3" ? "AC-3" : "E-AC-3", *limit});
  }
  return out;
}

std::string channel_shortfall_message(const ChannelShortfall& s, const std::string& file_name) {
  return "Mixing audio stream " + std::to_string(s.index) + " (" + s.codec + ") of " + file_name + " down from " +
         std::to_string(s.channels) + " channels to " + std::to_string(s.limit) + ": " + s.encoder +
         " holds no more";
}

std::string channel_shortfall_note(const ChannelShortfall& s) {
  return "Kept the original: its " + std::to_string(s.channels) + "-channel sound does not fit " + s.encoder +
         ", which holds " + std::to_string(s.limit);
}

}  // namespace zephrane
