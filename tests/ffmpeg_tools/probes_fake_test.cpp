// The probes and the presence check against fake tools that answer what each
// test needs: a missing ffprobe, N/A, 0.000000, failures on demand.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ffmpeg_tools/full_read.h"
#include "ffmpeg_tools/media_info.h"
#include "ffmpeg_tools/probes.h"
#include "model/format.h"
#include "platform/paths.h"
#include "process/process.h"
#include "process/test_env.h"
#include "support/container_duration.h"
#include "support/temp_dir.h"

namespace zephrane {
namespace {

using testing::probe_format_duration;
using testing::ScopedEnv;

// Drives the probes and the tool check with fake programs that are steered through environment
// variables, then compares results, log lines and the recorded command lines. The fixture puts
// only fake folders on PATH, starts with the variables listed here unset, and sends the record of
// calls to a temporary file. Most answers have the form status:output, so "0:hevc" means exit
// status 0 with hevc printed and "1:" means a failure with nothing printed. A test sets its
// answers first, calls the probe and reads logs and calls afterwards. The tests of version words
// need no tool at all.
const char* const kFakeVariables[] = {"FAKE_FFPROBE_VERSION", "FAKE_FFPROBE_CODEC", "FAKE_FFPROBE_STREAM",
                                      "FAKE_FFPROBE_FORMAT",  "FAKE_FFPROBE_STDERR", "FAKE_FFMPEG_VERSION_EXIT"};

std::filesystem::path fake_ffprobe_dir() { return path_from_utf8(ZEPHRANE_FAKE_FFPROBE_DIR); }
std::filesystem::path fake_ffmpeg_dir() { return path_from_utf8(ZEPHRANE_FAKE_FFMPEG_DIR); }

class FakeToolsTest : public ::testing::Test {
 protected:
  // calls_file() already reads dir_ here, which works because dir_ is declared before calls_env_
  // and so is built first.
  FakeToolsTest() : calls_env_("FAKE_FFPROBE_CALLS", path_to_utf8(calls_file())) {
    // Only the fake folders are on PATH, so the real tools are out of reach.
    use_path({fake_ffprobe_dir()});
    for (const char* name : kFakeVariables) env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }

  // A vector does not promise to destroy its elements last to first, and several entries may hold
  // the same variable. After answer(X, a) and answer(X, b) the second entry has to put back a
  // before the first puts back the value from outside.
  ~FakeToolsTest() override {
    // Newest first, so each variable ends as it was before the test.
    while (!env_.empty()) env_.pop_back();
  }

  void use_path(const std::vector<std::filesystem::path>& folders) {
    // The old setting must go before the new one is made. With a plain assignment the new PATH
    // would be set first, and the old object, destroyed after it, would put the outer PATH back
    // over it.
    path_.reset();
    path_ = std::make_unique<ScopedEnv>("PATH", testing::search_path(folders));
  }
  // Later answers for a variable win over earlier ones. Nothing is taken back until the test ends,
  // so an answer stays in force for all later calls of the same test.
  void answer(const char* variable, const std::string& value) {
    env_.push_back(std::make_unique<ScopedEnv>(variable, value));
  }

  std::filesystem::path calls_file() const { return dir_.path() / "calls.txt"; }

  // Each recorded call as its kind followed by its arguments.
  std::vector<std::vector<std::string>> calls() const {
    // Line breaks separate calls and tabs separate fields, so an argument under test may contain
    // neither. The line "codec", tab, "-v", tab, "error" becomes a call of three fields.
    std::vector<std::vector<std::string>> out;
    const std::string text = zephrane::testing::read_bytes(calls_file());
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      // Without a final line break end is npos. The count is then far too large and substr cuts it
      // to what is left of the text.
      const std::string line = text.substr(start, end - start);
      start = end == std::string::npos ? text.size() : end + 1;
      std::vector<std::string> fields;
      std::size_t field_start = 0;
      for (;;) {
        const std::size_t tab = line.find('\t', field_start);
        // The last field has no tab after it. The same clamping of substr takes the rest of the
        // line, and the loop ends only after that field is stored.
        fields.push_back(line.substr(field_start, tab - field_start));
        if (tab == std::string::npos) break;
        field_start = tab + 1;
      }
      out.push_back(fields);
    }
    return out;
  }
  std::vector<std::string> call_kinds() const {
    std::vector<std::string> kinds;
    // front() is valid because calls() stores at least one field for each line, even for an empty
    // one.
    for (const auto& call : calls()) kinds.push_back(call.front());
    return kinds;
  }
  // remove() does not fail when there is no file, so this may run before the first call.
  void forget_calls() { std::filesystem::remove(calls_file()); }

  LogFn logger() {
    // The function keeps a pointer to the fixture and must not be used after the test has ended.
    return [this](const std::string& message) { logs.push_back(message); };
  }

  std::vector<std::string> logs;

 private:
  // The order of these members matters: calls_env_ takes its value from dir_ while it is built.
  // Destruction runs the other way, so the folder outlives the settings that name it.
  zephrane::testing::TempDir dir_;
  ScopedEnv calls_env_;
  std::unique_ptr<ScopedEnv> path_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// The literal is split before the e because a hex escape takes every hex digit that follows, and
// \x9Fe would be one number too big for a char. No test creates this file; the fakes answer
// without it.
const std::string kFile = "/videos/Gr\xC3\xBC\xC3\x9F" "e/my clip.mkv";

// The stream probe comes first and its answer is final if it holds any text other than N/A, even
// text that is no number: "0:abc" gives 0.0 and the container is not asked. Only N/A, empty output
// or a failure leads to the container probe, so "0:N/A" followed by "0:1234.5" gives 1234.5.
TEST_F(FakeToolsTest, DurationFromStreamThenContainer) {
  // The brackets end with the last text a probe gave: the container's if it ran well, else the
  // stream's, else None without quotes. A stream answer of N/A with a failed container therefore
  // logs 'N/A'. A line break within the text is logged as a backslash and an n.
  const std::string prefix = "Error detecting duration for " + kFile + ": format duration also failed (";
  const struct {
    const char* what;
    const char* stream;
    const char* format;  // nullptr: the container probe must not run
    double seconds;
    std::vector<std::string> logs;
  } cases[] = {
      {"0.000000 from the stream probe is final", "0:0.000000", nullptr, 0.0, {}},
      {"a stream number is taken", "0:12.5", nullptr, 12.5, {}},
      {"blanks around the number", "0:  8.25  ", nullptr, 8.25, {}},
      {"exponent form", "0:1e3", nullptr, 1000.0, {}},
      {"a negative stream number is final", "0:-3", nullptr, 0.0, {}},
      {"stream text that is no number is final", "0:abc", nullptr, 0.0, {}},
      {"N/A asks the container", "0:N/A", "0:1234.5", 1234.5, {}},
      {"empty asks the container", "0:", "0:7", 7.0, {}},
      {"a failed stream probe asks the container", "1:", "0:3.5", 3.5, {}},
      {"container N/A", "0:N/A", "0:N/A", 0.0, {prefix + "'N/A')"}},
      {"both fail", "1:", "1:", 0.0, {prefix + "None)"}},
      {"stream empty, container fails", "0:", "1:", 0.0, {prefix + "'')"}},
      {"stream N/A, container fails keeps N/A", "0:N/A", "1:", 0.0, {prefix + "'N/A')"}},
      {"container text that is no number", "0:N/A", "0:garbage", 0.0, {prefix + "'garbage')"}},
      {"container zero gives 0.0 quietly", "1:", "0:0", 0.0, {}},
      {"negative container number gives 0.0 quietly", "1:", "0:-1", 0.0, {}},
      // MPEG-TS: the stream's value once per program that holds it.
      {"a value per program reads as the first", "0:2.000000\n2.000000", nullptr, 2.0, {}},
      {"the first number above 0 counts", "0:0.000000\n3.5\n4", nullptr, 3.5, {}},
      {"N/A per program asks the container", "0:N/A\nN/A", "0:5.0\n5.0", 5.0, {}},
      {"a number after N/A is taken", "0:N/A\n6.5", nullptr, 6.5, {}},
      {"zero per program is final", "0:0\n0", nullptr, 0.0, {}},
      {"container N/A per program", "0:N/A", "0:N/A\nN/A", 0.0, {prefix + "'N/A\\nN/A')"}},
  };
  for (const auto& c : cases) {
    // The cases share one fixture, so the record and the log lines of the case before would
    // otherwise be counted again.
    forget_calls();
    logs.clear();
    answer("FAKE_FFPROBE_STREAM", c.stream);
    // Where the container must not be asked, this answer is a failure with status 9. The list of
    // calls checked below also shows a probe that ran against the rule.
    answer("FAKE_FFPROBE_FORMAT", c.format ? c.format : "9:container probe must not run");
    // Exact comparison of doubles is fine here, since the expected number and the parsed text
    // denote the same value.
    EXPECT_EQ(get_video_duration(kFile, logger()), c.seconds) << c.what;
    EXPECT_EQ(logs, c.logs) << c.what;
    const std::vector<std::string> expected_calls =
        c.format ? std::vector<std::string>{"stream", "format"} : std::vector<std::string>{"stream"};
    EXPECT_EQ(call_kinds(), expected_calls) << c.what;
  }
}

TEST_F(FakeToolsTest, ProbeArgumentsAreExact) {
  answer("FAKE_FFPROBE_CODEC", "0:hevc");
  // N/A makes get_video_duration go on to the container, so that this one call records both of its
  // command lines.
  answer("FAKE_FFPROBE_STREAM", "0:N/A");
  answer("FAKE_FFPROBE_FORMAT", "0:60");
  EXPECT_EQ(get_video_codec(kFile, logger()), "hevc");
  EXPECT_EQ(get_video_duration(kFile, logger()), 60.0);
  EXPECT_EQ(probe_format_duration(kFile), 60.0);
  // The first field is the kind of call as the fake recorded it; the arguments of the command line
  // follow in their order.
  const std::vector<std::string> codec = {"codec", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                          "stream=codec_name", "-of", "default=noprint_wrappers=1:nokey=1", kFile};
  const std::vector<std::string> stream = {"stream", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                           "stream=duration", "-of", "default=noprint_wrappers=1:nokey=1", kFile};
  const std::vector<std::string> format = {"format", "-v", "error", "-show_entries", "format=duration", "-of",
                                           "default=noprint_wrappers=1:nokey=1", kFile};
  // The format call appears twice: once as the second step of get_video_duration and once from
  // probe_format_duration itself.
  EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{codec, stream, format, format}));
  EXPECT_TRUE(logs.empty());
}

// Empty output with status 0 is an answer, an empty codec with nothing logged. A failed run gives
// nullopt and one log line with the exit code and what ffprobe wrote to standard error. Callers
// can tell the two apart.
TEST_F(FakeToolsTest, Codec) {
  answer("FAKE_FFPROBE_CODEC", "0:  h264 ");
  EXPECT_EQ(get_video_codec(kFile, logger()), "h264");
  answer("FAKE_FFPROBE_CODEC", "0:");
  EXPECT_EQ(get_video_codec(kFile, logger()), "");  // no video stream
  EXPECT_TRUE(logs.empty());

  answer("FAKE_FFPROBE_CODEC", "1:");
  answer("FAKE_FFPROBE_STDERR", "my clip.mkv: Invalid data found when processing input");
  EXPECT_EQ(get_video_codec(kFile, logger()), std::nullopt);
  EXPECT_EQ(logs, std::vector<std::string>{"Error detecting codec for " + kFile +
                                           ": ffprobe exited with code 1: my clip.mkv: Invalid data found when "
                                           "processing input"});
}

// ffmpeg's complaint that it cannot undo how a track is stored comes with
// status 0, and without a line break of its own.
TEST_F(FakeToolsTest, FullReadTellsOfAnEncodingFfmpegCannotUndo) {
  const zephrane::testing::TempDir temp;
  const std::string file = path_to_utf8(temp.path() / "ep.mkv");
  std::ofstream(path_from_utf8(file), std::ios::binary) << "codec_name=h264\nduration=2\n";
  answer("FAKE_FFPROBE_FROM_FILE", "1");
  std::string error;
  std::optional<FullReading> reading = probe_full_read(file, error);
  ASSERT_TRUE(reading.has_value()) << error;
  // The first reading runs without the complaint. Only the text on standard error changes before
  // the second, so the flag can come from nothing else.
  EXPECT_FALSE(reading->encoding_not_undone);

  // The two messages run together in the middle of a line, so the complaint has to be found inside
  // the text and not as a line of its own.
  answer("FAKE_FFPROBE_STDERR",
         "[matroska,webm @ 0x55d0c8a1e800] Unsupported encoding type[matroska,webm @ 0x55d0c8a1e800] Could not find "
         "codec parameters for stream 1");
  reading = probe_full_read(file, error);
  ASSERT_TRUE(reading.has_value()) << error;
  EXPECT_EQ(reading->exit_code, 0);
  EXPECT_TRUE(reading->encoding_not_undone);
}

// Unlike get_video_duration, which turns a missing length into 0.0, this probe returns nullopt for
// N/A, for zero and for a failed run.
TEST_F(FakeToolsTest, ContainerProbeAlone) {
  const struct {
    const char* answer;
    std::optional<double> seconds;
  } cases[] = {{"0:1234.5", 1234.5}, {"0:N/A", std::nullopt}, {"0:0", std::nullopt}, {"2:", std::nullopt}};
  for (const auto& c : cases) {
    answer("FAKE_FFPROBE_FORMAT", c.answer);
    EXPECT_EQ(probe_format_duration(kFile), c.seconds) << c.answer;
  }
}

TEST_F(FakeToolsTest, MissingFfprobe) {
  zephrane::testing::TempDir empty;
  use_path({empty.path()});
#ifdef _WIN32
  // The text of the error is not pinned on Windows. The checks below then compare only the part
  // before it, and the loop over the logs makes sure that some description follows.
  const std::string error = "";
#else
  const std::string error = "No such file or directory";
#endif
  EXPECT_EQ(get_video_codec(kFile, logger()), std::nullopt);
  EXPECT_EQ(get_video_duration(kFile, logger()), 0.0);
  // One line comes from the codec probe and two from the duration, because the stream and the
  // container probe each log that they could not start.
  ASSERT_EQ(logs.size(), 3u);
  // rfind with position 0 can match only at the beginning, so a result of 0 means that the line
  // starts with this text.
  EXPECT_EQ(logs[0].rfind("Error detecting codec for " + kFile + ": " + error, 0), 0u) << logs[0];
  EXPECT_EQ(logs[1].rfind("Error detecting stream duration for " + kFile + ": " + error, 0), 0u) << logs[1];
  EXPECT_EQ(logs[2].rfind("Error detecting format duration for " + kFile + ": " + error, 0), 0u) << logs[2];
  for (const auto& line : logs) EXPECT_GT(line.size(), line.find(": ") + 2) << "an empty description: " << line;
  EXPECT_TRUE(call_kinds().empty());
}

TEST_F(FakeToolsTest, CheckNeedsBothTools) {
  // Each fake lives in a folder of its own, so leaving one folder out hides exactly one tool.
  use_path({fake_ffmpeg_dir(), fake_ffprobe_dir()});
  EXPECT_TRUE(check_tools().usable());

  use_path({fake_ffmpeg_dir()});  // ffmpeg present, ffprobe missing
  EXPECT_FALSE(check_tools().found);

  use_path({fake_ffprobe_dir()});  // ffprobe present, ffmpeg missing
  EXPECT_FALSE(check_tools().found);

  use_path({fake_ffmpeg_dir(), fake_ffprobe_dir()});
  // A tool that starts but fails when asked for its version counts as not found.
  answer("FAKE_FFPROBE_VERSION", "1:");
  EXPECT_FALSE(check_tools().found);
  // ffprobe is made to answer properly again first, so that the status 3 of ffmpeg alone decides
  // the next check.
  answer("FAKE_FFPROBE_VERSION", "0:ffprobe version fake");
  answer("FAKE_FFMPEG_VERSION_EXIT", "3");
  EXPECT_FALSE(check_tools().found);
}

// A tool that is too old is still found and its version is still reported; only the refusal makes
// the check unusable. Releases compare by number: 4.1.3 reads as 4 and 1, which is below 4 and 2,
// while 4.2.1 passes. When both tools are too old, one sentence names both.
TEST_F(FakeToolsTest, CheckNamesTheVersionsAndRefusesOnesOlderThanTheOldestTested) {
  use_path({fake_ffmpeg_dir(), fake_ffprobe_dir()});
  const struct {
    const char* ffmpeg;
    const char* ffprobe;
    const char* refusal;  // "" for none
    const char* text;     // "" for "ffmpeg {ffmpeg}, ffprobe {ffprobe}"
  } cases[] = {
      {"7.1.1-1+b1", "7.1.1-1+b1", "", ""},
      {"4.2.1", "4.2.1", "", ""},
      {"n7.1", "n7.1", "", ""},
      // Git builds, whose version cannot be read, are taken; one named by its
      // date says that date.
      {"N-112233-gabcdef", "2023-03-05-git-912ac82a3c-full_build", "",
       "ffmpeg N-112233-gabcdef, ffprobe, a build of 2023-03-05"},
      {"4.2.1", "2023-02-13-git-2296078397-essentials_build-www.gyan.dev", "",
       "ffmpeg 4.2.1, ffprobe, a build of 2023-02-13"},
      {"4.1.3", "4.2", "ffmpeg 4.1.3 is older than 4.2, the oldest version Zephrane is tested with", ""},
      {"5.1.6", "3.4.8", "ffprobe 3.4.8 is older than 4.2, the oldest version Zephrane is tested with", ""},
      {"n4.1", "2.8.22", "ffmpeg n4.1 and ffprobe 2.8.22 are older than 4.2, the oldest version Zephrane is tested with",
       ""},
  };
  for (const auto& c : cases) {
    answer("FAKE_FFMPEG_VERSION", c.ffmpeg);
    // For ffprobe the variable holds the status and the whole first line, so the version has to be
    // picked out from between the words around it. For ffmpeg it holds the version alone.
    answer("FAKE_FFPROBE_VERSION", std::string("0:ffprobe version ") + c.ffprobe + " Copyright (c) 2007-2026");
    const ToolCheck check = check_tools();
    EXPECT_TRUE(check.found) << c.ffmpeg;
    EXPECT_EQ(check.ffmpeg_version, c.ffmpeg);
    EXPECT_EQ(check.ffprobe_version, c.ffprobe);
    EXPECT_EQ(check.refusal, c.refusal) << c.ffmpeg << " " << c.ffprobe;
    EXPECT_EQ(check.usable(), std::string(c.refusal).empty());
    // An empty text in the table stands for the usual wording built from both versions.
    const std::string text = *c.text ? c.text : std::string("ffmpeg ") + c.ffmpeg + ", ffprobe " + c.ffprobe;
    EXPECT_EQ(tool_versions_text(check), text);
  }
}

TEST(ToolVersion, ReadsTheReleaseOfEveryKindOfVersionWord) {
  EXPECT_EQ(tool_version("ffmpeg version 7.1.6-0+deb13u1 Copyright (c) 2000-2026 the FFmpeg developers\nbuilt with"),
            "7.1.6-0+deb13u1");
  EXPECT_EQ(tool_version("ffprobe version N-112233-gabcdef Copyright"), "N-112233-gabcdef");
  EXPECT_EQ(tool_version("ffmpeg version fake"), "fake");
  // The version must be on the first line; one on the second is not looked for.
  EXPECT_EQ(tool_version("something else\nffmpeg version 7.1"), "");
  EXPECT_EQ(tool_version(""), "");

  using Release = std::optional<std::pair<int, int>>;
  // A release is an optional n, a major number, a dot and a minor number; what follows is ignored.
  // "7" and "7." lack the minor number and give nullopt, as do dates, which must not pass for a
  // release 2023. "10.0" makes sure that a major number may have two digits.
  const struct {
    const char* version;
    Release release;
  } cases[] = {
      {"7.1.1-1+b1", std::pair{7, 1}},       {"n7.1", std::pair{7, 1}},     {"4.2.1", std::pair{4, 2}},
      {"4.2", std::pair{4, 2}},              {"10.0", std::pair{10, 0}},    {"6.0-essentials_build", std::pair{6, 0}},
      {"5.1.6-0+deb12u1", std::pair{5, 1}},  {"N-112233-gabcdef", std::nullopt},
      {"2023-03-05-git-912ac82a3c", std::nullopt}, {"git-2020-01-01", std::nullopt}, {"7", std::nullopt},
      {"7.", std::nullopt},                  {"", std::nullopt},            {"n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(release_of(c.version), c.release) << c.version;
}

// The date needs four, two and two digits and must then end or go on with a hyphen.
// "2023-03-05-git-912ac82a3c" gives 2023-03-05, while "2023-03-05x" and "2023-3-05-git" give
// nullopt.
TEST(ToolVersion, ABuildsDateStringIsReadAsItsDate) {
  const struct {
    const char* version;
    std::optional<std::string> date;
  } cases[] = {
      {"2023-02-13-git-2296078397-essentials_build-www.gyan.dev", "2023-02-13"},
      {"2023-03-05-git-912ac82a3c", "2023-03-05"},
      {"2023-03-05", "2023-03-05"},
      {"2023-03-0", std::nullopt},
      {"2023-03-05x", std::nullopt},
      {"2023-3-05-git", std::nullopt},
      {"N-112233-gabcdef", std::nullopt},
      {"git-2020-01-01", std::nullopt},
      {"7.1.1-1+b1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(build_date_of(c.version), c.date) << c.version;
}

// For its lifetime the C library writes numbers with a decimal comma, as it
// does for a user whose locale is German, French, ... (the window's toolkit
// takes the user's locale at start-up). Where no such locale is installed it
// builds one from the system's locale sources into a folder of its own.
class CommaDecimalLocale {
 public:
  // When no such locale can be had, the constructor does not throw but leaves the former one in
  // force. The caller has to ask comma() before relying on it.
  explicit CommaDecimalLocale(const std::filesystem::path& folder) {
    // The name is copied at once, because a later setlocale may overwrite the buffer the pointer
    // leads to.
    const std::string old = std::setlocale(LC_ALL, nullptr);
    old_ = old;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "German_Germany.1252", "de-DE"}) {
      // A name that is accepted proves little, so the locale counts only if numbers really come
      // out with a comma.
      if (std::setlocale(LC_ALL, name) != nullptr && comma()) return;
    }
#ifndef _WIN32
    const std::filesystem::path locales = folder / "locales";
    std::filesystem::create_directories(locales);
    // The test's search path holds only the fake tools; localedef needs gzip
    // for the system's character maps.
    const RunResult made = [&] {
      // The lambda limits this PATH to the one run. The fake folders are back as soon as it
      // returns.
      const ScopedEnv path("PATH", std::string("/usr/bin:/bin"));
      return run_capture({"localedef", "-i", "de_DE", "-f", "UTF-8", path_to_utf8(locales / "de_DE.UTF-8")});
    }();
    if (made.started && made.exit_code <= 1) {  // 1: made, with warnings
      // glibc looks for locales in the folder named by LOCPATH, so it has to be set before
      // setlocale asks for the new one.
      locpath_ = std::make_unique<ScopedEnv>("LOCPATH", path_to_utf8(locales));
      if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr && comma()) return;
    }
#else
    (void)folder;
#endif
    // One of the attempts above may have set a locale that writes no comma, so the old one is put
    // back explicitly.
    std::setlocale(LC_ALL, old_.c_str());
  }
  ~CommaDecimalLocale() { std::setlocale(LC_ALL, old_.c_str()); }
  CommaDecimalLocale(const CommaDecimalLocale&) = delete;
  CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

  // std::to_string formats through the C library and follows its current locale, which makes it a
  // direct test of the setting.
  static bool comma() { return std::to_string(12.5) == "12,500000"; }

 private:
  std::string old_;
  std::unique_ptr<ScopedEnv> locpath_;
};

TEST_F(FakeToolsTest, NumbersIgnoreTheLocale) {
  zephrane::testing::TempDir temp;
  // temp is declared first and so destroyed last: the old locale is back before the folder with
  // the built one goes away.
  const CommaDecimalLocale locale(temp.path());
  if (!CommaDecimalLocale::comma()) GTEST_SKIP() << "no locale with a decimal comma could be set";

  // A probe's number reads the same under this locale.
  answer("FAKE_FFPROBE_FROM_FILE", "0");
  answer("FAKE_FFPROBE_STREAM", "0:1234.5");
  // A parser that follows the locale would stop at the dot and return 1234.
  EXPECT_EQ(get_video_duration(kFile, logger()), 1234.5);

  // Sizes in the log file and the table.
  EXPECT_EQ(format_size(1536.0), "1.50 KB");
  EXPECT_EQ(fixed_decimal(-0.125, 3), "-0.125");
}

}  // namespace
}  // namespace zephrane
