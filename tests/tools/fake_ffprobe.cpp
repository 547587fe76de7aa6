// A stand-in for ffprobe, built under the name "ffprobe" in a folder of its
// own that the tests put on PATH. What it answers is set by the test through
// environment variables, one per kind of call, each "EXIT:TEXT" (TEXT goes
// to stdout with a line break; an empty TEXT prints nothing):
//   FAKE_FFPROBE_VERSION  "-version"            (default "0:ffprobe version fake")
//   FAKE_FFPROBE_CODEC    "stream=codec_name"
//   FAKE_FFPROBE_STREAM   "stream=duration"
//   FAKE_FFPROBE_FORMAT   "format=duration"
// "-show_pixel_formats" always answers a few formats of the real table.
// A kind without its variable exits 1. FAKE_FFPROBE_STDERR, when set, goes to
// stderr on every call. FAKE_FFPROBE_CALLS names a file to which each call
// appends one line: the kind, then every argument, separated by tabs.
//
// FAKE_FFPROBE_FROM_FILE=1 makes the calls answer from the probed file (the
// last argument) instead, so each file of a test can tell its own tale: the
// file's text holds the lines "codec_name=NAME" and "duration=SECONDS" (the
// same for the stream and the container), and may hold more lines that
// describe it further:
//   pix_fmt=FORMAT      the video stream's pixel format (default yuv420p)
//   stream=TYPE:CODEC   one more stream after the video, in order (index 1, 2, ...)
//   late_stream=TYPE:CODEC one more after those, which only a look through
//                       the whole file describes (the call has "-probesize");
//                       its packets are read all the same
//   size=WxH            the video's picture size (default: none stated)
//   chapters=COUNT      the number of chapters
//   side_data=TYPE      a side data type of the video's first frame
//   stream_end=N:SECONDS where the packets of stream N end (default: the
//                       duration; every stream starts at 0 and is listed as
//                       packets of 40 ms, each at 100 bytes past the last)
//   format_duration=N/A the duration the container states (default: the
//                       duration)
//   packets_fail=TEXT   the read of every packet lists them all, then prints
//                       TEXT on stderr and exits 1
// From these it answers the other calls the program makes as the real
// ffprobe would: the JSON of every stream and the chapters ("-show_streams"),
// the same with the container's duration and the video's first frame when
// frame entries are asked with it (the source probe), the JSON of the first
// frame's side data ("-show_frames"), and the read of every packet with the
// streams, chapters and the container's duration ("-show_entries
// stream=...:packet=stream_index,...", compact lines). The look at the key
// frames' forms ("-skip_frame nokey") lists none and exits 0, whatever the
// variables say. With
// FAKE_FFPROBE_APPEND=1 each such call first appends a line to the file, as
// a recording that is still being written grows between two looks. A file that
// cannot be read or lacks the line asked for fails as a file that is no video
// does with the real ffprobe: exit 1 and "{file}: Invalid data found when
// processing input" on stderr.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/fake_matroska.h"
#include "tools/utf8_args.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

using zephrane::tools::env_value;

namespace {

// The value of the line "{key}={value}" in the file at `utf8_path`; nullopt
// when the file cannot be read or has no such line.
std::optional<std::string> value_in_file(const std::string& utf8_path, const std::string& key) {
  std::ifstream in(std::filesystem::path(std::u8string(utf8_path.begin(), utf8_path.end())), std::ios::binary);
  std::string line;
  while (in && std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return std::nullopt;
}

// Every value of the lines "{key}={value}" in the file, in order.
std::vector<std::string> values_in_file(const std::string& utf8_path, const std::string& key) {
  std::ifstream in(std::filesystem::path(std::u8string(utf8_path.begin(), utf8_path.end())), std::ios::binary);
  std::vector<std::string> values;
  std::string line;
  while (in && std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(key + "=", 0) == 0) values.push_back(line.substr(key.size() + 1));
  }
  return values;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string stream_json(int index, const std::string& type, const std::string& codec, const std::string& pix_fmt,
                        const std::string& size = "") {
  std::string json = "{\"index\": " + std::to_string(index) + ", \"codec_name\": " + quoted(codec) +
                     ", \"codec_type\": " + quoted(type);
  if (!pix_fmt.empty()) json += ", \"pix_fmt\": " + quoted(pix_fmt);
  if (const std::size_t x = size.find('x'); x != std::string::npos) {
    json += ", \"width\": " + size.substr(0, x) + ", \"height\": " + size.substr(x + 1);
  }
  return json + ", \"disposition\": {\"default\": " + (index == 0 ? "1" : "0") + ", \"attached_pic\": 0}}";
}

// The streams after the video: "stream" lines, then "late_stream" lines
// where `late` (each "TYPE:CODEC").
std::vector<std::string> other_streams(const std::string& file, bool late) {
  std::vector<std::string> streams = values_in_file(file, "stream");
  if (late) {
    for (std::string& stream : values_in_file(file, "late_stream")) streams.push_back(std::move(stream));
  }
  return streams;
}

// The answer to a call of `kind` on the stand-in `file`, or nullopt when the
// file has no answer to it. `whole_file`: the call looks through the whole
// file.
std::optional<std::string> answer_from_file(const std::string& kind, const std::string& file, bool whole_file) {
  const std::optional<std::string> codec = value_in_file(file, "codec_name");
  if (kind == "codec") return codec;
  const std::optional<std::string> duration = value_in_file(file, "duration");
  if (kind == "stream" || kind == "format") return duration;
  if (!codec) return std::nullopt;
  if (kind == "media") {
    const std::vector<std::string> pix_fmts = values_in_file(file, "pix_fmt");
    std::string json = "{\"streams\": [" + stream_json(0, "video", *codec, pix_fmts.empty() ? "yuv420p" : pix_fmts[0],
                                                       value_in_file(file, "size").value_or(""));
    int index = 0;
    for (const std::string& stream : other_streams(file, whole_file)) {
      const std::size_t colon = stream.find(':');
      json += ", " + stream_json(++index, stream.substr(0, colon), colon == std::string::npos ? "" : stream.substr(colon + 1), "");
    }
    json += "], \"chapters\": [";
    const std::optional<std::string> chapters = value_in_file(file, "chapters");
    for (int i = 0; chapters && i < std::atoi(chapters->c_str()); ++i) json += i == 0 ? "{}" : ", {}";
    return json + "]}";
  }
  if (kind == "frame" || kind == "source") {
    std::string frame = "{\"stream_index\": 0, \"side_data_list\": [";
    const std::vector<std::string> types = values_in_file(file, "side_data");
    for (std::size_t i = 0; i < types.size(); ++i) {
      frame += (i == 0 ? "{\"side_data_type\": " : ", {\"side_data_type\": ") + quoted(types[i]) + "}";
    }
    frame += "]}";
    if (kind == "frame") return "{\"frames\": [" + frame + "]}";
    std::string media = *answer_from_file("media", file, whole_file);
    media.pop_back();  // the closing brace
    return media + ", \"frames\": [" + frame + "], \"format\": {\"duration\": " + quoted(duration.value_or("N/A")) +
           "}}";
  }
  if (kind == "full" && duration) {
    const std::vector<std::string> pix_fmts = values_in_file(file, "pix_fmt");
    std::vector<std::pair<std::string, std::string>> streams = {{"video", *codec}};
    for (const std::string& stream : other_streams(file, /*late=*/true)) {
      const std::size_t colon = stream.find(':');
      streams.emplace_back(stream.substr(0, colon), colon == std::string::npos ? "" : stream.substr(colon + 1));
    }
    std::vector<std::string> ends(streams.size(), *duration);
    for (const std::string& end : values_in_file(file, "stream_end")) {
      const std::size_t colon = end.find(':');
      const auto index = static_cast<std::size_t>(std::atoi(end.substr(0, colon).c_str()));
      if (colon != std::string::npos && index < ends.size()) ends[index] = end.substr(colon + 1);
    }
    std::string text;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (streams[i].first != "audio" && streams[i].first != "video" && streams[i].first != "subtitle") continue;
      const std::string index = std::to_string(i);
      const int count = zephrane::tools::fake_packet_count(std::atof(ends[i].c_str()));
      for (int k = 0; k < count; ++k) {
        char time[32];
        std::snprintf(time, sizeof time, "%.6f", k * zephrane::tools::kFakePacketDuration);
        text += "packet|stream_index=" + index + "|pts_time=" + time + "|dts_time=" + time +
                "|duration_time=0.040000|size=100|pos=" + std::to_string(100 * k) + "|flags=K_\n";
      }
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
      text += "stream|index=" + std::to_string(i) + "|codec_name=" + streams[i].second +
              "|codec_type=" + streams[i].first;
      if (i == 0) text += "|pix_fmt=" + (pix_fmts.empty() ? std::string("yuv420p") : pix_fmts[0]);
      text += "|disposition:attached_pic=0\n";
    }
    const std::optional<std::string> chapters = value_in_file(file, "chapters");
    for (int i = 0; chapters && i < std::atoi(chapters->c_str()); ++i) text += "chapter|id=" + std::to_string(i) + "\n";
    return text + "format|duration=" + value_in_file(file, "format_duration").value_or(*duration);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Lines end in a line feed alone, as on every other system, rather than
  // the C runtime's CR LF, so an answer of several lines reads the same.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  const auto args = zephrane::tools::utf8_args(argc, argv);
  std::string kind = "unknown";
  for (const auto& a : args) {
    if (a == "-version") kind = "version";
    if (a == "stream=codec_name") kind = "codec";
    if (a == "stream=duration") kind = "stream";
    if (a == "format=duration") kind = "format";
    if (a == "-show_streams") kind = "media";
    if (a == "-show_frames") kind = "frame";
    if (a.find(":packet=stream_index") != std::string::npos) kind = "full";
    if (a == "-skip_frame") kind = "key_frames";
    if (a == "-show_pixel_formats") kind = "pixel_formats";
  }
  for (const auto& a : args) {
    if (kind == "media" && a.find("frame=") != std::string::npos) kind = "source";
  }

  if (const std::string calls = env_value("FAKE_FFPROBE_CALLS"); !calls.empty()) {
    if (std::FILE* f = std::fopen(calls.c_str(), "ab")) {
      std::string line = kind;
      for (std::size_t i = 1; i < args.size(); ++i) line += "\t" + args[i];
      line += "\n";
      std::fwrite(line.data(), 1, line.size(), f);
      std::fclose(f);
    }
  }

  const std::string err = env_value("FAKE_FFPROBE_STDERR");
  if (!err.empty()) std::fprintf(stderr, "%s\n", err.c_str());

  // The look at the key frames of every video stream: the stand-ins keep
  // one form throughout, which the look tells by listing none.
  if (kind == "key_frames") return 0;
  if (kind == "pixel_formats") {
    // A few of the real table's formats, with their alpha flags.
    std::printf("%s\n", R"({"pixel_formats": [)"
                        R"({"name": "yuv420p", "flags": {"alpha": 0, "palette": 0}},)"
                        R"({"name": "yuv420p10le", "flags": {"alpha": 0, "palette": 0}},)"
                        R"({"name": "pal8", "flags": {"alpha": 1, "palette": 1}},)"
                        R"({"name": "rgba", "flags": {"alpha": 1, "palette": 0}}]})");
    return 0;
  }

  if (env_value("FAKE_FFPROBE_FROM_FILE") == "1" && kind != "version" && kind != "unknown") {
    const std::string file = args.size() > 1 ? args.back() : std::string();
    if (env_value("FAKE_FFPROBE_APPEND") == "1") {
      std::ofstream(std::filesystem::path(std::u8string(file.begin(), file.end())), std::ios::binary | std::ios::app)
          << "still recording\n";
    }
    const bool whole_file = std::find(args.begin(), args.end(), "-probesize") != args.end();
    const std::optional<std::string> value = answer_from_file(kind, file, whole_file);
    if (!value) {
      std::fprintf(stderr, "%s: Invalid data found when processing input\n", file.c_str());
      return 1;
    }
    std::printf("%s\n", value->c_str());
    if (kind == "full") {
      if (const auto complaint = value_in_file(file, "packets_fail")) {
        std::fprintf(stderr, "%s\n", complaint->c_str());
        return 1;
      }
    }
    return 0;
  }

  std::string answer;
  if (kind == "version") answer = "0:ffprobe version fake";
  if (kind == "codec") answer = env_value("FAKE_FFPROBE_CODEC");
  if (kind == "stream") answer = env_value("FAKE_FFPROBE_STREAM");
  if (kind == "format") answer = env_value("FAKE_FFPROBE_FORMAT");
  if (kind == "version" && !env_value("FAKE_FFPROBE_VERSION").empty()) answer = env_value("FAKE_FFPROBE_VERSION");

  const auto colon = answer.find(':');
  if (colon == std::string::npos) {
    std::fprintf(stderr, "fake ffprobe: no answer set for a %s call\n", kind.c_str());
    return 1;
  }
  const std::string text = answer.substr(colon + 1);
  if (!text.empty()) std::printf("%s\n", text.c_str());
  return std::atoi(answer.substr(0, colon).c_str());
}
