/*
 * Checks how ffmpeg's text output becomes progress, logs and a named cause of failure, and how the
 * arguments for an encode are put together. The tests on output feed lines to read_encode_line
 * through EncodeRun, which holds the reader's state, the queue it posts to and the log it writes,
 * with made-up times in place of a running clock. Failure texts go through both the whole-output
 * reading and the line-by-line one, which must agree on the cause. The command tests compare
 * argument lists element by element, so order counts as well as content. Nothing here starts
 * ffmpeg: outputs are literals and stream plans come from a hand-filled MediaInfo.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "ffmpeg_tools/colour_tags.h"
#include "ffmpeg_tools/encode.h"
#include "ffmpeg_tools/encoder_options.h"
#include "ffmpeg_tools/text_utils.h"
#include "process/shell_command_line.h"

namespace zephrane {
namespace {

using Clock = std::chrono::steady_clock;

// The state of one encoder run plus everything it reported.
struct EncodeRun {
  // A duration of 0 stands for a source of unknown length, for which the reader has no percentage
  // to work out. The file name set here must come back in the messages posted, which ProgressRules
  // checks.
  explicit EncodeRun(double duration) {
    state.duration = duration;
    // A fixed instant, not the current time, so that elapsed times depend only on what a test
    // passes in and expected eta and speed values can be written down as exact numbers.
    state.start = Clock::time_point{} + std::chrono::hours(1);
    state.file_name = "clip.mp4";
  }
  // One line, `elapsed` seconds after the run started.
  void line(const std::string& text, double elapsed = 0.0) {
    // The cast is needed because adding seconds held in a double to the clock's time point would
    // give a different time point type. It cuts off what is finer than the clock's tick, far below
    // the 1e-6 the tests allow.
    const auto now = state.start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(elapsed));
    // The time is handed in as an argument, so no test has to sleep for an eta or a speed to come
    // out. Log messages land in this run's own vector through the captured pointer.
    read_encode_line(state, text, [this](const std::string& m) { logs.push_back(m); }, queue, now);
  }
  // Takes the messages out of the queue until it is empty, so a second call returns only what was
  // posted since the first. The order of posting is kept.
  std::vector<FileProgressMsg> posted() {
    std::vector<FileProgressMsg> out;
    while (auto m = queue.pop()) {
      // The queue carries a variant, and reading a line may post nothing but file progress.
      // Another kind of message fails the test without ending it, and the check of the pointer
      // below keeps it from being dereferenced.
      const auto* file = std::get_if<FileProgressMsg>(&*m);
      EXPECT_NE(file, nullptr);
      if (file) out.push_back(*file);
    }
    return out;
  }

  // Tests read its fields directly after feeding lines. It carries the last progress, the line
  // count and the error lines from one line to the next, so cases that must not influence each
  // other need an EncodeRun of their own.
  EncodeOutputState state;
  ProgressQueue queue;
  std::vector<std::string> logs;
};

// One step of a ProgressRules case: the text as ffmpeg would print it and the moment it arrives.
struct Line {
  std::string text;
  // Seconds since the start of the run. Cases where time plays no part leave it out and get 1
  // second, unlike EncodeRun::line, whose own default is 0.
  double elapsed = 1.0;
};
// What one message must hold. The eta is elapsed time times what is left divided by what is done,
// and the speed is done time divided by elapsed time, both in terms of seconds.
struct Posted {
  int progress;
  double eta;
  double speed = -1.0;  // checked where not negative
};

// Progress is the done time as a whole percentage of the duration, rounded down, and is posted
// only when that number changes. With 20000000 microseconds done of 100 seconds after 10 seconds,
// it is 20 percent, the eta is 10 * 80 / 20 = 40 and the speed 20 / 10 = 2. A run counts as being
// at 0 from the outset, so 0.999999 percent posts nothing, while a return from 5 to 0 does.
TEST(ReadEncodeLine, ProgressRules) {
  const struct {
    const char* what;
    // Seconds. At 0 there is nothing to measure against, and even progress=end posts nothing.
    double duration;
    std::vector<Line> lines;
    // The messages expected over the whole case, in order. An empty list means that nothing may be
    // posted, not that the outcome is left open.
    std::vector<Posted> posted;
  } cases[] = {
      {"us posts, the equal ms right after posts nothing",
       100,
       {{"out_time_us=5000000", 1}, {"out_time_ms=5000000", 1}},
       {{5, 19.0}}},
      {"ms carries microseconds too", 100, {{"out_time_ms=50000000", 5}}, {{50, 5.0, 10.0}}},
      {"N/A changes nothing", 100, {{"out_time_us=N/A"}, {"out_time_ms=N/A"}}, {}},
      {"not an integer changes nothing",
       100,
       {{"out_time_us=5.5"}, {"out_time_us=abc"}, {"out_time_us="}, {"out_time_ms=1e7"}},
       {}},
      {"99.99 percent posts 99", 100, {{"out_time_us=99990000", 10}}, {{99, 10 * 0.01 / 99.99}}},
      {"beyond the duration posts 100 with nothing left", 100, {{"out_time_us=150000000", 10}}, {{100, 0.0}}},
      {"a huge value posts 100", 100, {{"out_time_us=99999999999999999999999", 10}}, {{100, 0.0}}},
      {"eta and speed from elapsed and done time", 100, {{"out_time_us=20000000", 10}}, {{20, 40.0, 2.0}}},
      {"no speed before any time has passed", 100, {{"out_time_us=20000000", 0}}, {{20, 0.0, 0.0}}},
      {"negative time counts as 0 and so posts nothing", 100, {{"out_time_us=-500000"}}, {}},
      {"back to 0 after progress posts 0 with eta 0",
       100,
       {{"out_time_us=5000000", 1}, {"out_time_us=0", 2}},
       {{5, 19.0}, {0, 0.0}}},
      {"below one percent posts nothing", 100, {{"out_time_us=999999"}}, {}},
      {"surrounding blanks of line and value", 100, {{"  out_time_us= 30000000 \r", 3}}, {{30, 7.0}}},
      {"a plus sign reads as an integer", 100, {{"out_time_us=+40000000", 4}}, {{40, 6.0}}},
      {"other keys are not progress", 100, {{"out_time=00:00:05.000000"}, {"total_size=5000000"}}, {}},
      {"key must begin the line", 100, {{"x out_time_us=5000000"}}, {}},
      {"the end posts 100 where the last frame's time fell short",
       6,
       {{"out_time_us=5920000", 2}, {"progress=continue", 2}, {"progress=end", 2}},
       {{98, 2 * 0.08 / 5.92, 2.96}, {100, 0.0, 0.0}}},
      {"the end posts nothing more at 100", 6, {{"out_time_us=6000000", 2}, {"progress=end", 2}}, {{100, 0.0}}},
      {"the end posts nothing without a duration", 0, {{"progress=end", 2}}, {}},
      {"each change posts once",
       10,
       {{"out_time_us=1000000", 1}, {"out_time_us=1050000", 1}, {"out_time_us=2000000", 2}},
       {{10, 9.0}, {20, 8.0}}},
  };
  // In the case that ends short, 5.92 of 6 seconds is 98.67 percent and posts 98, with 2 * 0.08 /
  // 5.92 seconds left. The line progress=continue adds nothing, and progress=end then posts the
  // missing 100 with eta and speed 0. Had the time reached 6 seconds, 100 would already be out and
  // the end would stay silent.
  for (const auto& c : cases) {
    // A new run for each case, since the last progress posted decides whether the next line posts
    // at all.
    EncodeRun run(c.duration);
    for (const auto& l : c.lines) run.line(l.text, l.elapsed);
    // Drained once, after the last line, so the count below covers the whole case, unwanted extra
    // messages included.
    const auto posted = run.posted();
    // Must be an assertion that stops the test: the loop below uses one index for both lists and
    // would read past the end of the shorter one. The cases after a wrong count are then not run.
    ASSERT_EQ(posted.size(), c.posted.size()) << c.what;
    for (std::size_t i = 0; i < posted.size(); ++i) {
      EXPECT_EQ(posted[i].progress, c.posted[i].progress) << c.what;
      // Compared with a tolerance because the values come from divisions of doubles, such as 10 *
      // 0.01 / 99.99, and from a time cut to clock ticks.
      EXPECT_NEAR(posted[i].eta, c.posted[i].eta, 1e-6) << c.what;
      // The default of -1 marks a speed the case does not state. An expected 0 is still checked,
      // which matters for the case without elapsed time and for the closing 100.
      if (c.posted[i].speed >= 0.0) {
        EXPECT_NEAR(posted[i].speed, c.posted[i].speed, 1e-6) << c.what;
      }
      EXPECT_EQ(posted[i].file_name, "clip.mp4") << c.what;
      EXPECT_FALSE(is_malformed(posted[i])) << c.what;
    }
    // The guard is needed because back() on an empty vector is undefined. The state must remember
    // the number last posted, also when it went down: after 5 and then 0 it holds 0.
    if (!c.posted.empty()) {
      EXPECT_EQ(run.state.last_progress, c.posted.back().progress) << c.what;
    }
  }
}

TEST(ReadEncodeLine, LogsOnlyTheFirstFiveCountedLines) {
  EncodeRun run(100);
  run.line("   ");
  run.line("");
  for (int i = 1; i <= 7; ++i) run.line("line " + std::to_string(i));
  EXPECT_EQ(run.state.line_count, 7);
  EXPECT_EQ(run.logs, (std::vector<std::string>{"FFmpeg output line 1: line 1", "FFmpeg output line 2: line 2",
                                                "FFmpeg output line 3: line 3", "FFmpeg output line 4: line 4",
                                                "FFmpeg output line 5: line 5"}));
}

// The limit is one hundred characters, not bytes, so a character of several bytes is never cut in
// half. Here 100 characters take 200 bytes; a limit counted in bytes would keep only 50 of them.
TEST(ReadEncodeLine, LogsTheFirstHundredCharactersWhole) {
  EncodeRun run(100);
  std::string line;
  for (int i = 0; i < 150; ++i) line += "\xC3\xA9";  // é, two bytes each
  // The blanks around the text must be gone before the limit is applied. Otherwise the two in
  // front would use up two of the hundred characters.
  run.line("  " + line + "  ");
  ASSERT_EQ(run.logs.size(), 1u);
  EXPECT_EQ(run.logs[0], "FFmpeg output line 1: " + line.substr(0, 200));
}

// The list is bounded and drops its oldest entry first: of twelve matching lines, 3 to 12 remain.
// Phrases match in any letter case, but the text is kept as ffmpeg spelled it, with its tag and
// without the blanks around it.
TEST(ReadEncodeLine, KeepsTheLastTenErrorLines) {
  EncodeRun run(100);
  const char* spellings[] = {"invalid data", "Invalid Data", "INVALID DATA", "iNvAlId dAtA"};
  for (int i = 1; i <= 12; ++i) run.line("  [in#" + std::to_string(i) + "] " + spellings[i % 4] + " found ");
  ASSERT_EQ(run.state.error_lines.size(), 10u);
  EXPECT_EQ(run.state.error_lines.front(), "[in#3] " + std::string(spellings[3]) + " found");
  EXPECT_EQ(run.state.error_lines.back(), "[in#12] " + std::string(spellings[0]) + " found");
  EXPECT_EQ(encode_error_summary(run.state),
            "[in#10] INVALID DATA found; [in#11] iNvAlId dAtA found; [in#12] invalid data found");
}

// A line is kept for a phrase that speaks of a cause, not for a single word: "Failed to create
// encoder" counts, "failed" alone does not. Generic lines are left out although they begin like
// kept ones, as "Could not open encoder before EOF" does. A progress key whose value is no number
// is still looked at as text, so "out_time_us=Failed to read" is kept.
TEST(ReadEncodeLine, ErrorPhrases) {
  const struct {
    const char* line;
    bool kept;
  } cases[] = {
      {"[in#0 @ 0x1] Error opening input: No such file or directory", true},
      {"[hevc_nvenc @ 0x2] Could not open encoder at all", true},
      // ffmpeg 7's generic lines after the one that names the cause.
      {"[vost#0:0/hevc_nvenc @ 0x3] Could not open encoder before EOF", false},
      {"Error opening output file x.tmp.mkv.", false},
      {"[hevc_nvenc @ 0x2] Failed to create encoder", true},
      {"clip.mp4: Invalid data found when processing input", true},
      {"Error while decoding stream", false},
      {"failed", false},
      {"out_time_us=Failed to read", true},
  };
  for (const auto& c : cases) {
    // With a run for each line, the list holds one entry or none, and what an earlier case kept
    // cannot hide a miss.
    EncodeRun run(100);
    run.line(c.line);
    EXPECT_EQ(run.state.error_lines.size(), c.kept ? 1u : 0u) << c.line;
    // Looking for errors and reading progress share the same lines. None of these may move the
    // progress, not even the one that begins with out_time_us=.
    EXPECT_TRUE(run.posted().empty()) << c.line;
  }
}

// What ffmpeg printed, and the complaint read from it.
struct ComplaintCase {
  // Names the case in failure messages, which matters because the same helper runs for many cases.
  const char* what;
  const char* output;
  // The expected text is the cause without ffmpeg's tag in front: "[hevc_nvenc @ 0x55556be95f00]
  // Cannot load libcuda.so.1" is to give "Cannot load libcuda.so.1".
  const char* complaint;
};

// The complaint read from the whole output and line by line, as the encode
// reads it; the error lines kept hold none of the generic ones.
void expect_complaint(const ComplaintCase& c) {
  // The two ways of reading are checked against the same expected text, so a change to one that
  // the other does not follow shows up here.
  EXPECT_EQ(last_complaint_of(c.output), c.complaint) << c.what;
  // Only a view that moves along the literal; the literal lives for the whole program, so the view
  // stays valid.
  std::string_view output = c.output;
  // The duration has no bearing on the complaint. Some outputs contain progress=end, but what the
  // run posts is not looked at here.
  EncodeRun run(10);
  while (!output.empty()) {
    const std::size_t eol = output.find('\n');
    // Cuts at "\n" only, so lines of the Windows build arrive with their "\r" still on. The reader
    // has to drop it, or the complaint would differ from the expected text. For a last line
    // without an end, eol is npos and substr takes all the rest.
    run.line(std::string(output.substr(0, eol)));
    // The test for npos is what ends the loop after an unfinished last line: npos + 1 wraps to 0,
    // and the view would start over with the same text for ever. After a closing "\n", eol + 1
    // equals the size, which substr accepts and answers with an empty view.
    output = eol == std::string_view::npos ? std::string_view() : output.substr(eol + 1);
  }
  EXPECT_EQ(run.state.last_complaint, c.complaint) << c.what;
  for (const std::string& kept : run.state.error_lines) {
    // Error lines are kept with their tags, whereas the check for generic lines looks at the bare
    // message, so the tags have to come off first.
    EXPECT_FALSE(is_generic_failure_line(without_log_tags(kept))) << c.what << ": " << kept;
  }
}

// What ffmpeg 5.1 and 7.1 printed, word for word, for an encoder that cannot
// start and one that is not there: the cause, not the lines that follow it.
TEST(ReadEncodeLine, TheComplaintIsTheCauseNotTheLinesAfterIt) {
  // The wording at the start of a line does not settle what is a cause: "Error creating a MFX
  // session: -9." is one, "Error sending frames to consumers" is only its consequence. For a
  // missing encoder, neither "Error selecting an encoder" nor "Encoder not found" may replace the
  // line that names it. The last case shows the fallback: a generic line is reported when the
  // output has nothing better.
  const ComplaintCase cases[] = {
      {"7.1, no GPU",
       "Stream mapping:\n"
       "  Stream #0:0 -> #0:0 (wrapped_avframe (native) -> hevc (hevc_nvenc))\n"
       "[hevc_nvenc @ 0x55556be95f00] Cannot load libcuda.so.1\n"
       "[vost#0:0/hevc_nvenc @ 0x55556beb91c0] Error while opening encoder - maybe incorrect parameters such as "
       "bit_rate, rate, width or height.\n"
       "[vf#0:0 @ 0x55556bed4300] Error sending frames to consumers: Operation not permitted\n"
       "[vf#0:0 @ 0x55556bed4300] Task finished with error code: -1 (Operation not permitted)\n"
       "[vost#0:0/hevc_nvenc @ 0x55556beb91c0] Could not open encoder before EOF\n"
       "[vf#0:0 @ 0x55556bed4300] Terminating thread with return code -1 (Operation not permitted)\n"
       "[vost#0:0/hevc_nvenc @ 0x55556beb91c0] Task finished with error code: -22 (Invalid argument)\n"
       "[vost#0:0/hevc_nvenc @ 0x55556beb91c0] Terminating thread with return code -22 (Invalid argument)\n"
       "[out#0/matroska @ 0x55556beb8a80] Nothing was written into output file, because at least one of its "
       "streams received no packets.\n"
       "frame=    0 fps=0.0 q=0.0 Lsize=       0KiB time=N/A bitrate=N/A speed=N/A\n"
       "Conversion failed!\n",
       "Cannot load libcuda.so.1"},
      {"7.1, no Intel GPU",
       "[hevc_qsv @ 0x555583b6ef00] Error creating a MFX session: -9.\n"
       "[vost#0:0/hevc_qsv @ 0x555583b921c0] Error while opening encoder - maybe incorrect parameters such as "
       "bit_rate, rate, width or height.\n"
       "[vf#0:0 @ 0x555583b93040] Error sending frames to consumers: Unknown error occurred\n"
       "[vf#0:0 @ 0x555583b93040] Task finished with error code: -1313558101 (Unknown error occurred)\n"
       "[vost#0:0/hevc_qsv @ 0x555583b921c0] Could not open encoder before EOF\n"
       "Conversion failed!\n",
       "Error creating a MFX session: -9."},
      {"7.1, an encoder this build lacks",
       "[vost#0:0 @ 0x555572d271c0] Unknown encoder 'hevc_amf'\n"
       "[vost#0:0 @ 0x555572d271c0] Error selecting an encoder\n"
       "Error opening output file x.tmp.mkv.\n"
       "Error opening output files: Encoder not found\n",
       "Unknown encoder 'hevc_amf'"},
      {"5.1, no GPU",
       "[hevc_nvenc @ 0x5581c1e0] Cannot load libcuda.so.1\n"
       "Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0 - maybe "
       "incorrect parameters such as bit_rate, rate, width or height\n"
       "Conversion failed!\n",
       "Cannot load libcuda.so.1"},
      {"only the closing words", "Conversion failed!\n", "Conversion failed!"},
  };
  // The helper uses only checks that do not stop the test, so one case that fails leaves the
  // others to run.
  for (const ComplaintCase& c : cases) expect_complaint(c);
}

// What ffmpeg 4.2 (the Windows build, its lines ended by "\r\n"), 5.1 and 7.1
// printed at the verbose level, from the encode's start on, for an audio
// encoder that is experimental, one given a layout it refuses and one that
// is not there. The cause is followed by a second line without complaint
// words, by the lines of ffmpeg's end and, in 7.1, by a filter's settings
// with "csp:unknown range:unknown".
TEST(ReadEncodeLine, RealFailuresOfEachVersionNameTheirCause) {
  // The same text is expected of three versions, whose tags differ in their addresses. The line
  // after it, which suggests 'libopus', belongs to the same encoder but must not take its place.
  const char* const kCauseOpus =
      "The encoder 'opus' is experimental but experimental codecs are not enabled, add '-strict -2' if you want "
      "to use it.";
  // The layout's name also turns up in the filters' settings lines before the cause, so only the
  // whole message identifies it.
  const char* const kCauseLayout = "Invalid channel layout 5.1(side) for specified mapping family -1.";
  // Versions 4.2 and 5.1 print this line bare, 7.1 puts a "[vost#0:0 @ ...]" tag before it; the
  // result has to be the same.
  const char* const kCauseUnknown = "Unknown encoder 'nosuchenc'";
  // The long 7.1 outputs hold several lines that look like complaints: "Task finished with error
  // code", "0 decode errors" in the closing statistics and "unknown" in the filter's settings.
  // Some lines carry two tags in a row, as "[aist#0:1/ac3 @ ...] [dec:ac3 @ ...]" does. They also
  // show that progress=end is printed by a run that failed, so that line is no sign of success.
  const ComplaintCase cases[] = {
      {"4.2, the experimental encoder 'opus'",
       "Press [q] to stop, [?] for help\r\n"
       "[graph_1_in_0_1 @ 0000000000d26380] tb:1/44100 samplefmt:fltp samplerate:44100 chlayout:0x60f\r\n"
       "[format_out_0_1 @ 0000000000d26a00] auto-inserting filter 'auto_resampler_0' between the filter "
       "'Parsed_anull_0' and the filter 'format_out_0_1'\r\n"
       "[auto_resampler_0 @ 0000000000da1bc0] ch:6 chl:5.1(side) fmt:fltp r:44100Hz -> ch:2 chl:stereo fmt:fltp "
       "r:48000Hz\r\n"
       "[opus @ 0000000000ce42c0] The encoder 'opus' is experimental but experimental codecs are not enabled, add "
       "'-strict -2' if you want to use it.\r\n"
       "[opus @ 0000000000ce42c0] Alternatively use the non experimental encoder 'libopus'.\r\n"
       "Average Intensity Stereo band: 0.0\r\n"
       "Dual Stereo used: nan%\r\n"
       "[AVIOContext @ 0000000000ceba80] Statistics: 0 seeks, 0 writeouts\r\n"
       "[AVIOContext @ 0000000000cc1f40] Statistics: 32768 bytes read, 0 seeks\r\n"
       "Conversion failed!\r\n",
       kCauseOpus},
      {"5.1, the experimental encoder 'opus'",
       "Press [q] to stop, [?] for help\n"
       "[graph_1_in_0_1 @ 0x56375137fe00] tb:1/44100 samplefmt:fltp samplerate:44100 chlayout:5.1(side)\n"
       "[format_out_0_1 @ 0x563751380fc0] auto-inserting filter 'auto_aresample_0' between the filter "
       "'Parsed_anull_0' and the filter 'format_out_0_1'\n"
       "[auto_aresample_0 @ 0x563751382940] ch:6 chl:5.1(side) fmt:fltp r:44100Hz -> ch:2 chl:stereo fmt:fltp "
       "r:48000Hz\n"
       "[opus @ 0x5637513244c0] The encoder 'opus' is experimental but experimental codecs are not enabled, add "
       "'-strict -2' if you want to use it.\n"
       "[opus @ 0x5637513244c0] Alternatively use the non experimental encoder 'libopus'.\n"
       "[AVIOContext @ 0x563751325640] Statistics: 0 bytes written, 0 seeks, 0 writeouts\n"
       "[AVIOContext @ 0x56375130dd40] Statistics: 32768 bytes read, 0 seeks\n"
       "Conversion failed!\n",
       kCauseOpus},
      {"7.1, the experimental encoder 'opus'",
       "Press [q] to stop, [?] for help\n"
       "[graph_-1_in_0:1 @ 0x7fd8e4001d40] tb:1/44100 samplefmt:fltp samplerate:44100 chlayout:5.1(side)\n"
       "[format_out_#0:1 @ 0x7fd8e4002700] auto-inserting filter 'auto_aresample_0' between the filter "
       "'Parsed_anull_0' and the filter 'format_out_#0:1'\n"
       "[auto_aresample_0 @ 0x7fd8e4003200] ch:6 chl:5.1(side) fmt:fltp r:44100Hz -> ch:2 chl:stereo fmt:fltp "
       "r:48000Hz\n"
       "[opus @ 0x5555705423c0] The encoder 'opus' is experimental but experimental codecs are not enabled, add "
       "'-strict -2' if you want to use it.\n"
       "[opus @ 0x5555705423c0] Alternatively use the non experimental encoder 'libopus'.\n"
       "[af#0:1 @ 0x5555705445c0] Error sending frames to consumers: Experimental feature\n"
       "[af#0:1 @ 0x5555705445c0] Task finished with error code: -733130664 (Experimental feature)\n"
       "[af#0:1 @ 0x5555705445c0] Terminating thread with return code -733130664 (Experimental feature)\n"
       "[aist#0:1/ac3 @ 0x55557053b2c0] [dec:ac3 @ 0x555570558b00] Decoder returned EOF, finishing\n"
       "[aist#0:1/ac3 @ 0x55557053b2c0] All consumers of this stream are done\n"
       "[aist#0:1/ac3 @ 0x55557053b2c0] [dec:ac3 @ 0x555570558b00] Terminating thread with return code 0 (success)\n"
       "[graph -1 input from stream 0:0 @ 0x7fd8f0001dc0] w:96 h:64 pixfmt:yuv420p tb:1/1000 fr:25/1 sar:1/1 "
       "csp:unknown range:unknown\n"
       "[graph -1 input from stream 0:0 @ 0x7fd8f0001dc0] video frame properties congruent with link at pts_time: "
       "0.006\n"
       "[in#0/matroska,webm @ 0x555570526540] EOF while reading input\n"
       "[in#0/matroska,webm @ 0x555570526540] Terminating thread with return code 0 (success)\n"
       "[vist#0:0/mpeg4 @ 0x555570547080] [dec:mpeg4 @ 0x555570540200] Decoder thread received EOF packet\n"
       "[vist#0:0/mpeg4 @ 0x555570547080] [dec:mpeg4 @ 0x555570540200] Decoder returned EOF, finishing\n"
       "[vist#0:0/mpeg4 @ 0x555570547080] [dec:mpeg4 @ 0x555570540200] Terminating thread with return code 0 "
       "(success)\n"
       "[vf#0:0 @ 0x5555704c81c0] Filtergraph returned EOF, finishing\n"
       "[vf#0:0 @ 0x5555704c81c0] All consumers returned EOF\n"
       "[aost#0:1/opus @ 0x55557052e880] Encoder thread received EOF\n"
       "[aost#0:1/opus @ 0x55557052e880] Could not open encoder before EOF\n"
       "[aost#0:1/opus @ 0x55557052e880] Task finished with error code: -22 (Invalid argument)\n"
       "[aost#0:1/opus @ 0x55557052e880] Terminating thread with return code -22 (Invalid argument)\n"
       "[vost#0:0/mpeg4 @ 0x55557052e5c0] Encoder thread received EOF\n"
       "[vost#0:0/mpeg4 @ 0x55557052e5c0] Terminating thread with return code 0 (success)\n"
       "[vf#0:0 @ 0x5555704c81c0] Terminating thread with return code 0 (success)\n"
       "[out#0/matroska @ 0x55557052d800] Nothing was written into output file, because at least one of its streams "
       "received no packets.\n"
       "progress=end\n"
       "[AVIOContext @ 0x555570526400] Statistics: 154 bytes written, 0 seeks, 1 writeouts\n"
       "[AVIOContext @ 0x5555705945c0] Statistics: 0 bytes written, 0 seeks, 0 writeouts\n"
       "[in#0/matroska,webm @ 0x555570526540] Input file #0 (t.mkv):\n"
       "[in#0/matroska,webm @ 0x555570526540]   Input stream #0:0 (video): 25 packets read (44088 bytes); 25 frames "
       "decoded; 0 decode errors; \n"
       "[in#0/matroska,webm @ 0x555570526540]   Input stream #0:1 (audio): 19 packets read (37060 bytes); 10 frames "
       "decoded; 0 decode errors (15360 samples); \n"
       "[in#0/matroska,webm @ 0x555570526540]   Total: 44 packets (81148 bytes) demuxed\n"
       "[AVIOContext @ 0x55557052ee40] Statistics: 101865 bytes read, 0 seeks\n"
       "Conversion failed!\n",
       kCauseOpus},
      {"4.2, libopus given 5.1(side)",
       "Press [q] to stop, [?] for help\r\n"
       "[graph_1_in_0_1 @ 0000000000cd48c0] tb:1/44100 samplefmt:fltp samplerate:44100 chlayout:0x60f\r\n"
       "[format_out_0_1 @ 0000000000cd5200] auto-inserting filter 'auto_resampler_0' between the filter "
       "'Parsed_anull_0' and the filter 'format_out_0_1'\r\n"
       "[auto_resampler_0 @ 0000000000cd5f00] ch:6 chl:5.1(side) fmt:fltp r:44100Hz -> ch:6 chl:5.1(side) fmt:flt "
       "r:48000Hz\r\n"
       "[libopus @ 0000000000ce42c0] Invalid channel layout 5.1(side) for specified mapping family -1.\r\n"
       "Error initializing output stream 0:1 -- Error while opening encoder for output stream #0:1 - maybe incorrect "
       "parameters such as bit_rate, rate, width or height\r\n"
       "[AVIOContext @ 0000000000ce5a80] Statistics: 0 seeks, 0 writeouts\r\n"
       "[AVIOContext @ 0000000000cc1f40] Statistics: 32768 bytes read, 0 seeks\r\n"
       "Conversion failed!\r\n",
       kCauseLayout},
      {"5.1, libopus given 5.1(side)",
       "Press [q] to stop, [?] for help\n"
       "[graph_1_in_0_1 @ 0x5646ac5f8240] tb:1/44100 samplefmt:fltp samplerate:44100 chlayout:5.1(side)\n"
       "[format_out_0_1 @ 0x5646ac5f9440] auto-inserting filter 'auto_aresample_0' between the filter "
       "'Parsed_anull_0' and the filter 'format_out_0_1'\n"
       "[auto_aresample_0 @ 0x5646ac5fac40] ch:6 chl:5.1(side) fmt:fltp r:44100Hz -> ch:6 chl:5.1(side) fmt:flt "
       "r:48000Hz\n"
       "[libopus @ 0x5646ac5a24c0] Invalid channel layout 5.1(side) for specified mapping family -1.\n"
       "Error initializing output stream 0:1 -- Error while opening encoder for output stream #0:1 - maybe incorrect "
       "parameters such as bit_rate, rate, width or height\n"
       "[AVIOContext @ 0x5646ac598240] Statistics: 0 bytes written, 0 seeks, 0 writeouts\n"
       "[AVIOContext @ 0x5646ac58bd40] Statistics: 32768 bytes read, 0 seeks\n"
       "Conversion failed!\n",
       kCauseLayout},
      {"7.1, libopus given 5.1(side)",
       "Press [q] to stop, [?] for help\n"
       "[graph_-1_in_0:1 @ 0x7f81b8001d40] tb:1/44100 samplefmt:fltp samplerate:44100 chlayout:5.1(side)\n"
       "[format_out_#0:1 @ 0x7f81b8002700] auto-inserting filter 'auto_aresample_0' between the filter "
       "'Parsed_anull_0' and the filter 'format_out_#0:1'\n"
       "[auto_aresample_0 @ 0x7f81b80032c0] ch:6 chl:5.1(side) fmt:fltp r:44100Hz -> ch:6 chl:5.1(side) fmt:flt "
       "r:48000Hz\n"
       "[libopus @ 0x55558c05d3c0] Invalid channel layout 5.1(side) for specified mapping family -1.\n"
       "[aost#0:1/libopus @ 0x55558c049880] Error while opening encoder - maybe incorrect parameters such as "
       "bit_rate, rate, width or height.\n"
       "[af#0:1 @ 0x55558c05f6c0] Error sending frames to consumers: Invalid argument\n"
       "[graph -1 input from stream 0:0 @ 0x7f81c0001dc0] w:96 h:64 pixfmt:yuv420p tb:1/1000 fr:25/1 sar:1/1 "
       "csp:unknown range:unknown\n"
       "[graph -1 input from stream 0:0 @ 0x7f81c0001dc0] video frame properties congruent with link at pts_time: "
       "0.006\n"
       "[af#0:1 @ 0x55558c05f6c0] Task finished with error code: -22 (Invalid argument)\n"
       "[af#0:1 @ 0x55558c05f6c0] Terminating thread with return code -22 (Invalid argument)\n"
       "[aist#0:1/ac3 @ 0x55558c0562c0] [dec:ac3 @ 0x55558c06e040] Decoder returned EOF, finishing\n"
       "[aist#0:1/ac3 @ 0x55558c0562c0] All consumers of this stream are done\n"
       "[aist#0:1/ac3 @ 0x55558c0562c0] [dec:ac3 @ 0x55558c06e040] Terminating thread with return code 0 (success)\n"
       "[in#0/matroska,webm @ 0x55558c041540] EOF while reading input\n"
       "[in#0/matroska,webm @ 0x55558c041540] Terminating thread with return code 0 (success)\n"
       "[vist#0:0/mpeg4 @ 0x55558c062080] [dec:mpeg4 @ 0x55558c05b200] Decoder thread received EOF packet\n"
       "[vist#0:0/mpeg4 @ 0x55558c062080] [dec:mpeg4 @ 0x55558c05b200] Decoder returned EOF, finishing\n"
       "[vist#0:0/mpeg4 @ 0x55558c062080] [dec:mpeg4 @ 0x55558c05b200] Terminating thread with return code 0 "
       "(success)\n"
       "[vf#0:0 @ 0x55558bfe31c0] Filtergraph returned EOF, finishing\n"
       "[vf#0:0 @ 0x55558bfe31c0] All consumers returned EOF\n"
       "[aost#0:1/libopus @ 0x55558c049880] Encoder thread received EOF\n"
       "[aost#0:1/libopus @ 0x55558c049880] Could not open encoder before EOF\n"
       "[aost#0:1/libopus @ 0x55558c049880] Task finished with error code: -22 (Invalid argument)\n"
       "[aost#0:1/libopus @ 0x55558c049880] Terminating thread with return code -22 (Invalid argument)\n"
       "[vf#0:0 @ 0x55558bfe31c0] Terminating thread with return code 0 (success)\n"
       "[vost#0:0/mpeg4 @ 0x55558c0495c0] Encoder thread received EOF\n"
       "[vost#0:0/mpeg4 @ 0x55558c0495c0] Terminating thread with return code 0 (success)\n"
       "[out#0/matroska @ 0x55558c048800] Nothing was written into output file, because at least one of its streams "
       "received no packets.\n"
       "progress=end\n"
       "[AVIOContext @ 0x55558c041400] Statistics: 154 bytes written, 0 seeks, 1 writeouts\n"
       "[AVIOContext @ 0x55558c0a9a40] Statistics: 0 bytes written, 0 seeks, 0 writeouts\n"
       "[in#0/matroska,webm @ 0x55558c041540] Input file #0 (t.mkv):\n"
       "[in#0/matroska,webm @ 0x55558c041540]   Input stream #0:0 (video): 25 packets read (44088 bytes); 25 frames "
       "decoded; 0 decode errors; \n"
       "[in#0/matroska,webm @ 0x55558c041540]   Input stream #0:1 (audio): 19 packets read (37060 bytes); 10 frames "
       "decoded; 0 decode errors (15360 samples); \n"
       "[in#0/matroska,webm @ 0x55558c041540]   Total: 44 packets (81148 bytes) demuxed\n"
       "[AVIOContext @ 0x55558c049e40] Statistics: 101865 bytes read, 0 seeks\n"
       "Conversion failed!\n",
       kCauseLayout},
      {"4.2, an encoder it lacks",
       "      DURATION        : 00:00:01.010000000\r\n"
       "Unknown encoder 'nosuchenc'\r\n"
       "[AVIOContext @ 0000000000cc1f40] Statistics: 32768 bytes read, 0 seeks\r\n",
       kCauseUnknown},
      {"5.1, an encoder it lacks",
       "      DURATION        : 00:00:01.010000000\n"
       "Unknown encoder 'nosuchenc'\n"
       "[AVIOContext @ 0x562c060b5d40] Statistics: 32768 bytes read, 0 seeks\n",
       kCauseUnknown},
      {"7.1, an encoder it lacks",
       "        DURATION        : 00:00:01.010000000\n"
       "[out#0/matroska @ 0x55557e414800] Adding streams from explicit maps...\n"
       "[vost#0:0 @ 0x55557e4155c0] Unknown encoder 'nosuchenc'\n"
       "[vost#0:0 @ 0x55557e4155c0] Error selecting an encoder\n"
       "Error opening output file out.mkv.\n"
       "Error opening output files: Encoder not found\n"
       "[AVIOContext @ 0x55557e415e40] Statistics: 32768 bytes read, 0 seeks\n",
       kCauseUnknown},
  };
  for (const ComplaintCase& c : cases) expect_complaint(c);
}

// Turns colour tags into one setparams filter, its settings joined by ":". Without tags the result
// is an empty text rather than a setparams without settings, so a caller can tell that no filter
// is needed.
TEST(ColourTagFilter, SetsTheTagsOnTheFramesInTheFiltersOwnNames) {
  const struct {
    // Values are given in the spelling of ffmpeg's colour options. Most pass through unchanged,
    // and the few the filter spells differently are translated, as gamma22 becomes bt470m.
    std::vector<std::pair<ColourOption, std::string>> tags;
    const char* filter;
  } cases[] = {
      {{}, ""},
      {{{ColourOption::Primaries, "bt2020"},
        {ColourOption::Transfer, "smpte2084"},
        {ColourOption::Matrix, "bt2020nc"},
        {ColourOption::Range, "tv"}},
       "setparams=color_primaries=bt2020:color_trc=smpte2084:colorspace=bt2020nc:range=tv"},
      {{{ColourOption::Range, "pc"}}, "setparams=range=pc"},
      // The option's gamma22, gamma28 and rgb are the filter's bt470m, bt470bg
      // and gbr.
      {{{ColourOption::Transfer, "gamma22"}}, "setparams=color_trc=bt470m"},
      {{{ColourOption::Transfer, "gamma28"}, {ColourOption::Matrix, "rgb"}},
       "setparams=color_trc=bt470bg:colorspace=gbr"},
  };
  for (const auto& c : cases) {
    OutputColours colours;
    // Only the tags are filled in; the other members of OutputColours, if it has some, keep their
    // defaults.
    colours.tags = c.tags;
    EXPECT_EQ(colour_tag_filter(colours), c.filter);
  }
}

// The lines ffmpeg 5.1 printed when the disk filled up during and at the end
// of an encode (exit status 0 in the second case), in other letter cases too,
// and lines that quote a user's names and texts.
TEST(IsWriteFailureLine, FullDiskFailedWritesAndLostSharesInAnyLetterCase) {
  // What decides is the reason a line gives, not the operation it names: "Error while decoding
  // stream" is no kept error in ErrorPhrases, yet with "Stale file handle" after it the line
  // counts as a failure here. The last three cases hold the very same phrases inside a file name
  // or a title, and must not count, or a file named "I/O error.mp4" would make a good encode look
  // failed.
  const struct {
    const char* line;
    bool failure;
  } cases[] = {
      {"Error writing trailer of /v/clip.tmp.mkv: No space left on device", true},
      {"Error closing file /v/clip.tmp.mkv: No space left on device", true},
      {"av_interleaved_write_frame(): No space left on device", true},
      {"  ERROR WRITING TRAILER of D:\\v\\clip.tmp.mkv: Invalid argument\r", true},
      {"[matroska @ 0x55] i/o ERROR", true},
      {"Error closing file clip.tmp.mkv: Input/output error", true},
      {"av_interleaved_write_frame(): Disk quota exceeded", true},
      // A network share that stops answering while the source is read.
      {"[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55] stream 0, offset 0x1f3a: partial file: Connection timed out", true},
      {"Error while decoding stream #0:0: Stale file handle", true},
      {"[mpegts @ 0x55] Transport endpoint is not connected", true},
      {"av_interleaved_write_frame(): Connection reset by peer", true},
      {"frame=  120 fps= 30 q=28.0 size=  1024kB time=00:00:04.00", false},
      {"progress=end", false},
      {"Output #0, matroska, to '/v/No space left on device.tmp.mkv':", false},
      {"Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '/v/I/O error.mp4':", false},
      {"    title           : Error writing trailer", false},
  };
  // Each line is judged by itself, without an EncodeRun, since the answer depends on no earlier
  // line.
  for (const auto& c : cases) EXPECT_EQ(is_write_failure_line(c.line), c.failure) << c.line;
}

// The list is filled by hand to reach the short lengths: no line gives an empty text, one stands
// without a separator, two have a single "; " between them. The cut to three lines is covered by
// KeepsTheLastTenErrorLines.
TEST(EncodeErrorSummary, FewerThanThreeLines) {
  EncodeOutputState state;
  EXPECT_EQ(encode_error_summary(state), "");
  state.error_lines = {"a"};
  EXPECT_EQ(encode_error_summary(state), "a");
  state.error_lines = {"a", "b"};
  EXPECT_EQ(encode_error_summary(state), "a; b");
}

// A source of one video and one audio stream, both marked default.
StreamPlan video_and_audio() {
  // The indices 0 and 1 reappear in the expected commands, as "-map 0:0" with "-c:0" for the video
  // and "-map 0:1" with "-c:1" for the audio. The default marks lead to the "-disposition"
  // options. As planned, this source needs no filter, which is why the full commands expected
  // further down have none. VideoFiltersFormOneChain relies on the video being the first mapped
  // stream.
  MediaInfo media;
  media.streams = {{.index = 0, .type = "video", .codec = "h264", .dispositions = {"default"}, .pix_fmt = "yuv420p"},
                   {.index = 1, .type = "audio", .codec = "aac", .dispositions = {"default"}}};
  return plan_streams(media);
}

// The filter chain of a video stream, built in one place: the RGB
// conversion first, the padding to an even size after it, and the colour
// tags of an RGB source's new YUV frames last.
TEST(BuildEncodeCommand, VideoFiltersFormOneChain) {
  // The four cases are the combinations of two independent flags. The padding rounds each side up
  // to the next even number: a width of 1921 gives ceil(960.5) * 2 = 1922, while 1920 stays as it
  // is. The setparams part belongs to the RGB conversion and is missing where only padding is
  // asked for.
  const struct {
    bool from_rgb, pad;
    std::vector<std::string> filter;  // the -filter:0 option and its value; empty for none
  } cases[] = {
      {false, false, {}},
      {false, true, {"-filter:0", "pad=width=ceil(iw/2)*2:height=ceil(ih/2)*2"}},
      {true, false, {"-filter:0", "scale=out_color_matrix=bt709:out_range=tv,setparams=colorspace=bt709:range=tv"}},
      {true, true,
       {"-filter:0",
        "scale=out_color_matrix=bt709:out_range=tv,pad=width=ceil(iw/2)*2:height=ceil(ih/2)*2,"
        "setparams=colorspace=bt709:range=tv"}},
  };
  for (const auto& c : cases) {
    // Planned anew for each case, because the flags are then changed in place.
    StreamPlan plan = video_and_audio();
    // The flags are set directly instead of being derived from a source's pixel format and size,
    // so the test covers only how the command is built from them.
    plan.mapped[0].from_rgb = c.from_rgb;
    plan.mapped[0].pad_to_even = c.pad;
    const auto args = build_encode_command("libx265", "a.mp4", "a.tmp.mkv", "medium", 24, "aac", plan);
    const auto filter = std::find(args.begin(), args.end(), "-filter:0");
    // Without filters the option itself must be missing; an "-filter:0" with an empty value would
    // be wrong too. The continue keeps the end iterator from being dereferenced below.
    if (c.filter.empty()) {
      EXPECT_EQ(filter, args.end());
      continue;
    }
    ASSERT_NE(filter, args.end());
    // Both assertions have to come before the next check, which reads the option and the element
    // after it.
    ASSERT_NE(filter + 1, args.end());
    EXPECT_EQ((std::vector<std::string>{*filter, *(filter + 1)}), c.filter);
    // Only one chain for the stream: two would leave all but the last unused.
    EXPECT_EQ(std::count(args.begin(), args.end(), "-filter:0"), 1);
  }
}

// The cause of a failure, not what ffmpeg says of it afterwards.
TEST(LastComplaintOf, NamesTheCauseLine) {
  // With several causes the last one counts, so of x265's two errors the one on the height is
  // reported. The library's own prefix "x265 [error]:" is removed like ffmpeg's tags, while lines
  // marked [info] or [warning] are no complaint and give an empty text. Among generic lines there
  // is a rank as well: "Cannot open hevc_nvenc encoder." is preferred to the "Conversion failed!"
  // after it.
  const struct {
    const char* name;
    const char* output;
    const char* complaint;
  } cases[] = {
      // libx265 on a picture of odd size, as ffmpeg 5.1 prints it.
      {"LibraryErrorBeforeTheEncoderFailsToOpen",
       "ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024 the FFmpeg developers\n"
       "Stream mapping:\n  Stream #0:0 -> #0:0 (mpeg4 (native) -> hevc (libx265))\n"
       "x265 [info]: HEVC encoder version 3.5+1-f0c1022b6\n"
       "x265 [error]: Picture width must be an integer multiple of the specified chroma subsampling\n"
       "x265 [error]: Picture height must be an integer multiple of the specified chroma subsampling\n"
       "[libx265 @ 0x55b8813b6f80] Cannot open libx265 encoder.\n"
       "Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0 - maybe "
       "incorrect parameters such as bit_rate, rate, width or height\n"
       "Conversion failed!\n",
       "Picture height must be an integer multiple of the specified chroma subsampling"},
      {"OptionRefused",
       "[libx265 @ 0x1] Error setting option colorspace to value gbr.\n"
       "Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0\n"
       "Conversion failed!\n",
       "Error setting option colorspace to value gbr."},
      {"UnknownEncoder", "Unknown encoder 'hevc_foo'\n", "Unknown encoder 'hevc_foo'"},
      // Nothing better said: the generic line is all there is.
      {"OnlyTheEncoderFailedToOpen", "[hevc_nvenc @ 0x2] Cannot open hevc_nvenc encoder.\nConversion failed!\n",
       "Cannot open hevc_nvenc encoder."},
      {"InfoLinesAreNoComplaint", "x265 [info]: using cpu capabilities: none\nx265 [warning]: something odd\n", ""},
  };
  // Reads the output as a whole only; the agreement with the line-by-line reading is checked by
  // expect_complaint in the tests above.
  for (const auto& c : cases) EXPECT_EQ(last_complaint_of(c.output), c.complaint) << c.name;
}

// Compares the whole command, so that an option added, lost or moved is noticed. The order matters
// to ffmpeg: options apply to the file named after them, so the input follows "-i" and the output
// path comes last.
TEST(BuildEncodeCommand, SoftwareUsesCrf) {
  const auto args =
      build_encode_command("libx265", "D:/in put.mp4", "D:/in put.tmp.mkv", "medium", 24, "aac", video_and_audio());
  // The path with its blank is one element without quotes, since quoting belongs to the joined
  // text only. Two options tie the command to the reader tested above: "-progress pipe:1" makes
  // ffmpeg write the key=value lines to its standard output, and "-nostats" turns off the usual
  // status line. With "-y" an existing output is overwritten instead of ffmpeg waiting for an
  // answer.
  EXPECT_EQ(args, (std::vector<std::string>{"ffmpeg", "-y", "-v", "verbose", "-i", "D:/in put.mp4", "-map", "0:0", "-c:0", "libx265",
                                            "-preset:0", "medium", "-crf:0", "24", "-enc_time_base:0", "1:90000", "-disposition:0", "default",
                                            "-map", "0:1", "-c:1", "aac", "-disposition:1", "default",
                                            "-vsync", "passthrough", "-map_metadata", "0", "-map_chapters", "0", "-max_muxing_queue_size",
                                            "4096", "-progress", "pipe:1", "-nostats", "D:/in put.tmp.mkv"}));
  // As logged: only the paths with their blank need quotes, in either shell.
  EXPECT_EQ(join_quoted(args, quote_posix_shell_arg),
            "ffmpeg -y -v verbose -i 'D:/in put.mp4' -map 0:0 -c:0 libx265 -preset:0 medium -crf:0 24 -enc_time_base:0 1:90000 -disposition:0 default "
            "-map 0:1 -c:1 aac -disposition:1 default -vsync passthrough -map_metadata 0 -map_chapters 0 -max_muxing_queue_size 4096 "
            "-progress pipe:1 -nostats 'D:/in put.tmp.mkv'");
  // The Windows command prompt does not treat single quotes as quotes, so the same arguments need
  // double ones here.
  EXPECT_EQ(join_quoted(args, quote_cmd_arg),
            "ffmpeg -y -v verbose -i \"D:/in put.mp4\" -map 0:0 -c:0 libx265 -preset:0 medium -crf:0 24 -enc_time_base:0 1:90000 -disposition:0 default "
            "-map 0:1 -c:1 aac -disposition:1 default -vsync passthrough -map_metadata 0 -map_chapters 0 -max_muxing_queue_size 4096 "
            "-progress pipe:1 -nostats \"D:/in put.tmp.mkv\"");
}

// The quality options appear as in encoder_quality_args but with ":0" added, so "-preset slow"
// becomes "-preset:0 slow" and "-global_quality 32" becomes "-global_quality:0 32". That limits
// them to the video stream; the audio stream, copied here, gets no preset or quality.
TEST(BuildEncodeCommand, EncoderOptionsFollowTheVideoEncoderUnderItsStreamNumber) {
  const auto args = build_encode_command("hevc_qsv", "a.mp4", "a.tmp.mkv", "slow", 32, "copy", video_and_audio());
  EXPECT_EQ(args, (std::vector<std::string>{"ffmpeg", "-y", "-v", "verbose", "-i", "a.mp4", "-map", "0:0", "-c:0", "hevc_qsv",
                                            "-preset:0", "slow", "-global_quality:0", "32", "-enc_time_base:0", "1:90000", "-disposition:0",
                                            "default", "-map", "0:1", "-c:1", "copy", "-disposition:1", "default",
                                            "-vsync", "passthrough", "-map_metadata", "0", "-map_chapters", "0", "-max_muxing_queue_size",
                                            "4096", "-progress", "pipe:1", "-nostats", "a.tmp.mkv"}));
}

// One preset name and one quality number have to be expressed in the terms of each encoder. The
// nvenc presets fast to veryslow become p3 to p7, qsv takes the names as they are, and amf knows
// three levels, so slow, slower and veryslow all end up as "quality".
TEST(EncoderQualityArgs, EachEncoderInItsOwnTerms) {
  using Args = std::vector<std::string>;
  // Expects the translated preset, such as "p4", not "medium". Everything but the preset and the
  // quality number is fixed. The bitrate of 0 goes with "-cq": no target rate is set, so the
  // quality number steers the encode.
  auto nvenc = [](const char* preset, const char* cq) {
    return Args{"-preset", preset, "-rc", "vbr", "-cq", cq, "-b:v", "0", "-rc-lookahead", "20", "-spatial-aq", "1"};
  };
  auto amf = [](const char* quality, const char* cq) {
    return Args{"-quality", quality, "-rc", "cqp", "-qp_i", cq, "-qp_p", cq};
  };
  const struct {
    const char* encoder;
    const char* preset;
    // Passed as a number and expected back as decimal text. No encoder here rescales it: 24 stays
    // "24", whichever option carries it.
    int cq;
    Args args;
  } cases[] = {
      {"libx265", "fast", 18, {"-preset", "fast", "-crf", "18"}},
      {"libx265", "veryslow", 32, {"-preset", "veryslow", "-crf", "32"}},

      {"hevc_nvenc", "fast", 24, nvenc("p3", "24")},
      {"hevc_nvenc", "medium", 24, nvenc("p4", "24")},
      {"hevc_nvenc", "slow", 18, nvenc("p5", "18")},
      {"hevc_nvenc", "slower", 24, nvenc("p6", "24")},
      {"hevc_nvenc", "veryslow", 32, nvenc("p7", "32")},

      {"hevc_qsv", "fast", 24, {"-preset", "fast", "-global_quality", "24"}},
      {"hevc_qsv", "medium", 18, {"-preset", "medium", "-global_quality", "18"}},
      {"hevc_qsv", "slow", 24, {"-preset", "slow", "-global_quality", "24"}},
      {"hevc_qsv", "slower", 24, {"-preset", "slower", "-global_quality", "24"}},
      {"hevc_qsv", "veryslow", 32, {"-preset", "veryslow", "-global_quality", "32"}},

      {"hevc_amf", "fast", 24, amf("speed", "24")},
      {"hevc_amf", "medium", 18, amf("balanced", "18")},
      {"hevc_amf", "slow", 24, amf("quality", "24")},
      {"hevc_amf", "slower", 24, amf("quality", "24")},
      {"hevc_amf", "veryslow", 32, amf("quality", "32")},

      // A preset from a settings file that is no entry of the list reaches
      // the encoder as it is.
      {"hevc_nvenc", "p2", 24, nvenc("p2", "24")},
      {"hevc_qsv", "veryfast", 24, {"-preset", "veryfast", "-global_quality", "24"}},
      {"hevc_amf", "Slow", 24, amf("Slow", "24")},

      // Any other encoder text keeps the options it always had; names are
      // matched exactly.
      {"h264_custom", "slow", 32, {"-preset", "slow", "-rc", "vbr_hq", "-cq", "32"}},
      {"HEVC_NVENC", "slow", 24, {"-preset", "slow", "-rc", "vbr_hq", "-cq", "24"}},
      {"", "medium", 20, {"-preset", "medium", "-rc", "vbr_hq", "-cq", "20"}},
  };
  // The names are compared exactly, for encoders and for presets: "HEVC_NVENC" gets the options of
  // an unknown encoder, and the preset "Slow" reaches amf untranslated instead of becoming
  // "quality". An empty encoder name takes the same path as an unknown one.
  for (const auto& c : cases) {
    EXPECT_EQ(encoder_quality_args(c.encoder, c.preset, c.cq), c.args) << c.encoder << " " << c.preset;
  }
}

}  // namespace
}  // namespace zephrane
