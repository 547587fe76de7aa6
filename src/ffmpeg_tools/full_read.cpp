#include "ffmpeg_tools/full_read.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>

#include "ffmpeg_tools/run_counts.h"
#include "ffmpeg_tools/text_utils.h"
#include "platform/paths.h"

namespace zephrane {

namespace {

// The value of `key` in a compact line's fields; the first one counts, so a
// tag that quotes "|key=" cannot change a field named before it.
std::optional<std::string_view> field(std::string_view line, std::string_view key) {
  std::size_t at = line.find('|');
  while (at != std::string_view::npos) {
    const std::size_t begin = at + 1;
    const std::size_t end = line.find('|', begin);
    const std::string_view item = line.substr(begin, end == std::string_view::npos ? end : end - begin);
    if (item.size() > key.size() && item.substr(0, key.size()) == key && item[key.size()] == '=') {
      return item.substr(key.size() + 1);
    }
    at = end;
  }
  return std::nullopt;
}

std::optional<int> integer_field(std::string_view line, std::string_view key) {
  const auto text = field(line, key);
  if (!text) return std::nullopt;
  const auto value = parse_integer(*text);
  if (!value || *value < 0 || *value > 1e6) return std::nullopt;
  return static_cast<int>(*value);
}

std::optional<double> time_field(std::string_view line, std::string_view key) {
  const auto text = field(line, key);
  return text ? parse_decimal(*text) : std::nullopt;
}

// The value of tag `key` ("tag:title=...") in a compact line, its escapes
// undone; nullopt when the line has none. ffprobe's compact writer puts a
// backslash before the separator and a backslash within a value, and writes
// a line break, a carriage return, a backspace and a form feed as \n, \r,
// \b and \f, so that a title of any text stays one line of fields. Tag
// names are matched in any case: Matroska keeps its own in capitals.
std::optional<std::string> tag_field(std::string_view line, std::string_view key) {
  std::size_t at = line.find('|');
  while (at != std::string_view::npos && at < line.size()) {
    std::string item;
    std::size_t i = at + 1;
    for (; i < line.size() && line[i] != '|'; ++i) {
      if (line[i] != '\\' || i + 1 == line.size()) {
        item += line[i];
        continue;
      }
      const char next = line[++i];
      item += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 'b' ? '\b' : next == 'f' ? '\f' : next;
    }
    const std::size_t eq = item.find('=');
    if (eq == key.size() + 4 && item.starts_with("tag:") &&
        ascii_lower(std::string_view(item).substr(4, key.size())) == key) {
      return item.substr(eq + 1);
    }
    at = i;
  }
  return std::nullopt;
}

bool audio_or_video(const std::string& type) { return type == "audio" || type == "video"; }

// "CRC32:6708e6f1"; nullopt for anything else.
std::optional<std::uint32_t> crc_field(std::string_view line) {
  const auto text = field(line, "data_hash");
  if (!text || !text->starts_with("CRC32:")) return std::nullopt;
  const std::string_view digits = text->substr(6);
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.size() != 8) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> byte_field(std::string_view line, std::string_view key) {
  const auto text = field(line, key);
  if (!text) return std::nullopt;
  const auto value = parse_count(*text);
  if (!value) return std::nullopt;
  return static_cast<std::uint64_t>(*value);
}

}  // namespace

std::optional<double> FullReading::length_of(int index) const {
  const auto span = spans.find(index);
  if (span == spans.end() || !start) return std::nullopt;
  return span->second.end - *start;
}

std::vector<std::string> full_read_probe_args(const std::string& file_path) {
  // The CRC-32 of every packet's data lets the proof compare a copied
  // stream's contents with the source's, at the cost of the hash (measured
  // in docs/performance.md).
  return {"ffprobe", "-v", "error", "-show_data_hash", "CRC32", "-show_entries",
          "stream=index,codec_type,codec_name,pix_fmt,sample_rate,channels,channel_layout,width,height,"
          "sample_aspect_ratio:stream_disposition:stream_tags=language,title:chapter=id,time_base,start_time,end_time:"
          "chapter_tags=title:format=duration,start_time:format_tags=title,encoder:packet=stream_index,pts_time,dts_time,duration_time,size,pos,flags,data_hash",
          "-of", "compact", file_path};
}

void FullReadParser::line(std::string_view raw) {
  const std::string_view text = trim_ascii(raw);
  // Another section ends the packet whose hash has not come.
  if (text.starts_with("packet|") || text.starts_with("stream|") || text.starts_with("chapter|") ||
      text.starts_with("format|")) {
    unhashed_.reset();
  } else if (unhashed_) {
    if (const auto crc = crc_field(text)) {
      reading_.hashes[*unhashed_].back() = *crc;
      unhashed_.reset();
    }
    return;
  }
  if (text.starts_with("packet|")) {
    const auto index = integer_field(text, "stream_index");
    if (!index) return;
    const auto crc = crc_field(text);
    reading_.hashes[*index].push_back(crc.value_or(0));
    if (!crc) unhashed_ = index;
    const auto pos = byte_field(text, "pos");
    const auto size = byte_field(text, "size");
    if (pos && size) reading_.bytes.push_back({*pos, *size});
    reading_.sizes[*index].push_back(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(size.value_or(0), UINT32_MAX)));
    ++reading_.packets[*index];
    // "K_", "KD", "__": a key packet, one the file marks to discard.
    const std::string_view flags = field(text, "flags").value_or("");
    if (flags.find('K') != std::string_view::npos) keyed_.insert(*index);
    if (keyed_.contains(*index)) ++reading_.packets_from_key[*index];
    std::optional<double> at = time_field(text, "pts_time");
    if (!at) at = time_field(text, "dts_time");
    if (!at) return;
    const double duration = std::max(0.0, time_field(text, "duration_time").value_or(0.0));
    const bool discard = flags.find('D') != std::string_view::npos;
    const auto [span, fresh] = reading_.spans.try_emplace(*index);
    PacketSpan& s = span->second;
    if (fresh || *at + duration >= s.end) {
      s.end = *at + duration;
      s.last_duration = duration;
    }
    // B-frames come before the picture they follow in time: the first
    // packet is not always the earliest.
    s.start = fresh ? *at : std::min(s.start, *at);
    if (!discard) s.seconds += duration;
    return;
  }
  if (text.starts_with("stream|")) {
    streams_ = true;
    MediaStream stream;
    stream.index = integer_field(text, "index").value_or(0);
    stream.type = std::string(field(text, "codec_type").value_or(""));
    stream.codec = std::string(field(text, "codec_name").value_or(""));
    if (stream.codec.empty()) stream.codec = "unknown";
    stream.pix_fmt = std::string(field(text, "pix_fmt").value_or(""));
    stream.attached_pic = integer_field(text, "disposition:attached_pic").value_or(0) != 0;
    if (const auto rate = integer_field(text, "sample_rate"); rate && *rate > 0) {
      reading_.sample_rates[stream.index] = *rate;
    }
    stream.channels = integer_field(text, "channels").value_or(0);
    stream.channel_layout = std::string(field(text, "channel_layout").value_or(""));
    stream.sample_rate = integer_field(text, "sample_rate").value_or(0);
    stream.width = integer_field(text, "width").value_or(0);
    stream.height = integer_field(text, "height").value_or(0);
    stream.sample_aspect_ratio = std::string(field(text, "sample_aspect_ratio").value_or(""));
    // "disposition:default=1|disposition:dub=0|...": the flags set.
    for (std::size_t at = text.find("|disposition:"); at != std::string_view::npos;
         at = text.find("|disposition:", at + 1)) {
      const std::string_view item = text.substr(at + 13, text.find('|', at + 1) - (at + 13));
      if (item.ends_with("=1")) stream.dispositions.emplace_back(item.substr(0, item.size() - 2));
    }
    stream.language = tag_field(text, "language").value_or("");
    stream.title = tag_field(text, "title").value_or("");
    types_[stream.index] = stream.type;
    // An MPEG-TS file's programmes list their streams first, with fewer
    // fields ("program|stream|index=0|...", then "stream|index=1|..."); the
    // streams' own section follows, in full, and is the one kept.
    const auto known = std::find_if(reading_.media.streams.begin(), reading_.media.streams.end(),
                                    [&](const MediaStream& m) { return m.index == stream.index; });
    if (known != reading_.media.streams.end()) {
      *known = std::move(stream);
    } else {
      reading_.media.streams.push_back(std::move(stream));
    }
    return;
  }
  if (text.starts_with("chapter|")) {
    ++reading_.media.chapters;
    ChapterMark mark{time_field(text, "start_time"), time_field(text, "end_time"), tag_field(text, "title").value_or(""),
                     0.0};
    // "1/1000": the chapter's clock.
    const std::string_view base = field(text, "time_base").value_or("");
    if (const std::size_t slash = base.find('/'); slash != std::string_view::npos) {
      const auto num = parse_count(base.substr(0, slash));
      const auto den = parse_count(base.substr(slash + 1));
      if (num && den && *den > 0) mark.tick = static_cast<double>(*num) / static_cast<double>(*den);
    }
    reading_.media.chapter_marks.push_back(std::move(mark));
    return;
  }
  if (text.starts_with("format|")) {
    const auto duration = time_field(text, "duration");
    if (duration && *duration > 0.0) reading_.container_duration = duration;
    reading_.container_start = time_field(text, "start_time");
    reading_.media.title = tag_field(text, "title").value_or("");
    reading_.media.encoder = tag_field(text, "encoder").value_or("");
  }
}

std::optional<FullReading> FullReadParser::result() const {
  if (!streams_) return std::nullopt;
  FullReading out = reading_;
  // In file order, whichever section listed a stream first.
  std::stable_sort(out.media.streams.begin(), out.media.streams.end(),
                   [](const MediaStream& a, const MediaStream& b) { return a.index < b.index; });
  // A stream that marks no packet as a key is copied from its first.
  for (const auto& [index, count] : out.packets) {
    if (!keyed_.contains(index)) out.packets_from_key[index] = count;
  }
  for (const auto& [index, span] : out.spans) {
    const auto type = types_.find(index);
    if (type == types_.end() || !audio_or_video(type->second)) continue;
    out.start = out.start ? std::min(*out.start, span.start) : span.start;
  }
  return out;
}

std::optional<FullReading> probe_full_read(const std::string& file_path, std::string& error,
                                           const ChildStarted& on_start) {
  const std::shared_ptr<Process> process = Process::start(full_read_probe_args(file_path), StderrMode::Separate, error);
  if (!process) return std::nullopt;
  if (on_start) on_start(process);
  FullReadParser parser;
  std::string line;
  while (process->read_line(line)) parser.line(line);
  const int exit_code = process->wait();
  RunResult run;
  run.started = true;
  run.exit_code = exit_code;
  run.err = process->captured_stderr();
  std::optional<FullReading> reading = parser.result();
  if (!reading) {
    error = exit_code != 0 ? describe_run_failure(run, "ffprobe") : "ffprobe listed no stream";
    return reading;
  }
  reading->exit_code = exit_code;
  if (exit_code != 0) reading->complaint = describe_run_failure(run, "ffprobe");
  // The complaint may lack its line break, and share its line with the next.
  reading->encoding_not_undone = run.err.find("Unsupported encoding type") != std::string::npos;
  return reading;
}

std::vector<std::string> proof_decode_options() {
  // The loop filters (deblocking, and SAO in H.265) only smooth the pictures
  // for the eye, and take 5 to 15 % of the decode's processor time; a
  // damaged stream fails where its data is read, before any filter runs.
  // The thread count stays ffmpeg's own: one thread saved no processor time
  // measurably and could fall behind a fast hardware encoder.
  return {"-skip_loop_filter", "all"};
}

std::vector<std::string> decode_check_args(const std::string& file_path, const std::vector<int>& indexes) {
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-v", "level+verbose", "-xerror"};
  for (std::string& option : proof_decode_options()) args.push_back(std::move(option));
  args.insert(args.end(), {"-i", file_path});
  for (const int index : indexes) args.insert(args.end(), {"-map", "0:" + std::to_string(index)});
  args.insert(args.end(), {"-f", "null", "-"});
  return args;
}

namespace {

// "[null @ 0x55d0c8a1e800] [error] Application provided invalid, non
// monotonically increasing dts to muxer in stream 0: 5 >= 5": the null
// output the decoded frames go to speaks only of the times they are handed
// to it with, rounded to its clock of one tick a frame at the stream's
// nominal rate. Two pictures of a variable-rate file that lie closer
// together than that tick share one, and ffmpeg 4.2, 5.1 and 7.1 say so at
// the error level, though every frame decoded. Nothing it says is about the
// file that was read; a failure of its own would still end ffmpeg with a
// status.
bool from_the_null_output(std::string_view line) { return line.starts_with("[null @ "); }

}  // namespace

DecodeOutcome judge_decode(int exit_code, std::string_view err, const std::vector<int>& indexes) {
  DecodeOutcome out;
  std::string_view rest = err;
  while (!rest.empty() && !out.problem) {
    const std::size_t eol = rest.find_first_of("\r\n");
    const std::string_view line = trim_ascii(rest.substr(0, eol));
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    // "[hevc @ 0x55d0c8a1e800] [error] Could not find ref with POC 121",
    // "[error] Error while decoding stream #0:1: Invalid data found when
    // processing input": what follows the level is ffmpeg's complaint. The
    // level counts only where ffmpeg puts it; "[info]     title : [error]
    // handling talk" is a title's.
    std::string_view level;
    const std::string_view text = without_prefix_and_level(line, level);
    if ((level == "error" || level == "fatal" || level == "panic") && !from_the_null_output(line)) {
      out.problem = std::string(trim_ascii(text));
    }
  }
  const RunCounts counts = run_counts_of(err);
  for (const auto& [index, c] : counts.inputs) out.packets[index] = c.packets;
  if (out.problem) return out;
  if (exit_code != 0) {
    out.problem = "ffmpeg exited with code " + std::to_string(exit_code);
    return out;
  }
  for (const int index : indexes) {
    const auto c = counts.inputs.find(index);
    const std::string name = "stream #0:" + std::to_string(index);
    if (c == counts.inputs.end() || !c->second.frames) {
      out.problem = "the decode of " + name + " did not finish";
      return out;
    }
    // Each decoder of what this program writes (HEVC, AAC, AC-3, Opus,
    // FLAC) gives back one frame per packet once it is flushed at the end,
    // as measured on ffmpeg 5.1; a packet it could not decode gives none.
    if (*c->second.frames < c->second.packets) {
      out.problem = name + " decoded to " + std::to_string(*c->second.frames) + " frames of " +
                    std::to_string(c->second.packets) + " packets";
      return out;
    }
    if (c->second.decode_errors.value_or(0) > 0) {
      out.problem = name + " met " + std::to_string(*c->second.decode_errors) + " decode errors";
      return out;
    }
  }
  return out;
}

DecodeOutcome decode_check(const std::string& file_path, const std::vector<int>& indexes,
                           const ChildStarted& on_start) {
  if (indexes.empty()) return {};
  const RunResult run = run_capture(decode_check_args(file_path, indexes), on_start);
  if (!run.started) return {run.error, {}};
  return judge_decode(run.exit_code, run.err, indexes);
}

}  // namespace zephrane
