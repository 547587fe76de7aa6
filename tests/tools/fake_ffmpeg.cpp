// A stand-in for ffmpeg, built under the name "ffmpeg" in a folder of its own
// that the tests put on PATH.
//
// "ffmpeg -version" answers as for the presence check, with the version word
// FAKE_FFMPEG_VERSION (default "fake"); FAKE_FFMPEG_VERSION_EXIT sets its exit
// status (default 0). "ffmpeg -hide_banner -pix_fmts" lists a
// few pixel formats with their bit depths, and "ffmpeg -hide_banner -h
// encoder=NAME" says the encoder takes yuv420p and p010le, or only 8-bit
// formats when NAME ends in "-8bit".
//
// Any other call is read as the command line the engine builds ("ffmpeg -y
// -i {source} -map 0:0 -c:0 {encoder} ... {temp output}"; the encoder is the
// first codec named, which is the video's in the stand-in files of the fake
// ffprobe), and the fake behaves as the encoder text says:
// Each that "encodes" prints, before its last word, ffmpeg's closing account
// of a whole encode of the source (every packet read, decoded, encoded or
// copied, and muxed), whatever it then writes.
//   fake-quick        "encodes" the source to the output and exits 0 at once:
//                     a copy of its text in which the video is HEVC in the
//                     pixel format asked ("-pix_fmt:0"), each other
//                     stream given an encoder has the codec it makes
//                     ("-c:1 srt": subrip), only the streams
//                     mapped ("-map 0:N") are left and a "pictures=" line is
//                     not (so the copy is smaller), in a finished Matroska
//                     file (tools/fake_matroska.h) as every output here
//   fake-copy=PATH    copies the text of PATH to the output, exits 0
//   fake-mute         "encodes" as fake-quick does, without the account
//   fake-reject       prints a rejection (with 300 "é") and exits 1 at once
//   fake-errors       after 1.5 s prints four error lines, exits 1
//   fake-exit2        after 1.5 s prints one ordinary line, exits 2
//   fake-nooutput     after 1.5 s exits 0 without writing the output
//   fake-hang         ignores SIGTERM (POSIX) and prints a line every 20 ms
//                     for ten minutes: an encoder that will not end when asked
//   fake-slow         prints a line every 20 ms until "{output}.go" exists
//                     (at most 30 s), then 4 MB of lines, then "encodes" the
//                     source as fake-quick does and exits 0
//   fake-noisy        as fake-slow, but first says what x265 says many times
//                     under Wine ("x265 [error]: unable to set thread
//                     affinity for NUMA node mask") and still encodes
//   fake-partial      writes part of the output, then prints a line every
//                     20 ms until "{output}.go" exists (at most 30 s), exits 2
//   fake-quiet        writes part of the output, prints one line, then says
//                     nothing more until "{output}.go" exists (at most 30 s),
//                     exits 2: an encoder ended while its reader waits for a
//                     line, whose output then closes with no line after
//   fake-taken=PATH   "encodes" the source as fake-quick does, then writes a
//                     file PATH of its own (a name taken during the encode),
//                     exits 0
//   fake-trailer      "encodes" the source as fake-quick does but leaves out
//                     its last line (a cut file), then says what ffmpeg 5.1
//                     says when the disk is full at the end ("Error writing
//                     trailer of {output name}: No space left on device",
//                     "Error closing file ...") and exits 0 all the same
//   fake-unfinished   "encodes" the source as fake-quick does, but into a
//                     Matroska file whose end was never written (no size, no
//                     cues), and exits 0 without a word: a killed writer
//   fake-grow         "encodes" the source as fake-quick does, then appends a
//                     line to the source (a recording that goes on), exits 0
//   fake-steady       prints a line every 20 ms for 0.6 s, then "encodes" the
//                     source as fake-quick does and exits 0: an encode that
//                     takes a while, so that others can meet it at work
//   fake-stall        reports its progress as ffmpeg does ("out_time_us=",
//                     "progress=continue") through the source's duration
//                     in 20 steps 15 ms apart, "encodes" the source as
//                     fake-quick does and says "progress=end"; a source
//                     line "stall_at=F" (a fraction of the duration) holds
//                     the progress there until "{output}.go" exists (at
//                     most 30 s): a window caught in the middle of a file
// FAKE_FFMPEG_ENCODER, when set, names the encoder whose behaviour every
// encode takes, whatever the command line asks for, so that a window can
// show a real encoder's name while the fake works.
// The decode of a finished output ("-xerror ... -f null -") prints ffmpeg's
// closing count of packets read (as many as the fake ffprobe lists) and as
// many frames decoded of each mapped stream, at the verbose level as asked,
// and exits 0; or, when the file holds a line "undecodable=TEXT", prints
// "[error] TEXT" on stderr and exits 1. A line "frames_decoded=N" makes the
// count N frames.
// A file with the line "slow_decode" makes the decode first write
// "{file}.decoding" and wait until "{file}.go" exists (at most 60 s): a long
// decode that only Stop should end. The decode of an output while it is
// written ("-i pipe:0") reads standard input to its end and judges it the
// same way, except that "slow_decode" and "undecodable_while_written" make
// it fail ("[error] fake: cannot decode from a pipe"), so that the finished file is
// decoded after it.
// And, for the encoder check, which writes nowhere and reads ffmpeg's log
// from standard error:
//   fake-ok           exits 0 at once
//   fake-10-fails     exits 0, or with "-pix_fmt" given prints a tagged
//   fake-8bit         error and ffmpeg's closing words on stderr and exits 1
//                     (the help of fake-8bit lists no 10-bit format)
//   fake-nodevice     prints a tagged error and ffmpeg's closing words on
//                     stderr and exits 1
//   fake-sleep        writes the file FAKE_FFMPEG_RUNNING names (if set),
//                     sleeps 60 s, then exits 0
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "tools/fake_matroska.h"
#include "tools/utf8_args.h"

namespace fs = std::filesystem;

namespace {

fs::path utf8_path(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

void say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void complain(const std::string& lines) {
  std::fputs(lines.c_str(), stderr);
  std::fflush(stderr);
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A progress line every 20 ms until "{output}.go" exists, at most 30 s.
void frames_until_go(const std::string& output) {
  const fs::path go = utf8_path(output + ".go");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int frame = 1; std::chrono::steady_clock::now() < deadline; ++frame) {
    std::error_code ec;
    if (fs::exists(go, ec)) break;
    say("frame=" + std::to_string(frame));
    pause_ms(20);
  }
}

std::optional<std::string> read_text(const std::string& from) {
  std::ifstream in(utf8_path(from), std::ios::binary);
  if (!in) return std::nullopt;
  return zephrane::tools::text_of_fake_matroska(
      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

// Writes `text` to `to` in a Matroska file, finished or not: into the file
// the program made for it, as ffmpeg does, so that a reader following it
// reads the same file.
int write_output(const std::string& to, const std::string& text, bool finished = true) {
  std::ofstream file(utf8_path(to), std::ios::binary | std::ios::trunc);
  file << zephrane::tools::as_fake_matroska(text, finished);
  file.close();
  if (!file) {
    say("fake: cannot write " + to);
    return 1;
  }
  return 0;
}

int copy_to(const std::string& from, const std::string& to) {
  const std::optional<std::string> text = read_text(from);
  if (!text) {
    say("fake: cannot copy " + from);
    return 1;
  }
  return write_output(to, *text);
}

// What a real encode of a stand-in file would give: the video line says
// HEVC in the pixel format asked, each other stream given an encoder ("-c:1
// srt") the codec it makes, and the lines of streams that were not
// mapped are gone (the stand-in's extra streams have the indexes 1, 2, ...).
// The codec ffprobe names what `encoder` makes ("srt": "subrip").
std::string made_by(const std::string& encoder) {
  if (encoder == "srt") return "subrip";
  if (encoder == "dvdsub") return "dvd_subtitle";
  if (encoder == "libopus") return "opus";
  return encoder;
}

int encode_to(const std::string& from, const std::string& to, const std::vector<std::string>& args,
              bool finished = true) {
  std::string pix_fmt;
  std::set<std::string> mapped;
  std::map<std::string, std::string> codecs;  // by output stream (":1"), "-c:1 srt"
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "-pix_fmt:0") pix_fmt = args[i + 1];
    if (args[i] == "-map") mapped.insert(args[i + 1]);
    if (args[i].rfind("-c:", 0) == 0) codecs[args[i].substr(2)] = args[i + 1];
  }
  std::ifstream in(utf8_path(from), std::ios::binary);
  if (!in) {
    say("fake: cannot read " + from);
    return 1;
  }
  std::ostringstream out;
  std::string line;
  int stream = 0;
  int output = 0;  // the video is output stream 0
  bool wrote_pix_fmt = false;
  while (std::getline(in, line)) {
    if (line.rfind("pictures=", 0) == 0) {
      continue;  // what the encode makes smaller: here, nothing at all
    } else if (line.rfind("codec_name=", 0) == 0) {
      line = "codec_name=hevc";
    } else if (line.rfind("pix_fmt=", 0) == 0 && !pix_fmt.empty()) {
      line = "pix_fmt=" + pix_fmt;
      wrote_pix_fmt = true;
    } else if (line.rfind("stream=", 0) == 0 && !mapped.count("0:" + std::to_string(++stream))) {
      continue;
    } else if (line.rfind("stream=", 0) == 0) {
      // A stream encoded or converted gets the codec its encoder makes.
      const auto codec = codecs.find(":" + std::to_string(++output));
      if (codec != codecs.end() && codec->second != "copy") line = line.substr(0, line.find(':') + 1) + made_by(codec->second);
    }
    out << line << '\n';
  }
  if (!pix_fmt.empty() && !wrote_pix_fmt) out << "pix_fmt=" << pix_fmt << '\n';
  return write_output(to, out.str(), finished);
}

// What the fake ffprobe reads of a stand-in's text: the duration, each
// stream's type (the video first) and where each stream's packets end.
struct StandIn {
  double duration = 0.0;
  std::vector<std::string> types = {"video"};
  std::map<int, double> ends;
  explicit StandIn(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("duration=", 0) == 0) duration = std::atof(line.c_str() + 9);
      if (line.rfind("stream=", 0) == 0) types.push_back(line.substr(7, line.find(':') - 7));
      if (line.rfind("stream_end=", 0) == 0) {
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) ends[std::atoi(line.c_str() + 11)] = std::atof(line.c_str() + colon + 1);
      }
    }
  }
  // As many packets as the fake ffprobe lists of stream `index`.
  int packets(int index) const {
    const auto end = ends.find(index);
    return zephrane::tools::fake_packet_count(end == ends.end() ? duration : end->second);
  }
};

// ffmpeg's closing count, at the verbose level, for each mapped stream of
// the decode of `text_read`: as many packets read as the fake ffprobe lists,
// and `frames` frames decoded (empty: one per packet).
void print_decode_counts(const std::vector<std::string>& args, const std::string& text_read,
                         const std::string& frames) {
  const StandIn read(text_read);
  std::string text = "[verbose] Input file #0 (fake):\n";
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] != "-map" || args[i + 1].rfind("0:", 0) != 0) continue;
    const int index = std::atoi(args[i + 1].c_str() + 2);
    const int packets = read.packets(index);
    text += "[verbose]   Input stream #" + args[i + 1] + " (video): " + std::to_string(packets) +
            " packets read (100 bytes); " + (frames.empty() ? std::to_string(packets) : frames) +
            " frames decoded; \n";
  }
  complain(text);
}

// ffmpeg's closing account of an encode that did its work (run_counts.h), as
// the real one prints it at the verbose level: each mapped stream of
// `source` read whole (as many packets as the fake ffprobe lists of it),
// every frame decoded and encoded, or every packet copied; and the
// progress's count of frames doubled and dropped.
void print_encode_counts(const std::string& source, const std::vector<std::string>& args) {
  const StandIn read(read_text(source).value_or(""));
  std::string inputs = "Input file #0 (fake):\n";
  std::string outputs = "Output file #0 (fake):\n";
  int output = 0;
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] != "-map" || args[i + 1].rfind("0:", 0) != 0) continue;
    const int index = std::atoi(args[i + 1].c_str() + 2);
    const std::string type =
        index < static_cast<int>(read.types.size()) ? read.types[static_cast<std::size_t>(index)] : "data";
    const bool packets_kind = type == "video" || type == "audio" || type == "subtitle";
    const int packets = packets_kind ? read.packets(index) : 0;
    std::string codec;
    for (std::size_t k = 1; k + 1 < args.size(); ++k) {
      if (args[k] == "-c:" + std::to_string(output)) codec = args[k + 1];
    }
    const std::string n = std::to_string(packets);
    const std::string samples = type == "audio" ? " (" + std::to_string(packets * 1024) + " samples)" : "";
    inputs += "  Input stream #0:" + std::to_string(index) + " (" + type + "): " + n + " packets read (100 bytes); " +
              (codec == "copy" ? "" : n + " frames decoded" + samples + "; ") + "\n";
    outputs += "  Output stream #0:" + std::to_string(output) + " (" + type + "): " +
               (codec == "copy" ? "" : n + " frames encoded" + samples + "; ") + n + " packets muxed (100 bytes); \n";
    ++output;
  }
  say(inputs + "  Total: 1 packets (100 bytes) demuxed\n" + outputs + "  Total: 1 packets (100 bytes) muxed");
  say("dup_frames=0\ndrop_frames=0");
}

int decode_check(const std::vector<std::string>& args) {
  std::string file;
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "-i") file = args[i + 1];
  }
  std::string frames;  // as many as packets
  std::string text_read;
  if (file == "pipe:0") {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    std::string line;
    while (std::getline(std::cin, line)) {
      text_read += line + "\n";
      if (line == "slow_decode" || line == "undecodable_while_written") {
        complain("[error] fake: cannot decode from a pipe\n");
        return 1;
      }
      if (line.rfind("undecodable=", 0) == 0) {
        complain("[error] " + line.substr(12) + "\n");
        return 1;
      }
      if (line.rfind("frames_decoded=", 0) == 0) frames = line.substr(15);
    }
    print_decode_counts(args, text_read, frames);
    return 0;
  }
  std::ifstream in(utf8_path(file), std::ios::binary);
  if (!in) {
    complain(file + ": No such file or directory\n");
    return 1;
  }
  std::string line;
  while (std::getline(in, line)) {
    text_read += line + "\n";
    if (line == "slow_decode") {
      std::ofstream(utf8_path(file + ".decoding")).put('x');
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      std::error_code ec;
      while (!fs::exists(utf8_path(file + ".go"), ec) && std::chrono::steady_clock::now() < deadline) pause_ms(20);
    }
    if (line.rfind("undecodable=", 0) == 0) {
      complain("[error] " + line.substr(12) + "\n");
      return 1;
    }
    if (line.rfind("frames_decoded=", 0) == 0) frames = line.substr(15);
  }
  print_decode_counts(args, text_read, frames);
  return 0;
}

int encode(const std::vector<std::string>& args) {
  std::string source, encoder;
  bool pixel_format = false;
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "-i") source = args[i + 1];
    if (encoder.empty() && args[i].rfind("-c:", 0) == 0) encoder = args[i + 1];
    if (args[i] == "-pix_fmt") pixel_format = true;
  }
  if (const std::string instead = zephrane::tools::env_value("FAKE_FFMPEG_ENCODER"); !instead.empty()) {
    encoder = instead;
  }
  const std::string closing =
      "Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0 - maybe "
      "incorrect parameters such as bit_rate, rate, width or height\nConversion failed!\n";
  if (encoder == "fake-ok") return 0;
  if (encoder == "fake-10-fails" || encoder == "fake-8bit") {
    if (!pixel_format) return 0;
    complain("[" + encoder + " @ 0x55d0bd8de700] 10-bit input is not supported\n" + closing);
    return 1;
  }
  if (encoder == "fake-nodevice") {
    complain("\n[fake-nodevice @ 0x55d0bd8de700] Cannot load libfake.so.1\n" + closing);
    return 1;
  }
  if (encoder == "fake-sleep") {
    const std::string marker = zephrane::tools::env_value("FAKE_FFMPEG_RUNNING");
    if (!marker.empty()) std::ofstream(utf8_path(marker)).put('x');
    pause_ms(60000);
    return 0;
  }
  const std::string output = args.size() > 1 ? args.back() : std::string();
  say("fake ffmpeg version 0");

  if (encoder == "fake-quick" || encoder.rfind("fake-copy=", 0) == 0) {
    // The account describes the source, whatever the output holds.
    print_encode_counts(source, args);
    if (encoder == "fake-quick") return encode_to(source, output, args);
    return copy_to(encoder.substr(10), output);
  }
  if (encoder == "fake-reject") {
    std::string accents;
    for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";
    say("Unknown encoder '" + encoder + "' " + accents);
    return 1;
  }
  if (encoder == "fake-errors") {
    pause_ms(1500);
    say("Error opening output file " + output);
    say("Invalid data found when processing input");
    say("Error while decoding stream #0:0: Invalid data found when processing input");
    say("Failed to inject frame into filter network");
    return 1;
  }
  if (encoder == "fake-exit2") {
    pause_ms(1500);
    say("frame=    1 fps=0.0 q=0.0 size=       0kB");
    return 2;
  }
  if (encoder == "fake-nooutput") {
    pause_ms(1500);
    return 0;
  }
  if (encoder == "fake-hang") {
#ifndef _WIN32
    std::signal(SIGTERM, SIG_IGN);
#endif
    for (int frame = 1; frame < 30000; ++frame) {
      say("frame=" + std::to_string(frame));
      pause_ms(20);
    }
    return 0;
  }
  if (encoder == "fake-slow" || encoder == "fake-noisy") {
    if (encoder == "fake-noisy") {
      for (int i = 0; i < 3; ++i) say("x265 [error]: unable to set thread affinity for NUMA node mask");
    }
    frames_until_go(output);
    // Far more than a pipe holds: a reader that stopped would block us here.
    const std::string filler(255, 'x');
    for (int i = 0; i < 16000; ++i) std::fprintf(stdout, "%s\n", filler.c_str());
    std::fflush(stdout);
    print_encode_counts(source, args);
    return encode_to(source, output, args);
  }
  if (encoder == "fake-steady") {
    for (int frame = 1; frame <= 30; ++frame) {
      say("frame=" + std::to_string(frame));
      pause_ms(20);
    }
    print_encode_counts(source, args);
    return encode_to(source, output, args);
  }
  if (encoder == "fake-partial") {
    {
      std::ofstream partial(utf8_path(output), std::ios::binary);
      partial << "partial";
      if (!partial) return 1;
    }
    frames_until_go(output);
    return 2;
  }
  if (encoder == "fake-quiet") {
    {
      std::ofstream partial(utf8_path(output), std::ios::binary);
      partial << "partial";
      if (!partial) return 1;
    }
    say("frame=1");
    std::error_code ec;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(utf8_path(output + ".go"), ec) && std::chrono::steady_clock::now() < deadline) pause_ms(20);
    return 2;
  }
  if (encoder == "fake-mute") return encode_to(source, output, args);
  if (encoder == "fake-unfinished") {
    print_encode_counts(source, args);
    return encode_to(source, output, args, /*finished=*/false);
  }
  if (encoder == "fake-trailer") {
    print_encode_counts(source, args);
    if (const int rc = encode_to(source, output, args); rc != 0) return rc;
    if (std::optional<std::string> text = read_text(output); text && text->size() > 1) {
      text->pop_back();
      text->erase(text->rfind('\n') + 1);
      if (const int rc = write_output(output, *text, /*finished=*/false); rc != 0) return rc;
    }
    const std::string name = output.substr(output.find_last_of("/\\") + 1);
    say("progress=continue");
    say("Error writing trailer of " + name + ": No space left on device");
    say("Error closing file " + name + ": No space left on device");
    say("progress=end");
    return 0;
  }
  if (encoder == "fake-grow") {
    print_encode_counts(source, args);
    if (const int rc = encode_to(source, output, args); rc != 0) return rc;
    std::ofstream grown(utf8_path(source), std::ios::binary | std::ios::app);
    grown << "recorded on\n";
    return grown ? 0 : 1;
  }
  if (encoder == "fake-stall") {
    double duration = 0.0;
    double stall_at = 2.0;  // past the end: no stall
    {
      std::ifstream in(utf8_path(source), std::ios::binary);
      std::string line;
      while (std::getline(in, line)) {
        if (line.rfind("duration=", 0) == 0) duration = std::atof(line.c_str() + 9);
        if (line.rfind("stall_at=", 0) == 0) stall_at = std::atof(line.c_str() + 9);
      }
    }
    for (int step = 1; step <= 20; ++step) {
      const double done = step / 20.0;
      if (done > stall_at) {
        const fs::path go = utf8_path(output + ".go");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::error_code ec;
        while (!fs::exists(go, ec) && std::chrono::steady_clock::now() < deadline) pause_ms(20);
        stall_at = 2.0;
      }
      say("out_time_us=" + std::to_string(static_cast<long long>(done * duration * 1e6)));
      say("progress=continue");
      pause_ms(15);
    }
    print_encode_counts(source, args);
    if (const int rc = encode_to(source, output, args); rc != 0) return rc;
    say("progress=end");
    return 0;
  }
  if (encoder.rfind("fake-taken=", 0) == 0) {
    print_encode_counts(source, args);
    if (const int rc = encode_to(source, output, args); rc != 0) return rc;
    std::ofstream taken(utf8_path(encoder.substr(11)), std::ios::binary);
    taken << "taken during the encode\n";
    return taken ? 0 : 1;
  }
  say("fake: unknown encoder " + encoder);
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = zephrane::tools::utf8_args(argc, argv);
  if (args.size() == 2 && args[1] == "-version") {
    const std::string version = zephrane::tools::env_value("FAKE_FFMPEG_VERSION");
    std::printf("ffmpeg version %s Copyright (c) 2000-2026 the FFmpeg developers\n",
                version.empty() ? "fake" : version.c_str());
    return std::atoi(zephrane::tools::env_value("FAKE_FFMPEG_VERSION_EXIT").c_str());
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "-pix_fmts") {
      say("Pixel formats:");
      say("FLAGS NAME            NB_COMPONENTS BITS_PER_PIXEL BIT_DEPTHS");
      say("-----");
      say("IO... yuv420p                3             12      8-8-8");
      say("IO... nv12                   3             12      8-8-8");
      say("IO... yuv420p10le            3             15      10-10-10");
      say("IO... p010le                 3             15      10-10-10");
      return 0;
    }
    if (args[i] == "-h" && i + 1 < args.size() && args[i + 1].rfind("encoder=", 0) == 0) {
      const std::string name = args[i + 1].substr(8);
      say("Encoder " + name + " [fake]:");
      const bool eight_bit_only = name.size() >= 5 && name.compare(name.size() - 5, 5, "-8bit") == 0;
      say(std::string("    Supported pixel formats: ") + (eight_bit_only ? "yuv420p nv12" : "yuv420p p010le"));
      return 0;
    }
  }
  for (const std::string& arg : args) {
    if (arg == "-xerror") return decode_check(args);
  }
  return encode(args);
}
