// A stand-in for ffmpeg, built under the name "ffmpeg" in a folder of its own
// that the tests put on PATH.
//
// "ffmpeg -version" answers as for the presence check; FAKE_FFMPEG_VERSION_EXIT
// sets its exit status (default 0).
//
// Any other call is read as the command line the engine builds ("ffmpeg -y
// -i {source} -c:v {encoder} ... {temp output}"), and the fake behaves as the
// encoder text says:
//   fake-quick        copies the source to the output and exits 0 at once
//   fake-copy=PATH    copies PATH instead of the source to the output, exits 0
//   fake-reject       prints a rejection (with 300 "é") and exits 1 at once
//   fake-errors       after 1.5 s prints four error lines, exits 1
//   fake-exit2        after 1.5 s prints one ordinary line, exits 2
//   fake-nooutput     after 1.5 s exits 0 without writing the output
//   fake-slow         prints a line every 20 ms until "{output}.go" exists
//                     (at most 30 s), then 4 MB of lines, then copies the
//                     source to the output and exits 0
// and, for the encoder check, which writes nowhere and reads ffmpeg's log
// from standard error:
//   fake-ok           exits 0 at once
//   fake-8bit         exits 0, or with "-pix_fmt" given prints a tagged
//                     error and ffmpeg's closing words on stderr and exits 1
//   fake-nodevice     prints a tagged error and ffmpeg's closing words on
//                     stderr and exits 1
//   fake-hang         writes the file FAKE_FFMPEG_RUNNING names (if set),
//                     sleeps 60 s, then exits 0
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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

int copy_to(const std::string& from, const std::string& to) {
  // The target goes first: with MinGW's library, overwrite_existing still
  // fails with "File exists" on Windows.
  std::error_code ec;
  fs::remove(utf8_path(to), ec);
  fs::copy_file(utf8_path(from), utf8_path(to), ec);
  if (ec) {
    say("fake: cannot copy " + from + ": " + ec.message());
    return 1;
  }
  return 0;
}

int encode(const std::vector<std::string>& args) {
  std::string source, encoder;
  bool pixel_format = false;
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "-i") source = args[i + 1];
    if (args[i] == "-c:v") encoder = args[i + 1];
    if (args[i] == "-pix_fmt") pixel_format = true;
  }
  const std::string closing =
      "Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0 - maybe "
      "incorrect parameters such as bit_rate, rate, width or height\nConversion failed!\n";
  if (encoder == "fake-ok") return 0;
  if (encoder == "fake-8bit") {
    if (!pixel_format) return 0;
    complain("[fake-8bit @ 0x55d0bd8de700] 10-bit input is not supported\n" + closing);
    return 1;
  }
  if (encoder == "fake-nodevice") {
    complain("\n[fake-nodevice @ 0x55d0bd8de700] Cannot load libfake.so.1\n" + closing);
    return 1;
  }
  if (encoder == "fake-hang") {
    const std::string marker = zephrane::tools::env_value("FAKE_FFMPEG_RUNNING");
    if (!marker.empty()) std::ofstream(utf8_path(marker)).put('x');
    pause_ms(60000);
    return 0;
  }
  const std::string output = args.size() > 1 ? args.back() : std::string();
  say("fake ffmpeg version 0");

  if (encoder == "fake-quick") return copy_to(source, output);
  if (encoder.rfind("fake-copy=", 0) == 0) return copy_to(encoder.substr(10), output);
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
    say("Could not open encoder before EOF");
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
  if (encoder == "fake-slow") {
    const fs::path go = utf8_path(output + ".go");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int frame = 1; std::chrono::steady_clock::now() < deadline; ++frame) {
      std::error_code ec;
      if (fs::exists(go, ec)) break;
      say("frame=" + std::to_string(frame));
      pause_ms(20);
    }
    // Far more than a pipe holds: a reader that stopped would block us here.
    const std::string filler(255, 'x');
    for (int i = 0; i < 16000; ++i) std::fprintf(stdout, "%s\n", filler.c_str());
    std::fflush(stdout);
    return copy_to(source, output);
  }
  say("fake: unknown encoder " + encoder);
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = zephrane::tools::utf8_args(argc, argv);
  if (args.size() == 2 && args[1] == "-version") {
    std::printf("ffmpeg version fake\n");
    return std::atoi(zephrane::tools::env_value("FAKE_FFMPEG_VERSION_EXIT").c_str());
  }
  return encode(args);
}
