// The encoder check's texts: its command, the line it takes from ffmpeg's
// output and the log line it writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ffmpeg_tools/encoder_check.h"

namespace zephrane {
namespace {

// Feeds fixed strings and results to the three text functions and compares what they return
// exactly, so a changed space, word or argument order fails a test. The parts follow one check:
// the command decides what ffmpeg prints, one line of that becomes the error, and the log line
// carries that error in brackets.
TEST(TellingErrorLine, TakesTheCauseNotTheClosingWords) {
  // Two lines of output, split only at each "\n". Most rows put a cause before it; one row passes
  // it alone and expects its first line, so closing words still serve when nothing better was
  // printed.
  const std::string closing_51 =
      "Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0 - maybe "
      "incorrect parameters such as bit_rate, rate, width or height\nConversion failed!\n";
  // Expected lines lose their leading "[name @ address]" tags, even two in a row, and the blanks
  // or "\r" around them. A bracket without " @ ", or one that never closes, belongs to the message
  // and stays.
  const struct {
    const char* what;
    std::string output;
    std::string line;
  } cases[] = {
      // As ffmpeg 5.1 prints them on a machine without the hardware.
      {"NVENC without a driver", "[hevc_nvenc @ 0x55d0bd8de700] Cannot load libcuda.so.1\n" + closing_51,
       "Cannot load libcuda.so.1"},
      {"QSV without a device",
       "[hevc_qsv @ 0x55e9f748c700] Error initializing an internal MFX session: unsupported (-3)\n" + closing_51,
       "Error initializing an internal MFX session: unsupported (-3)"},
      {"an encoder this ffmpeg lacks", "Unknown encoder 'hevc_amf'\n", "Unknown encoder 'hevc_amf'"},
      {"Windows line endings", "[hevc_nvenc @ 000001d2c] Cannot load nvcuda.dll\r\nConversion failed!\r\n",
       "Cannot load nvcuda.dll"},
      {"tags one after the other",
       "[hevc_nvenc @ 0x56] [Eval @ 0x7ffd] Undefined constant or missing '(' in 'veryslow'\n",
       "Undefined constant or missing '(' in 'veryslow'"},
      // Later versions tag the closing words and may print them first.
      {"closing words before the cause",
       "[vost#0:0/hevc_amf @ 0x1] Error while opening encoder - maybe incorrect parameters such as bit_rate, rate, "
       "width or height.\n[hevc_amf @ 0x2] DLL amfrt64.dll failed to open\n",
       "DLL amfrt64.dll failed to open"},
      {"only closing words: the first of them", closing_51,
       "Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0 - maybe "
       "incorrect parameters such as bit_rate, rate, width or height"},
      {"blank lines and blanks around", "\n   \n  [libx265 @ 0x5] Image size is too small (7x7).  \n",
       "Image size is too small (7x7)."},
      {"a bracket that is no tag stays", "[error] something odd\n", "[error] something odd"},
      {"an unclosed tag stays", "[hevc_nvenc @ 0x5 no end\n", "[hevc_nvenc @ 0x5 no end"},
      {"x265's own words stay", "x265 [error]: bad parameter\n", "x265 [error]: bad parameter"},
      {"a last line without an ending", "Conversion failed!\nCannot open device", "Cannot open device"},
      {"nothing printed", "", ""},
      {"only blanks", " \r\n\t\n", ""},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the row's name tells which one
  // failed.
  for (const auto& c : cases) EXPECT_EQ(telling_error_line(c.output), c.line) << c.what;
}

TEST(EncoderCheckLogLine, OneLinePerOutcome) {
  // An empty error leaves out the brackets altogether.
  EXPECT_EQ(encoder_check_log_line({"libx265", EncoderAvailability::Available, ""}),
            "Encoder check: libx265 available");
  EXPECT_EQ(encoder_check_log_line({"hevc_nvenc", EncoderAvailability::Unavailable, "Cannot load libcuda.so.1"}),
            "Encoder check: hevc_nvenc not available (Cannot load libcuda.so.1)");
  // The middle outcome still reads as available; the error given is that of the 10-bit input
  // alone.
  EXPECT_EQ(encoder_check_log_line({"hevc_amf", EncoderAvailability::EightBitOnly, "10-bit input is not supported"}),
            "Encoder check: hevc_amf available, but not for 10-bit video (10-bit input is not supported)");
}

TEST(EncoderCheckCommand, ATinyEncodeToNothingInEightAndTenBits) {
  // ffmpeg applies options to the next file named, so "-f lavfi" must stand before "-i". At 25
  // frames a second, 0.2 s makes 5 frames. "-v error" keeps ordinary messages out of the output.
  const std::vector<std::string> head = {"ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-v", "error",
                                         "-f",     "lavfi",        "-i",       "color=c=black:s=320x240:r=25:d=0.2"};
  // Works on a copy of head, so each expectation starts from the same arguments.
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> args = head;
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
  };
  // An empty pixel format adds no "-pix_fmt"; the null muxer writes no file.
  EXPECT_EQ(encoder_check_command("hevc_nvenc", ""), with({"-c:v", "hevc_nvenc", "-f", "null", "-"}));
  EXPECT_EQ(encoder_check_command("hevc_qsv", "p010le"),
            with({"-c:v", "hevc_qsv", "-pix_fmt", "p010le", "-f", "null", "-"}));
  EXPECT_EQ(encoder_check_command("hevc_amf", "p010le"),
            with({"-c:v", "hevc_amf", "-pix_fmt", "p010le", "-f", "null", "-"}));
  // x265 logs by a level of its own, which "-v error" does not lower, hence the extra parameter
  // for this encoder only.
  EXPECT_EQ(encoder_check_command("libx265", ""),
            with({"-c:v", "libx265", "-x265-params", "log-level=error", "-f", "null", "-"}));
  // Vectors compare in order, so "-x265-params" has to come before "-pix_fmt".
  EXPECT_EQ(encoder_check_command("libx265", "yuv420p10le"), with({"-c:v", "libx265", "-x265-params", "log-level=error",
                                                          "-pix_fmt", "yuv420p10le", "-f", "null", "-"}));
}

}  // namespace
}  // namespace zephrane
