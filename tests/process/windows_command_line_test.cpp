#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/process.h"
#include "process/shell_command_line.h"
#include "process/windows_command_line.h"

namespace zephrane {
namespace {

// How the Microsoft C runtime (2008 and later) splits a command line into
// argv, written out from its documented rules, to check the quoting against:
// blanks and tabs outside quotes separate arguments; 2n backslashes before a
// quote give n backslashes and the quote toggles quoting; 2n+1 backslashes
// before a quote give n backslashes and a literal quote; backslashes not
// before a quote are literal; inside quotes, "" gives a literal quote.
std::vector<std::string> crt_split(const std::string& line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  const std::size_t n = line.size();
  for (;;) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      const char c = line[i];
      if (c == '\\') {
        std::size_t count = 0;
        while (i < n && line[i] == '\\') {
          ++count;
          ++i;
        }
        if (i < n && line[i] == '"') {
          arg.append(count / 2, '\\');
          if (count % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(count, '\\');
        }
      } else if (c == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else if ((c == ' ' || c == '\t') && !quoted) {
        break;
      } else {
        arg += c;
        ++i;
      }
    }
    args.push_back(arg);
  }
  return args;
}

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
  const struct {
    std::string arg;
    std::string quoted;
  } cases[] = {
      {"ffmpeg", "ffmpeg"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"\"", R"("\"")"},
      {R"(C:\path\)", R"(C:\path\)"},
      {R"(C:\My Videos\)", R"("C:\My Videos\\")"},
      {R"(x y\\)", R"("x y\\\\")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(a\\"b)", R"("a\\\\\"b")"},
      {R"(\\server\share\clip.mp4)", R"(\\server\share\clip.mp4)"},
      {R"(\\server\my share\)", R"("\\server\my share\\")"},
      {"Gr\xC3\xBC\xC3\x9F" "e.mkv", "Gr\xC3\xBC\xC3\x9F" "e.mkv"},
      {"$HOME;*&|<>^%", "$HOME;*&|<>^%"},
      {"-preset", "-preset"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_windows_arg(c.arg), c.quoted) << c.arg;
    EXPECT_EQ(crt_split(quote_windows_arg(c.arg)), std::vector<std::string>{c.arg}) << c.arg;
  }
}

TEST(WindowsCommandLine, WholeLineSplitsBackIntoTheArguments) {
  const std::vector<std::string> argv = {
      "ffmpeg", "-y", "-i", R"(C:\My Videos\clip "1".mp4)", "", R"(trailing\)", R"(two\\)", " lead",
      "a\\\\\\\"b", "-progress", "pipe:1", R"(D:\out dir\clip.tmp.mkv)"};
  const std::string line = build_windows_command_line(argv);
  EXPECT_EQ(line.substr(0, 17), "ffmpeg -y -i \"C:\\");
  EXPECT_EQ(crt_split(line), argv);
  EXPECT_EQ(build_windows_command_line({"ffmpeg", "-version"}), "ffmpeg -version");
}

// What the log's command lines paste into: a POSIX shell, or cmd.exe, which
// also reads & | < > ^ ( ) ! % outside double quotes.
TEST(ShellCommandLine, QuotesWhatTheShellWouldReadItself) {
  const struct {
    std::string arg;
    std::string posix;
    std::string cmd;
  } cases[] = {
      {"ffmpeg", "ffmpeg", "ffmpeg"},
      {"", "''", "\"\""},
      {"-map", "-map", "-map"},
      {"0:v:0", "0:v:0", "0:v:0"},
      {"setparams=color_primaries=bt709", "setparams=color_primaries=bt709", "setparams=color_primaries=bt709"},
      {"/videos/clip.mp4", "/videos/clip.mp4", "/videos/clip.mp4"},
      {"/videos/\xC3\x89t\xC3\xA9 vid\xC3\xA9o.mkv", "'/videos/\xC3\x89t\xC3\xA9 vid\xC3\xA9o.mkv'",
       "\"/videos/\xC3\x89t\xC3\xA9 vid\xC3\xA9o.mkv\""},
      {"vid\xC3\xA9o.mkv", "vid\xC3\xA9o.mkv", "vid\xC3\xA9o.mkv"},
      {"Z:\\videos\\\xC3\x89t\xC3\xA9 vid\xC3\xA9o.mkv", "'Z:\\videos\\\xC3\x89t\xC3\xA9 vid\xC3\xA9o.mkv'",
       "\"Z:\\videos\\\xC3\x89t\xC3\xA9 vid\xC3\xA9o.mkv\""},
      {"Tom & Jerry (1).mp4", "'Tom & Jerry (1).mp4'", "\"Tom & Jerry (1).mp4\""},
      {"a&b", "'a&b'", "\"a&b\""},
      {"100%", "100%", "\"100%\""},
      {"it's", "'it'\\''s'", "it's"},
      {"$HOME", "'$HOME'", "$HOME"},
      {"a;b", "'a;b'", "a;b"},
      {"*.mkv", "'*.mkv'", "*.mkv"},
      {"say \"hi\"", "'say \"hi\"'", R"("say \"hi\"")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_posix_shell_arg(c.arg), c.posix) << c.arg;
    EXPECT_EQ(quote_cmd_arg(c.arg), c.cmd) << c.arg;
    // The program's C runtime still reads back the argument itself.
    EXPECT_EQ(crt_split(quote_cmd_arg(c.arg)), std::vector<std::string>{c.arg}) << c.arg;
  }
#ifndef _WIN32
  // A real shell reads each argument back whole.
  std::vector<std::string> args{"printf", "%s\\n"};
  for (const auto& c : cases) args.push_back(c.arg);
  const RunResult printed = run_capture({"sh", "-c", join_quoted(args, quote_posix_shell_arg)});
  ASSERT_EQ(printed.exit_code, 0) << printed.err;
  std::string expected;
  for (const auto& c : cases) expected += c.arg + "\n";
  EXPECT_EQ(printed.out, expected);
#endif
}

TEST(WindowsCommandLine, ReferenceSplitterFollowsTheDocumentedExamples) {
  // The table of examples Microsoft gives for parsing C command-line arguments.
  EXPECT_EQ(crt_split(R"("a b c" d e)"), (std::vector<std::string>{"a b c", "d", "e"}));
  EXPECT_EQ(crt_split(R"("ab\"c" "\\" d)"), (std::vector<std::string>{"ab\"c", "\\", "d"}));
  EXPECT_EQ(crt_split(R"(a\\\b d"e f"g h)"), (std::vector<std::string>{R"(a\\\b)", "de fg", "h"}));
  EXPECT_EQ(crt_split(R"(a\\\"b c d)"), (std::vector<std::string>{R"(a\"b)", "c", "d"}));
  EXPECT_EQ(crt_split(R"(a\\\\"b c" d e)"), (std::vector<std::string>{R"(a\\b c)", "d", "e"}));
  EXPECT_EQ(crt_split(R"(a"b"" c d)"), (std::vector<std::string>{"ab\" c d"}));
}

}  // namespace
}  // namespace zephrane
