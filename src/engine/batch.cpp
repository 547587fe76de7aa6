/*
 * Runs a batch of files, one after another, on a detached worker thread, and lets other threads
 * start, pause, stop and wait for it. They share no call stack, only the EngineState: atomic flags
 * steer the worker, and the progress queue and the log carry its news back. worker_running spans
 * the worker's whole life, while is_converting says whether it should take another file, so a
 * stopped batch can still be ending. A start therefore has to claim worker_running first, and a
 * stop both clears is_converting and ends the encoder under way.
 */
#include "engine/batch.h"

#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include "engine/conversion.h"
#include "platform/paths.h"
#include "process/end_process.h"

namespace zephrane {

namespace {

// Clears worker_running when the worker's body is left, however it is left,
// so a later Start is never refused for good.
struct WorkerRunningGuard {
  std::atomic<bool>& flag;
  ~WorkerRunningGuard() { flag.store(false); }
};

// Brings a display to its final state however the batch ended, stopped and failed batches
// included. The empty name means that no file is current any more.
void post_closing_messages(EngineState& state) {
  state.progress_queue.push(OverallProgressMsg{100, "Conversion complete"});
  state.progress_queue.push(FileProgressMsg{100, "", 0.0});
  state.progress_queue.push(FileTreeMsg{});
  state.progress_queue.push(StatsMsg{});
}

// Once per batch, not per file: the file holds an entry for every video of
// the library.
void save_probe_cache(EngineState& state) {
  try {
    if (const auto error = state.probe_cache.save()) state.log("Failed to save the probe cache: " + *error);
  } catch (const std::exception& e) {
    state.log(std::string("Failed to save the probe cache: ") + e.what());
  }
}

}  // namespace

void conversion_worker(EngineState& state) {
  // Declared first and so destroyed last: worker_running stays true until the closing messages are
  // queued. A reader that sees it false and then empties the queue, as run_batch does, misses none
  // of them.
  WorkerRunningGuard guard{state.worker_running};
  try {
    const std::size_t total = state.files.size();
    state.log("==== FFmpeg H.265 batch encode started ====");
    state.log("Total files to process: " + std::to_string(total));
    if (!state.settings.dry_run()) {
      state.log("FFmpeg encodes at a low priority: your other programs come first, and an idle computer "
                "gives it all its processors");
    }

    std::size_t started = 0;
    for (std::size_t index = 0; index < total; ++index) {
      if (!state.is_converting.load()) break;
      // Holds the batch between two files, and a resume is noticed within half a second. A stop
      // must end this wait too, hence the second condition and the fresh test after the loop.
      while (state.is_paused.load() && state.is_converting.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
      if (!state.is_converting.load()) break;

      // A file taken again sheds what an earlier batch left in it.
      std::string path;
      const bool present = state.files.update(index, [&path](FileInfo& f) {
        // Marked before the FileTreeMsg below is queued, because a reader that finds the file
        // still PENDING takes it as not started.
        f.status = ConversionStatus::PROCESSING;
        f.error_message.clear();
        f.new_size = 0;
        f.encode_time = 0.0;
        path = f.path;
      });
      // The total was counted once, before the loop; an index without an entry ends the batch.
      if (!present) break;

      const std::string name = file_name_of(path);
      state.log("Starting file " + std::to_string(started + 1) + "/" + std::to_string(total) + ": " + name);
      ++started;
      // Counts the file that is starting, not the files done: the first of 3 gives 33.3, cut to
      // 33, and the last shows 100 while it is still to be encoded.
      const int overall = static_cast<int>(static_cast<double>(started) / static_cast<double>(total) * 100.0);
      state.progress_queue.push(
          FileTreeMsg{}, FileProgressMsg{0, name, 0.0},
          OverallProgressMsg{overall, "Processing file " + std::to_string(started) + " of " + std::to_string(total)});

      // The result goes only to the log line; a failed file does not end the batch.
      const bool result = convert_file(state, index);
      state.log("File " + name + " conversion result: " + (result ? "SUCCESS" : "FAILED"));

      // Queued after convert_file has returned, with StatsMsg last: the command line takes that
      // one as the sign to show the file's outcome.
      state.progress_queue.push(FileProgressMsg{100, name, 0.0}, FileTreeMsg{}, StatsMsg{});
      if (const auto error = state.probe_cache.save_if_due()) state.log("Failed to save the probe cache: " + *error);
    }
    save_probe_cache(state);

    state.is_converting.store(false);
    state.log("==== FFmpeg H.265 batch encode finished ====");
    post_closing_messages(state);
  } catch (const std::exception& e) {
    // Only a failure to allocate can get here; the batch still ends properly.
    state.is_converting.store(false);
    state.log(std::string("Conversion worker error: ") + e.what());
    save_probe_cache(state);
    post_closing_messages(state);
  }
  // The batch's lines are all in the log file by the time it is said to end.
  state.logger.flush();
  // worker_running is still true during this call, so a start made from inside it would be
  // refused.
  state.on_finished.call();
}

bool start_worker(const std::shared_ptr<EngineState>& state) {
  bool expected = false;
  // Test and claim are one atomic step, so of two callers at once only one gets a worker.
  if (!state->worker_running.compare_exchange_strong(expected, true)) return false;
  // The flags are set before the thread exists; a worker that found is_converting still false
  // would leave its loop before the first file.
  state->is_paused.store(false);
  state->stop_requested.store(false);
  state->is_converting.store(true);
  try {
    std::thread([state] { conversion_worker(*state); }).detach();
  } catch (const std::exception&) {
    // No worker ran, so no guard will clear these flags; left set, worker_running would refuse
    // every later start.
    state->is_converting.store(false);
    state->worker_running.store(false);
    return false;
  }
  return true;
}

void stop_current_process(EngineState& state) {
  const std::shared_ptr<Process> process = state.current_process.get();
  if (!process) return;
  // The slot is emptied at once; the thread that ends the encoder holds it
  // for as long as that takes, and the worker holds its own.
  state.current_process.clear_if(process);
  end_process_in_background(process);
}

StartResult begin_conversion(const std::shared_ptr<EngineState>& state) {
  EngineState& s = *state;
  s.log("==== Start Conversion Button Clicked ====");
  const std::size_t count = s.files.size();
  if (count == 0) {
    s.log("ERROR: No files to convert!");
    return StartResult::NoFiles;
  }
  // Gives this case a result of its own; the claim that really decides is the one in start_worker.
  if (s.worker_running.load()) {
    s.log("Previous batch is still ending, try again in a moment");
    return StartResult::StillEnding;
  }
  s.log("Files to convert: " + std::to_string(count));

  const ControlValues controls = s.controls.get();
  // Done before the worker starts, so the batch runs with what the controls show now. Updating in
  // place leaves the other settings as they were.
  s.settings.update([&controls](ConversionSettings& settings) {
    settings.source_path = controls.source_path;
    settings.cq = controls.cq;
    settings.preset = controls.preset;
    settings.codec = controls.codec;
    settings.audio_codec = controls.audio_codec;
    settings.dry_run = controls.dry_run;
    settings.delete_original = controls.delete_original;
    settings.reencode_existing_h265 = controls.reencode_h265;
  });
  s.log(settings_line(controls));

  s.log("Starting conversion worker thread...");
  if (!start_worker(state)) {
    s.log("Could not start the conversion worker thread");
    return StartResult::NotStarted;
  }
  s.log("Conversion worker thread started");
  return StartResult::Started;
}

std::string settings_line(const ControlValues& controls) {
  return "Settings: CQ=" + std::to_string(controls.cq) + ", Preset=" + controls.preset + ", Codec=" +
         controls.codec + ", DryRun=" + (controls.dry_run ? "True" : "False");
}

bool wait_for_worker_end(const EngineState& state, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (state.worker_running.load()) {
    // The flag is tested before the deadline, so a limit of zero still returns true when no worker
    // is running.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool toggle_pause(EngineState& state) {
  const bool paused = !state.is_paused.load();
  state.is_paused.store(paused);
  return paused;
}

void request_stop(EngineState& state) {
  // In this order: whoever sees is_converting cleared by a stop also sees
  // that it was one.
  state.stop_requested.store(true);
  state.is_converting.store(false);
  state.is_paused.store(false);
  stop_current_process(state);
}

void stop_conversion_run(EngineState& state) {
  request_stop(state);
  state.log("Conversion stopped by user");
}

OutcomeCounts count_outcomes(const FileList& files) {
  OutcomeCounts counts;
  files.visit([&counts](const std::vector<FileInfo>& list) {
    for (const FileInfo& file : list) {
      switch (file.status) {
        case ConversionStatus::COMPLETED: ++counts.completed; break;
        case ConversionStatus::SKIPPED: ++counts.skipped; break;
        case ConversionStatus::FAILED:
          // A stopped file is also stored as FAILED, and only its error text tells the two apart.
          // A file in PROCESSING is counted nowhere, so the counts can add up to less than the
          // list.
          ++(file.error_message == kStoppedByUser ? counts.stopped : counts.failed);
          break;
        case ConversionStatus::PENDING: ++counts.not_started; break;
        default: break;
      }
    }
  });
  return counts;
}

}  // namespace zephrane
