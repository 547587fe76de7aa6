/*
 * Turns the events of a batch into output, either one JSON object a line or text for a reader, as
 * output_.json says. On a terminal the progress text is redrawn in place: shown_ holds how many
 * characters of it are on screen, and line and err_line wipe them before printing. file_started
 * must come before progress, which takes the file's number, path and name from the members it
 * sets. Notes, errors and interruptions go to output_.err in both forms, so with JSON they appear
 * there as well as among the events.
 */
#include "cli/report.h"

#include <nlohmann/json.hpp>

#include "model/format.h"
#include "platform/paths.h"
#include "model/utf8_prefix.h"

namespace zephrane::cli {

namespace {

using nlohmann::json;

// The indent of -1 keeps the object on one line, and line ends inside strings are escaped, so each
// event stays a single line for a script to read.
std::string dump(const json& object) {
  // A name that is not UTF-8 (bytes of another code page on a Linux disk)
  // must not end the run: such bytes are replaced.
  return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Counts code points by passing over UTF-8 continuation bytes (10xxxxxx): "é" is the bytes C3 A9,
// of which only C3 counts. A byte count would make the blanks in clear_progress too long for such
// names and wrap the line.
std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// "[2/5] ": the file's place in the batch. Built by appending: GCC 12 warns
// falsely (-Wrestrict) where a literal is put in front of a temporary string.
std::string place(std::size_t number, std::size_t total) {
  std::string text = "[";
  text += std::to_string(number);
  text += '/';
  text += std::to_string(total);
  text += "] ";
  return text;
}

}  // namespace

std::string outcome_text(const FileInfo& file, const std::string& note) {
  const std::string name = file_name_of(file.path);
  std::string text = std::string(status_value(file.status)) + ": " + name;
  if (file.status == ConversionStatus::COMPLETED) {
    text += " (" + format_size(static_cast<double>(file.original_size)) + " -> " +
            format_size(static_cast<double>(file.new_size)) + " in " + format_time(file.encode_time) + ")";
  }
  // The file's own error message wins over the note. Both are references to the caller's strings,
  // so nothing is copied.
  const std::string& reason = !file.error_message.empty() ? file.error_message : note;
  if (reason.empty()) return text;
  if (file.status == ConversionStatus::SKIPPED) return text + " (" + reason + ")";
  return text + " - " + reason;
}

// Speed and remaining time are left out while they are zero or less, so the line grows once they
// are known.
std::string progress_text(std::size_t number, std::size_t total, const std::string& name,
                          const FileProgressMsg& progress, const BatchTotals& totals) {
  std::string text = place(number, total) + name + " " + std::to_string(progress.progress) + "%";
  if (progress.speed > 0.0) {
    text += ' ';
    // A speed of 3.4 is given 2 here and one of 25 is given 1.
    text += fixed_decimal(progress.speed, progress.speed < 10.0 ? 2 : 1);
    text += 'x';
  }
  if (progress.eta > 0.0) {
    text += " ETA ";
    text += format_time(progress.eta);
  }
  text += " | Encoded: " + std::to_string(totals.encoded) + " | Skipped: " + std::to_string(totals.skipped) +
          " | Failed: " + std::to_string(totals.failed);
  return text;
}

// Overwrites the progress text with as many spaces and returns to the line's start. With nothing
// shown it writes nothing, so logs and pipes get no "\r".
void Reporter::clear_progress() {
  if (shown_ == 0) return;
  std::string blank = "\r";
  blank.append(shown_, ' ');
  blank += '\r';
  output_.out(blank);
  shown_ = 0;
}

void Reporter::line(const std::string& text) {
  clear_progress();
  output_.out(text + "\n");
}

// The progress text is wiped on output_.out before the message goes to output_.err, since both may
// share one terminal.
void Reporter::err_line(const std::string& text) {
  clear_progress();
  output_.err("zephrane-cli: " + text + "\n");
}

// Needs no clear_progress: in JSON mode progress returns before it draws, so shown_ stays 0.
void Reporter::event(const std::string& object) { output_.out(object + "\n"); }

// In JSON mode the "tools" event comes first; a missing or refused FFmpeg is then reported through
// error as well, giving a second event and a line on output_.err. Only success in text mode prints
// the versions.
void Reporter::tools(const ToolCheck& check) {
  if (output_.json) {
    json tools = {{"event", "tools"}, {"found", check.found}};
    if (check.found) {
      tools["ffmpeg"] = check.ffmpeg_version;
      tools["ffprobe"] = check.ffprobe_version;
    }
    if (!check.refusal.empty()) tools["refusal"] = check.refusal;
    event(dump(tools));
  }
  if (!check.found) {
    error("FFmpeg not found in PATH: ffmpeg and ffprobe must be installed and on the search path "
          "(https://ffmpeg.org/download.html)");
  } else if (!check.refusal.empty()) {
    error("FFmpeg too old: " + check.refusal + "; put a newer FFmpeg on the search path");
  } else if (!output_.json) {
    line("FFmpeg detected: " + tool_versions_text(check));
  }
}

void Reporter::settings(const ConversionSettings& settings) {
  if (output_.json) {
    event(dump({{"event", "settings"},
               {"encoder", settings.codec},
               {"cq", settings.cq},
               {"preset", settings.preset},
               {"audio", settings.audio_codec},
               {"delete_original", settings.delete_original},
               {"dry_run", settings.dry_run},
               {"reencode_h265", settings.reencode_existing_h265},
               {"history_skip", settings.skip_already_converted}}));
    return;
  }
  std::string text = "Encoder " + settings.codec + ", CQ " + std::to_string(settings.cq) + ", preset " +
                      settings.preset + ", audio " + settings.audio_codec + "; originals " +
                      (settings.delete_original ? "deleted once each copy is proven whole" : "kept");
  if (settings.dry_run) text += "; dry run: nothing is changed";
  line(text);
}

// Differs from error only in the event's name, by which a script tells the two apart.
void Reporter::note(const std::string& text) {
  if (output_.json) event(dump({{"event", "note"}, {"message", text}}));
  err_line(text);
}

void Reporter::error(const std::string& text) {
  if (output_.json) event(dump({{"event", "error"}, {"message", text}}));
  err_line(text);
}

void Reporter::listed(std::size_t count, const std::string& where) {
  if (output_.json) {
    event(dump({{"event", "listed"}, {"count", count}, {"from", where}}));
    return;
  }
  line("Found " + std::to_string(count) + (count == 1 ? " video file in " : " video files in ") + where);
}

// Remembers the file for the progress messages that follow and starts the count of tenths again,
// without which a second file in a pipe would show no line until it passed the first one's last
// step.
void Reporter::file_started(std::size_t number, std::size_t total, const FileInfo& file) {
  number_ = number;
  total_ = total;
  path_ = file.path;
  name_ = file_name_of(file.path);
  last_plain_step_ = 0;
  if (output_.json) {
    event(dump({{"event", "start"}, {"number", number}, {"total", total}, {"path", file.path}}));
    return;
  }
  line(place(number, total) + name_);
}

void Reporter::progress(const FileProgressMsg& progress, const BatchTotals& totals) {
  // A message that names no file, or another than the one last started, is dropped: it would be
  // shown with the wrong number and path.
  if (progress.file_name.empty() || progress.file_name != name_) return;
  if (output_.json) {
    event(dump({{"event", "progress"},
               {"number", number_},
               {"path", path_},
               {"percent", progress.progress},
               {"speed", progress.speed},
               {"eta", progress.eta}}));
    return;
  }
  const std::string text = progress_text(number_, total_, name_, progress, totals);
  if (output_.terminal) {
    // A line longer than the terminal would wrap, and "\r" would then
    // redraw only its last row.
    const std::size_t room = output_.width > 1 ? static_cast<std::size_t>(output_.width - 1) : 79;
    const std::string shown = utf8_prefix(text, room);
    const std::size_t length = characters(shown);
    std::string redraw = "\r" + shown;
    // A shorter text must cover the end of the longer one before it: 55 characters after 60 get 5
    // spaces. shown_ then becomes 55, as the spaces need no wiping.
    if (length < shown_) redraw += std::string(shown_ - length, ' ');
    output_.out(redraw);
    shown_ = length;
    return;
  }
  // In a log or a pipe: a line at each tenth of the file, none redrawn.
  const int step = progress.progress / 10;
  // Whole division makes 0 to 9% step 0, which prints nothing. A jump from 8% to 34% prints one
  // line, for step 3, and the next comes at 40% or later. 100% is left to file_done.
  if (step <= last_plain_step_ || progress.progress >= 100) return;
  last_plain_step_ = step;
  line(text);
}

// Takes number and total from the caller, not from what file_started stored, so a file that was
// never started can be reported too. The reason is chosen as in outcome_text.
void Reporter::file_done(std::size_t number, std::size_t total, const FileInfo& file, const std::string& note) {
  if (output_.json) {
    const std::string& reason = !file.error_message.empty() ? file.error_message : note;
    event(dump({{"event", "file"},
               {"number", number},
               {"total", total},
               {"path", file.path},
               {"status", status_value(file.status)},
               {"reason", reason},
               {"original_size", file.original_size},
               {"new_size", file.new_size},
               {"encode_time", file.encode_time}}));
    return;
  }
  line(place(number, total) + outcome_text(file, note));
}

void Reporter::interrupted(const std::string& what) {
  if (output_.json) event(dump({{"event", "interrupted"}, {"by", what}}));
  err_line("Interrupted by " + what + ": stopping; the file being encoded keeps its original");
}

// The exit status is reported only in the JSON event; the text form prints the totals alone.
void Reporter::finished(const BatchTotals& totals, int exit_status) {
  if (output_.json) {
    event(dump({{"event", "totals"},
               {"total", totals.total},
               {"encoded", totals.encoded},
               {"skipped", totals.skipped},
               {"failed", totals.failed},
               {"space_saved", totals.saved},
               {"text", totals_text(totals)},
               {"exit_status", exit_status}}));
    return;
  }
  line(totals_text(totals));
}

}  // namespace zephrane::cli
