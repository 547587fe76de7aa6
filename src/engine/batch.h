// The batch worker and the run control behind Start, Pause and Stop.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "engine/engine_state.h"

namespace zephrane {

// Starts conversion_worker on a detached thread that shares `state`. Returns
// false, starting nothing and changing no flag, while the worker of an
// earlier batch has not fully ended (worker_running), or when no thread can
// be made. Otherwise sets is_converting and clears is_paused itself, after it
// knows no worker runs: setting is_converting while a stopped worker is still
// ending would let that worker go on to its next file. UI thread.
bool start_worker(const std::shared_ptr<EngineState>& state);

// The worker's body: every file in order through convert_file, with the
// progress messages of each, then the closing messages and on_finished.
// Clears worker_running as its very last action. Worker thread (tests may
// call it directly on theirs, with worker_running set).
void conversion_worker(EngineState& state);

// Ends the running encoder, if any: empties current_process at once and runs
// end_process on it in the background. Returns at once. Any thread.
void stop_current_process(EngineState& state);

// Waits at most `limit` for the worker of the last batch to have fully ended
// (worker_running cleared); true when it has. Any thread that may block.
bool wait_for_worker_end(const EngineState& state, std::chrono::milliseconds limit);

// Start Conversion without the widgets. Logs
// "==== Start Conversion Button Clicked ====", then:
// - NoFiles: the list is empty; logged "ERROR: No files to convert!"; the
//   caller shows the "No Files" warning.
// - StillEnding: the worker of a stopped batch has not ended yet; logged
//   "Previous batch is still ending, try again in a moment"; nothing changed.
// - Started: logged "Files to convert: {count}", the control values copied
//   into the settings record (source_path, cq, preset, codec, audio_codec,
//   dry_run, delete_original, reencode_existing_h265), logged the "Settings:"
//   line, flags set, worker started with its two log lines. The caller sets
//   the buttons and the status line.
// - NotStarted: no thread could be made; logged with the reason.
// UI thread.
enum class StartResult { Started, NoFiles, StillEnding, NotStarted };
StartResult begin_conversion(const std::shared_ptr<EngineState>& state);

// "Settings: CQ=24, Preset=slow, Codec=hevc_nvenc, DryRun=False": the log
// line of a batch's start. Pure.
std::string settings_line(const ControlValues& controls);

// Pause/Resume without the widgets: toggles is_paused and returns the new
// value (true: now paused, the button reads "Resume"). UI thread.
bool toggle_pause(EngineState& state);

// The user's stop, however it was asked for (Stop, closing the window, an
// interrupt): sets stop_requested, clears is_converting and is_paused, and
// starts ending the running encoder (stop_current_process, which returns at
// once). The file being converted then ends Failed with kStoppedByUser.
// Logs nothing. Any thread.
void request_stop(EngineState& state);

// Stop without the widgets: request_stop, then logs "Conversion stopped by
// user". The caller sets the buttons and the status line. UI thread.
void stop_conversion_run(EngineState& state);

// The counts of the summary dialog, over the whole list. A file the user
// stopped (Failed with kStoppedByUser) counts as stopped, not failed.
struct OutcomeCounts {
  std::size_t completed = 0;
  std::size_t skipped = 0;
  std::size_t failed = 0;
  std::size_t stopped = 0;
  std::size_t not_started = 0;  // still Pending
};
OutcomeCounts count_outcomes(const FileList& files);

}  // namespace zephrane
