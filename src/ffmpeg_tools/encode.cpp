#include "ffmpeg_tools/encode.h"

#include <algorithm>
#include <array>

#include "ffmpeg_tools/colour_tags.h"
#include "ffmpeg_tools/deinterlace.h"
#include "ffmpeg_tools/encoder_options.h"
#include "ffmpeg_tools/text_utils.h"
#include "model/utf8_prefix.h"
#include "platform/paths.h"

namespace zephrane {

namespace {

constexpr std::size_t kMaxErrorLines = 10;
constexpr int kLoggedLines = 5;
constexpr std::size_t kLoggedChars = 100;

constexpr std::array<std::string_view, 4> kErrorPhrases = {"error opening", "could not open", "failed to",
                                                           "invalid data"};

// Words by which ffmpeg and the libraries it drives say something went wrong.
// "not enabled": an experimental encoder refused ("The encoder 'opus' is
// experimental but experimental codecs are not enabled, ...").
constexpr std::array<std::string_view, 17> kComplaintWords = {
    "error",     "failed",      "invalid",       "unable", "cannot",   "can't",   "could not",
    "unknown",   "unsupported", "not supported", "denied", "no space", "no such", "not found",
    "incorrect", "not allowed", "not enabled"};

// What ffmpeg says last of any failure, which tells nothing of its cause.
constexpr std::array<std::string_view, 2> kGenericComplaints = {"conversion failed", "error initializing output stream"};

// What ffmpeg says of an encoder that refused to open ("Cannot open libx265
// encoder.", "Error while opening encoder for output stream #0:0"): the
// encoder's own line before it says why.
bool is_encoder_open_failure(const std::string& lower) {
  return lower.find("encoder") != std::string::npos && lower.find("open") != std::string::npos;
}

// The text after a library's own "x265 [error]: " (a name, the level in
// brackets, a colon): libraries that log by themselves mark their complaints
// so, in words that need not sound like one ("Picture width must be an
// integer multiple of the specified chroma subsampling"). nullopt for any
// other line.
std::optional<std::string_view> library_error(std::string_view line) {
  const std::size_t marker = line.find(" [error]: ");
  if (marker == std::string_view::npos || marker == 0) return std::nullopt;
  const std::string_view name = line.substr(0, marker);
  const bool one_word = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  if (!one_word) return std::nullopt;
  return trim_ascii(line.substr(marker + std::string_view(" [error]: ").size()));
}

bool is_error_line(std::string_view line) {
  // ASCII lower case is enough: no non-ASCII letter lowers to a letter of
  // these phrases on its own.
  const std::string lower = ascii_lower(line);
  return std::any_of(kErrorPhrases.begin(), kErrorPhrases.end(),
                     [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; });
}

void read_progress(EncodeOutputState& state, std::string_view line, ProgressQueue& queue,
                   std::chrono::steady_clock::time_point now) {
  const std::size_t eq = line.find('=');
  const std::string_view value = trim_ascii(line.substr(eq + 1));
  if (value == "N/A") return;
  const auto micros = parse_integer(value);
  if (!micros) return;
  // ffmpeg reports a slightly negative time before the first frame of some
  // inputs; the bar has no place below 0.
  const double done = std::max(0.0, *micros / 1000000.0);
  if (!(state.duration > 0.0)) return;  // no percentage without a length
  // Clamp before the cut, so a huge time cannot overflow the integer.
  const int progress = static_cast<int>(std::min(100.0, done / state.duration * 100.0));
  if (progress == state.last_progress) return;

  const double elapsed = std::chrono::duration<double>(now - state.start).count();
  double eta = done > 0.0 ? (state.duration - done) * elapsed / done : 0.0;
  // Past the expected end the estimate would turn negative; nothing is left.
  if (!(eta > 0.0)) eta = 0.0;
  const double speed = elapsed > 0.0 ? done / elapsed : 0.0;
  queue.push(FileProgressMsg{progress, state.file_name, eta, speed});
  state.last_progress = progress;
}

// "{prefix}{n}". Built by appending: GCC 12 warns falsely (-Wrestrict) where
// a literal is put in front of a temporary string.
std::string numbered(const char* prefix, std::size_t n) {
  std::string text = prefix;
  text += std::to_string(n);
  return text;
}

// The encoder's own options for output stream `out` (":0"): each option name
// gets the stream's number in place of any type it named ("-b:v" becomes
// "-b:0"), so that it reaches this stream's encoder and no other.
std::vector<std::string> for_stream(std::vector<std::string> options, const std::string& out) {
  for (std::size_t i = 0; i < options.size(); i += 2) {
    std::string& name = options[i];
    name = name.substr(0, name.find(':')) + out;
  }
  return options;
}

// "default+forced", or "0" for none: the source's flags, given in full so
// that ffmpeg sets no default of its own on a track the source left without.
std::string disposition_of(const MediaStream& stream) {
  std::string flags;
  for (const std::string& name : stream.dispositions) {
    if (name == "attached_pic") continue;
    if (!flags.empty()) flags += '+';
    flags += name;
  }
  return flags.empty() ? "0" : flags;
}

// The filters of a video stream's chain, in their order; the one place where
// the chain is built. Each filter is a whole entry of its own.
std::vector<std::string> video_filters(const PlannedStream& stream, const OutputColours& colours) {
  std::vector<std::string> filters;
  // First, on the fields as they were stored: a filter that changes the
  // picture's size (the padding below) would mix them up.
  if (stream.deinterlace) filters = deinterlace_filters();
  if (stream.from_rgb) {
    // The scaler that ffmpeg puts in by itself turns RGB into YUV with the
    // BT.601 matrix whatever the output is tagged; told the matrix, it uses
    // the one the tags name.
    filters.push_back("scale=out_color_matrix=" + std::string(kRgbToYuvMatrix) +
                      ":out_range=" + std::string(kRgbToYuvRange));
  }
  if (stream.pad_to_even) {
    // Computed from the picture as it reaches the filter, so a source that
    // ffmpeg turns upright (width and height swapped) is padded right too.
    filters.push_back("pad=width=ceil(iw/2)*2:height=ceil(ih/2)*2");
  }
  // Last, so that no filter before it retags the frames.
  if (std::string tags = colour_tag_filter(colours); !tags.empty()) filters.push_back(std::move(tags));
  return filters;
}

std::vector<std::string> video_options(const std::string& encoder, const std::string& preset, int cq,
                                       const PlannedStream& stream, const std::string& out) {
  std::vector<std::string> options = for_stream(encoder_quality_args(encoder, preset, cq), out);
  // ffmpeg's encoder counts time in steps of one frame at the rate the
  // stream starts with; frames that come closer later (a recording whose
  // rate rises, a broadcast switching from 25 to 50 a second) fall on one
  // step and all but one are dropped, or, with every picture passed through
  // (build_encode_command), share one time. MPEG's clock is finer than any
  // frame rate and keeps each frame's own time (unlike -1, the source's time
  // base, which is one frame in an .avi and too coarse for its fields made
  // frames); ffmpeg 4.2 to 7.1 all take it. The encoder's frame rate, which
  // libx265's rate control uses, stays the source's.
  options.insert(options.end(), {"-enc_time_base" + out, "1:90000"});
  const MediaStream& s = stream.source;
  const OutputColours colours = output_colours(s, stream.from_rgb);
  if (const std::vector<std::string> filters = video_filters(stream, colours); !filters.empty()) {
    std::string chain;
    for (const std::string& filter : filters) {
      if (!chain.empty()) chain += ',';
      chain += filter;
    }
    options.insert(options.end(), {"-filter" + out, chain});
  }
  if (!stream.pix_fmt.empty()) options.insert(options.end(), {"-pix_fmt" + out, stream.pix_fmt});
  // ffmpeg 5.1 and 7.1 tag the stream progressive from its frames; 4.2 with
  // libx265 leaves Matroska's field order unset unless told.
  if (stream.deinterlace) options.insert(options.end(), {"-field_order" + out, "progressive"});
  // Only values ffmpeg takes: one it does not know fails the whole encode.
  for (const auto& [option, value] : colours.tags) {
    options.insert(options.end(), {colour_option_name(option) + out, value});
  }
  // libx265 writes the mastering display and content light level only when
  // told; ffmpeg does not hand them on from the source's frames.
  if (encoder == "libx265") {
    std::string hdr;
    if (!s.hdr.master_display.empty()) hdr = "master-display=" + s.hdr.master_display;
    if (!s.hdr.content_light.empty()) {
      if (!hdr.empty()) hdr += ':';
      hdr += "max-cll=";
      hdr += s.hdr.content_light;
    }
    if (!hdr.empty()) {
      const auto existing = std::find(options.begin(), options.end(), "-x265-params" + out);
      if (existing != options.end() && existing + 1 != options.end()) {
        *(existing + 1) += ":" + hdr;
      } else {
        options.insert(options.end(), {"-x265-params" + out, hdr});
      }
    }
  }
  return options;
}

bool is_progress_line(std::string_view line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  return std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(eq),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// A line of the verbose level that lists a filter's or a stream's settings
// as name:value ("w:96 h:64 pixfmt:yuv420p tb:1/1000 fr:25/1 sar:1/1
// csp:unknown range:unknown", "ch:6 chl:5.1(side) fmt:fltp r:44100Hz -> ch:2
// ..."): ffmpeg 7.1 prints them after an encoder failed to open, and a value
// of "unknown" there is no complaint.
bool is_settings_list(std::string_view line) {
  bool any = false;
  while (!line.empty()) {
    const std::size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (word.empty() || word == "->") continue;
    const std::size_t colon = word.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == word.size()) return false;
    any = true;
  }
  return any;
}

template <std::size_t N>
bool has_any(const std::string& lower, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

void note_complaint(EncodeOutputState& state, std::string_view line) {
  std::optional<std::string> complaint = complaint_in(line);
  if (!complaint) return;
  const std::string lower = ascii_lower(*complaint);
  const bool generic = has_any(lower, kGenericComplaints) || is_generic_failure_line(*complaint);
  const int rank = generic ? 0 : is_encoder_open_failure(lower) ? 1 : 2;
  if (rank >= state.complaint_rank) {
    state.last_complaint = std::move(*complaint);
    state.complaint_rank = rank;
  }
}

}  // namespace

std::string last_complaint_of(std::string_view output) {
  EncodeOutputState state;
  while (!output.empty()) {
    const std::size_t eol = output.find_first_of("\r\n");
    note_complaint(state, output.substr(0, eol));
    output = eol == std::string_view::npos ? std::string_view() : output.substr(eol + 1);
  }
  return state.last_complaint;
}

std::optional<std::string> complaint_in(std::string_view line) {
  line = trim_ascii(line);
  if (line.empty() || is_progress_line(line)) return std::nullopt;
  // "[libx265 @ 0x55d0c1a3e500] [Eval @ 0x7ffe...] text": the parts that spoke.
  while (line.starts_with('[')) {
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos || line.substr(0, close).find(" @ ") == std::string_view::npos) break;
    line = trim_ascii(line.substr(close + 1));
  }
  // The closing statistics of the verbose level ("Input stream #0:0 (video):
  // 25 packets read (5877 bytes); 25 frames decoded; 0 decode errors;")
  // count, they do not complain.
  if (line.starts_with("Input stream #") || line.starts_with("Output stream #")) return std::nullopt;
  if (is_settings_list(line)) return std::nullopt;
  if (const std::optional<std::string_view> text = library_error(line)) {
    if (text->empty()) return std::nullopt;
    return std::string(*text);
  }
  if (line.empty() || !has_any(ascii_lower(line), kComplaintWords)) return std::nullopt;
  return std::string(line);
}

namespace {

// "opus" is made by libopus: ffmpeg's own Opus encoder is experimental and
// refused without "-strict -2" (5.1, 7.1), and libopus is in the Windows
// build too. libopus takes only the channel layouts of Opus's own surround
// mapping and refuses any other ("Invalid channel layout 5.1(side)", as
// AC-3 decodes), so ffmpeg's resampler turns any other into the nearest of
// them (5.1(side) into 5.1, 7.1(wide) into 7.1, 2.1 into stereo). It
// encodes at 48 kHz, the rate an Opus track in Matroska is read back at;
// left to choose, ffmpeg would encode 32 kHz sound at 24 kHz and 8 kHz at
// 8 kHz, and the samples counted would then stand for another rate than
// the copy's.
std::vector<std::string> opus_options(const std::string& out) {
  return {"-c" + out, "libopus", "-filter" + out, "aformat=channel_layouts=mono|stereo|3.0|quad|5.0|5.1|6.1|7.1",
          "-ar" + out, "48000"};
}

}  // namespace

std::vector<std::string> build_encode_command(const std::string& encoder, const std::string& source,
                                              const std::string& temp_output, const std::string& preset,
                                              int cq, const std::string& audio_codec, const StreamPlan& plan) {
  std::vector<std::string> args = {"ffmpeg", "-y", "-v", "verbose"};
  // A track ffprobe described only by looking through the whole file is
  // described by the encode only the same way.
  args.insert(args.end(), plan.probe_window.begin(), plan.probe_window.end());
  args.insert(args.end(), {"-i", source});
  const std::vector<int> deinterlaced = deinterlaced_streams(plan);
  for (std::size_t n = 0; n < plan.mapped.size(); ++n) {
    const PlannedStream& stream = plan.mapped[n];
    const std::string out = numbered(":", n);
    args.insert(args.end(), {"-map", numbered("0:", static_cast<std::size_t>(stream.source.index))});
    switch (stream.role) {
      case StreamRole::Video: {
        if (stream.moved) {
          args.insert(args.end(), {"-c" + out, "copy"});
          break;
        }
        args.insert(args.end(), {"-c" + out, encoder});
        const std::vector<std::string> options = video_options(encoder, preset, cq, stream, out);
        args.insert(args.end(), options.begin(), options.end());
        break;
      }
      case StreamRole::Audio:
        if (audio_codec == "copy" && stream.copy_replacement) {
          // Matroska cannot hold the codec as it is.
          args.insert(args.end(), {"-c" + out, stream.copy_replacement->encoder});
          if (stream.copy_replacement->bit_rate > 0) {
            args.insert(args.end(), {"-b" + out, std::to_string(stream.copy_replacement->bit_rate)});
          }
        } else if (audio_codec == "opus") {
          const std::vector<std::string> opus = opus_options(out);
          args.insert(args.end(), opus.begin(), opus.end());
        } else {
          args.insert(args.end(), {"-c" + out, audio_codec});
        }
        break;
      case StreamRole::SubtitleToSrt: args.insert(args.end(), {"-c" + out, "srt"}); break;
      case StreamRole::SubtitleToDvd: args.insert(args.end(), {"-c" + out, "dvdsub"}); break;
      case StreamRole::Subtitle:
      case StreamRole::Attachment:
      case StreamRole::CoverArt: args.insert(args.end(), {"-c" + out, "copy"}); break;
    }
    args.insert(args.end(), {"-disposition" + out, disposition_of(stream.source)});
  }
  // Attached files come after every mapped stream in the output.
  for (std::size_t k = 0; k < plan.cover_art.size(); ++k) {
    const PlannedStream& cover = plan.cover_art[k];
    const std::string meta = numbered("-metadata:s:", plan.mapped.size() + k);
    args.insert(args.end(), {"-attach", cover.picture_file, meta, "mimetype=" + cover.attachment_mimetype, meta,
                             "filename=" + cover.attachment_name});
  }
  // Each picture goes to the encoder as decoded, with its own time: by
  // default ffmpeg drops one whose time is not after the one before it, as
  // where two recordings with B-frames were joined, and the copy would lack
  // it. Spelled as ffmpeg 4.2 knows it (-fps_mode came with 5.1); 5.1 and
  // 7.1 take it too, for every output, and say it is deprecated.
  const bool encodes_video = std::any_of(plan.mapped.begin(), plan.mapped.end(), [](const PlannedStream& s) {
    return s.role == StreamRole::Video && !s.moved;
  });
  if (encodes_video) args.insert(args.end(), {"-vsync", "passthrough"});
  // Sparse streams (subtitles above all) let packets of the others queue up
  // before the muxer has seen every stream; ffmpeg's default limit of 128
  // fails such files.
  args.insert(args.end(), {"-map_metadata", "0", "-map_chapters", "0", "-max_muxing_queue_size", "4096"});
  args.insert(args.end(), {"-progress", "pipe:1", "-nostats", temp_output});
  const std::vector<std::string> count = interlaced_count_output(deinterlaced);
  args.insert(args.end(), count.begin(), count.end());
  return args;
}

bool is_copied(const PlannedStream& stream, const std::string& audio_codec) {
  switch (stream.role) {
    case StreamRole::Audio: return audio_codec == "copy" && !stream.copy_replacement;
    case StreamRole::Subtitle:
    case StreamRole::Attachment:
    case StreamRole::CoverArt: return true;
    case StreamRole::Video: return stream.moved;
    case StreamRole::SubtitleToSrt:
    case StreamRole::SubtitleToDvd: return false;
  }
  return false;
}

std::int64_t frames_after_filters(const PlannedStream&, std::int64_t decoded) { return decoded; }

void read_encode_line(EncodeOutputState& state, std::string_view raw_line, const LogFn& log, ProgressQueue& queue,
                      std::chrono::steady_clock::time_point now) {
  const std::string_view line = trim_ascii(raw_line);
  if (line.empty()) return;

  ++state.line_count;
  if (state.line_count <= kLoggedLines && log) {
    log("FFmpeg output line " + std::to_string(state.line_count) + ": " +
        std::string(utf8_prefix(line, kLoggedChars)));
  }

  // ffmpeg 7 follows the line that names the cause with half a dozen that
  // say only that something failed ("Could not open encoder before EOF");
  // kept, they would push the cause out of the error's last three lines.
  if (is_error_line(line) && !is_generic_failure_line(without_log_tags(line))) {
    state.error_lines.emplace_back(line);
    while (state.error_lines.size() > kMaxErrorLines) state.error_lines.pop_front();
  }

  note_complaint(state, line);
  state.counts.line(line);
  read_filter_count_line(state.filter_counts, line);
  state.forms.line(line);

  if (line.starts_with("out_time_ms=") || line.starts_with("out_time_us=")) read_progress(state, line, queue, now);
  // ffmpeg's last out_time is where its last frame begins (5.92 s of a 6 s
  // clip at 25 frames a second), never the whole length; its word that it
  // has finished is.
  if (line == "progress=end" && state.last_progress != 100 && state.duration > 0.0) {
    queue.push(FileProgressMsg{100, state.file_name, 0.0});
    state.last_progress = 100;
  }
}

std::string encode_error_summary(const EncodeOutputState& state) {
  const auto& lines = state.error_lines;
  const std::size_t first = lines.size() > 3 ? lines.size() - 3 : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += "; ";
    out += lines[i];
  }
  return out;
}

bool is_write_failure_line(std::string_view raw_line) {
  // A share on the network that stops answering fails reads and writes
  // alike with these; the encode then holds less than the source.
  static constexpr std::array<std::string_view, 12> kPhrases = {
      "error writing trailer",     "error closing file",    "no space left on device",
      "i/o error",                 "input/output error",    "disk quota exceeded",
      "file too large",            "timed out",             "stale file handle",
      "transport endpoint is not connected", "connection reset by peer", "host is down"};
  const std::string_view line = trim_ascii(raw_line);
  // "Input #0, mov,mp4... from 'a.mp4':", "Output #0, matroska, to 'a.tmp.mkv':"
  // and the "title           : ..." lines of the metadata quote names and
  // texts of the user's, which may say anything.
  if (line.starts_with("Input #") || line.starts_with("Output #") || line.find(" : ") != std::string_view::npos) {
    return false;
  }
  const std::string lower = ascii_lower(line);
  return std::any_of(kPhrases.begin(), kPhrases.end(),
                     [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; });
}

}  // namespace zephrane
