// The command line read into options, as a table of what a user may type,
// and what the program shows of a file's outcome and progress.
#include <gtest/gtest.h>

#include "cli/options.h"
#include "cli/report.h"

namespace zephrane::cli {
namespace {

// One row of the parser table. An empty error means the arguments must parse, after which check
// looks at the options; any other text means parsing must fail with exactly that message, and
// check is not called.
struct Case {
  const char* what;
  std::vector<std::string> args;
  std::string error;  // empty: parsed
  std::function<void(const CliOptions&)> check = {};
};

// Runs each row through parse_options, first the command lines that must be accepted, then those
// that must be refused. A new option needs a row for its value or flag form and one for each way
// it can be refused.
TEST(CliOptions, ReadsWhatTheUserTyped) {
  const Case cases[] = {
      {"a folder alone", {"/videos"}, "", [](const CliOptions& o) {
         EXPECT_EQ(o.folder, "/videos");
         // Options that were not typed stay unset instead of taking a default. apply_options
         // depends on this to tell "not named" from a chosen value and keep the saved setting.
         EXPECT_FALSE(o.encoder || o.cq || o.preset || o.audio || o.delete_original || o.files_from);
         EXPECT_FALSE(o.dry_run || o.json || o.help || o.reencode_h265 || o.no_history_skip);
       }},
      {"every option with a value after it",
       {"--encoder", "libx265", "--cq", "28", "--preset", "veryslow", "--audio", "opus", "--log", "l.log",
        "--state-dir", "st", "v"},
       "",
       [](const CliOptions& o) {
         EXPECT_EQ(*o.encoder, "libx265");
         EXPECT_EQ(*o.cq, 28);
         EXPECT_EQ(*o.preset, "veryslow");
         EXPECT_EQ(*o.audio, "opus");
         EXPECT_EQ(*o.log_file, "l.log");
         EXPECT_EQ(*o.state_dir, "st");
         EXPECT_EQ(o.folder, "v");
       }},
      {"values after an equals sign", {"--cq=18", "--encoder=hevc_qsv", "--log=a=b.log", "v"}, "",
       [](const CliOptions& o) {
         // 18 is the lowest CQ accepted; the refused rows below try 17 and 33, just outside the
         // range of 18 to 32.
         EXPECT_EQ(*o.cq, 18);
         EXPECT_EQ(*o.encoder, "hevc_qsv");
         // The first equals sign ends the option's name and later ones belong to the value, so
         // --log=a=b.log gives a=b.log.
         EXPECT_EQ(*o.log_file, "a=b.log");
       }},
      {"the flags", {"--dry-run", "--reencode-h265", "--no-history-skip", "--json", "v"}, "",
       [](const CliOptions& o) { EXPECT_TRUE(o.dry_run && o.reencode_h265 && o.no_history_skip && o.json); }},
      {"the last of delete and keep counts", {"--delete-original", "--keep-original", "v"}, "",
       [](const CliOptions& o) { EXPECT_EQ(o.delete_original, false); }},
      {"and the other way round", {"--keep-original", "--delete-original", "v"}, "",
       [](const CliOptions& o) { EXPECT_EQ(o.delete_original, true); }},
      {"options after the folder", {"v", "--dry-run"}, "", [](const CliOptions& o) {
         EXPECT_EQ(o.folder, "v");
         EXPECT_TRUE(o.dry_run);
       }},
      {"a folder that begins with a dash after --", {"--", "--dry-run"}, "", [](const CliOptions& o) {
         // After -- an argument is a folder even when it spells a known option, so the text lands
         // in folder and the flag stays off.
         EXPECT_EQ(o.folder, "--dry-run");
         EXPECT_FALSE(o.dry_run);
       }},
      {"a lone dash is a folder", {"-"}, "", [](const CliOptions& o) { EXPECT_EQ(o.folder, "-"); }},
      {"a list on standard input without a folder", {"--files-from", "-"}, "", [](const CliOptions& o) {
         EXPECT_EQ(*o.files_from, "-");
         // A list takes the place of the folder, so this parses with folder left empty, while no
         // arguments at all is an error.
         EXPECT_TRUE(o.folder.empty());
       }},
      {"a list with the folder its names are read from", {"--files-from=list.txt", "/videos"}, "",
       [](const CliOptions& o) {
         EXPECT_EQ(*o.files_from, "list.txt");
         EXPECT_EQ(o.folder, "/videos");
       }},
      {"a non-ASCII folder", {"Vidéos/Été"}, "", [](const CliOptions& o) { EXPECT_EQ(o.folder, "Vidéos/Été"); }},
      {"help needs no folder", {"--help"}, "", [](const CliOptions& o) { EXPECT_TRUE(o.help); }},
      {"help after a folder", {"v", "-h"}, "", [](const CliOptions& o) { EXPECT_TRUE(o.help); }},

      {"no folder", {}, "no FOLDER given"},
      {"only options", {"--dry-run"}, "no FOLDER given"},
      {"two folders", {"a", "b"}, "one FOLDER only, not 2"},
      {"an unknown option", {"--bogus", "v"}, "unknown option '--bogus'"},
      {"an unknown option with a value", {"--bogus=1", "v"}, "unknown option '--bogus'"},
      {"a short option that is not one", {"-x", "v"}, "unknown option '-x'"},
      {"a flag given a value", {"--dry-run=yes", "v"}, "--dry-run takes no value"},
      {"a value missing at the end", {"v", "--cq"}, "--cq needs a value"},
      {"an unknown encoder", {"--encoder", "x264", "v"},
       "--encoder takes one of hevc_nvenc, hevc_qsv, hevc_amf, libx265, not 'x264'"},
      {"an encoder in capitals", {"--encoder=LIBX265", "v"},
       "--encoder takes one of hevc_nvenc, hevc_qsv, hevc_amf, libx265, not 'LIBX265'"},
      {"a CQ below the range", {"--cq", "17", "v"}, "--cq takes a whole number from 18 to 32, not '17'"},
      {"a CQ above the range", {"--cq=33", "v"}, "--cq takes a whole number from 18 to 32, not '33'"},
      {"a CQ with a fraction", {"--cq=24.5", "v"}, "--cq takes a whole number from 18 to 32, not '24.5'"},
      {"a CQ that is no number", {"--cq", "high", "v"}, "--cq takes a whole number from 18 to 32, not 'high'"},
      {"an empty CQ", {"--cq=", "v"}, "--cq takes a whole number from 18 to 32, not ''"},
      {"a CQ too large for an integer", {"--cq", "99999999999999999999", "v"},
       "--cq takes a whole number from 18 to 32, not '99999999999999999999'"},
      {"an unknown preset", {"--preset", "ultrafast", "v"},
       "--preset takes one of fast, medium, slow, slower, veryslow, not 'ultrafast'"},
      {"an unknown audio codec", {"--audio", "mp3", "v"}, "--audio takes one of copy, aac, ac3, opus, not 'mp3'"},
      {"an empty log file", {"--log=", "v"}, "--log needs a value that is not empty"},
      {"an empty state folder", {"--state-dir", "", "v"}, "--state-dir needs a value that is not empty"},
      {"an empty list", {"--files-from="}, "--files-from needs a value that is not empty"},
  };
  for (const Case& c : cases) {
    const ParsedOptions parsed = parse_options(c.args);
    if (c.error.empty()) {
      // ASSERT rather than EXPECT, because the check dereferences options: an unexpected refusal
      // ends the test here and prints the parser's message.
      ASSERT_TRUE(parsed.options) << c.what << ": " << parsed.error;
      // Calling an empty std::function throws, so a row without a check is tested for successful
      // parsing alone.
      if (c.check) c.check(*parsed.options);
    } else {
      EXPECT_FALSE(parsed.options) << c.what;
      // The whole message is compared, so its wording, the order of the allowed values and the
      // quoted input must change together with the rows above.
      EXPECT_EQ(parsed.error, c.error) << c.what;
    }
  }
}

// Lays parsed options over a saved settings record and compares whole records, so a field changed
// by mistake fails the test as surely as one that was missed.
TEST(CliOptions, ChangeOnlyWhatTheyName) {
  ConversionSettings saved;
  saved.codec = "hevc_qsv";
  saved.cq = 20;
  saved.preset = "slower";
  saved.audio_codec = "aac";
  saved.delete_original = false;
  saved.log_path = "/saved.log";
  saved.video_extensions = {".mp4"};
  saved.dark_mode = true;

  const ParsedOptions none = parse_options({"/videos"});
  // Starts as a copy of the saved record, so whatever is not assigned below is expected to come
  // through unchanged.
  ConversionSettings expected = saved;
  expected.source_path = "/videos";
  EXPECT_EQ(apply_options(*none.options, saved), expected);

  const ParsedOptions all =
      parse_options({"--encoder=libx265", "--cq=30", "--preset=fast", "--audio=opus", "--delete-original",
                     "--dry-run", "--reencode-h265", "--no-history-skip", "--log=/run.log", "/videos"});
  // Builds on the expectation above, which already holds the folder. video_extensions and
  // dark_mode have no option on this command line and must keep their saved values.
  expected.codec = "libx265";
  expected.cq = 30;
  expected.preset = "fast";
  expected.audio_codec = "opus";
  expected.delete_original = true;
  expected.dry_run = true;
  expected.reencode_existing_h265 = true;
  // The option is worded the other way round from the setting: --no-history-skip turns
  // skip_already_converted off.
  expected.skip_already_converted = false;
  expected.log_path = "/run.log";
  EXPECT_EQ(apply_options(*all.options, saved), expected);

  // A list without a folder leaves the saved folder as it was.
  const ParsedOptions listed = parse_options({"--files-from", "-", "--keep-original"});
  // Set to true first so that --keep-original has something to change; with the earlier false the
  // check below would pass even if the option were ignored.
  saved.delete_original = true;
  const ConversionSettings applied = apply_options(*listed.options, saved);
  EXPECT_EQ(applied.source_path, saved.source_path);
  EXPECT_FALSE(applied.delete_original);
}

// Looks for each text anywhere in the help, so layout and wording may change freely. The list is
// kept by hand: an option added to the parser has to be added here as well.
TEST(CliOptions, HelpNamesEveryOption) {
  const std::string help = usage_text();
  for (const char* option : {"--encoder", "--cq", "--preset", "--audio", "--delete-original", "--keep-original",
                             "--dry-run", "--reencode-h265", "--no-history-skip", "--log", "--state-dir",
                             "--files-from", "--json", "--help", "libx265", "veryslow", "opus", "130"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

// Compares the report lines character for character, first the outcome of a completed, a skipped
// and a failed file, then the running progress line.
TEST(CliReport, OutcomeAndProgressLines) {
  FileInfo file;
  file.path = "/videos/sub/clip.mp4";
  file.status = ConversionStatus::COMPLETED;
  // A megabyte is counted as 1024 * 1024 bytes, so this size is shown as 3.00 MB.
  file.original_size = 3 * 1024 * 1024;
  file.new_size = 1024 * 1024;
  // 75.4 seconds is one minute and 15 seconds, shown as 00:01:15 without the fraction.
  file.encode_time = 75.4;
  EXPECT_EQ(outcome_text(file, ""), "Completed: clip.mp4 (3.00 MB -> 1.00 MB in 00:01:15)");
  // A completed file can carry a message too; it is added after a dash and the line still begins
  // with Completed.
  file.error_message = "Kept the original: the new file is 12% larger";
  EXPECT_EQ(outcome_text(file, ""),
            "Completed: clip.mp4 (3.00 MB -> 1.00 MB in 00:01:15) - Kept the original: the new file is 12% larger");

  FileInfo skipped;
  skipped.path = "/videos/a.mkv";
  skipped.status = ConversionStatus::SKIPPED;
  // The second argument is the reason for a skip, shown in parentheses; when it is empty the
  // parentheses go as well.
  EXPECT_EQ(outcome_text(skipped, "already H.265 MKV"), "Skipped: a.mkv (already H.265 MKV)");
  EXPECT_EQ(outcome_text(skipped, ""), "Skipped: a.mkv");

  FileInfo failed;
  failed.path = "/videos/b.avi";
  failed.status = ConversionStatus::FAILED;
  failed.error_message = "FFmpeg returned error code 1: Unknown encoder 'x'";
  // A failed file takes its reason from error_message, and the second argument does not appear.
  EXPECT_EQ(outcome_text(failed, "ignored"), "Failed: b.avi - FFmpeg returned error code 1: Unknown encoder 'x'");

  BatchTotals totals;
  totals.encoded = 1;
  totals.failed = 2;
  // 70.0 is the time left in seconds, shown as 00:01:10, and 1.5 is the speed. Skipped was not set
  // in totals, yet it is still printed, as 0.
  EXPECT_EQ(progress_text(2, 5, "clip.mp4", FileProgressMsg{42, "clip.mp4", 70.0, 1.5}, totals),
            "[2/5] clip.mp4 42% 1.50x ETA 00:01:10 | Encoded: 1 | Skipped: 0 | Failed: 2");
  // Before ffmpeg has said how fast, neither speed nor time left.
  EXPECT_EQ(progress_text(1, 1, "clip.mp4", FileProgressMsg{0, "clip.mp4", 0.0, 0.0}, BatchTotals{}),
            "[1/1] clip.mp4 0% | Encoded: 0 | Skipped: 0 | Failed: 0");
  // The speed is shown with fewer decimals as it grows: 12.345 gives 12.3x, where 1.5 above gave
  // 1.50x.
  EXPECT_EQ(progress_text(1, 1, "c", FileProgressMsg{10, "c", 5.0, 12.345}, BatchTotals{}),
            "[1/1] c 10% 12.3x ETA 00:00:05 | Encoded: 0 | Skipped: 0 | Failed: 0");
}

}  // namespace
}  // namespace zephrane::cli
