// What zephrane-cli shows of a run: plain lines for a person, with the
// current file's progress redrawn in place where standard output is a
// terminal, or one JSON object a line for each event (--json). Results go to
// standard output, diagnostics to standard error. Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "ffmpeg_tools/probes.h"
#include "model/progress.h"
#include "model/records.h"
#include "model/totals.h"

namespace zephrane::cli {

// Where the text goes and how it is shown.
struct ReportOutput {
  std::function<void(std::string_view)> out;  // standard output
  std::function<void(std::string_view)> err;  // standard error
  bool json = false;
  bool terminal = false;  // standard output is a terminal: progress is redrawn in place
  int width = 80;         // the terminal's width in characters
};

// "Skipped: clip.mp4 (already H.265 MKV)", "Completed: clip.mp4 (12.00 MB
// -> 4.00 MB in 00:00:12)", "Failed: clip.mp4 - FFmpeg returned error code
// 1": the file's status as the table names it, and its reason: the table's
// error text, else `note`. Pure.
std::string outcome_text(const FileInfo& file, const std::string& note);

// The progress line: "[2/5] clip.mp4 42% 1.5x ETA 00:01:10 | Encoded: 1 |
// Skipped: 0 | Failed: 0". Pure.
std::string progress_text(std::size_t number, std::size_t total, const std::string& name,
                          const FileProgressMsg& progress, const BatchTotals& totals);

class Reporter {
 public:
  explicit Reporter(ReportOutput output) : output_(std::move(output)) {}

  void tools(const ToolCheck& check);
  void settings(const ConversionSettings& settings);
  // Something the user should know that does not stop the run.
  void note(const std::string& text);
  // Why the run cannot go on.
  void error(const std::string& text);
  void listed(std::size_t count, const std::string& where);
  void file_started(std::size_t number, std::size_t total, const FileInfo& file);
  void progress(const FileProgressMsg& progress, const BatchTotals& totals);
  void file_done(std::size_t number, std::size_t total, const FileInfo& file, const std::string& note);
  void interrupted(const std::string& what);
  void finished(const BatchTotals& totals, int exit_status);

 private:
  void line(const std::string& text);        // a line of standard output
  void err_line(const std::string& text);    // a line of standard error
  void event(const std::string& object);     // one JSON event
  void clear_progress();

  ReportOutput output_;
  std::size_t number_ = 0;  // the current file's place in the batch
  std::size_t total_ = 0;
  std::string path_;        // the current file
  std::string name_;
  int last_plain_step_ = -1;  // the last tenth of the file printed as a plain line
  std::size_t shown_ = 0;     // characters of the progress line on the terminal
};

}  // namespace zephrane::cli
