// Runs the engine in a process of its own, as the program's worker does, so
// that a test can end it as a crash ends the program (killed in the middle of
// an encode or its check, with nothing cleaned up), or run several at once
// over one folder as several copies of the program do.
//
//   engine_host APP_DIR VIDEO ENCODER PRESET [delete]
//       converts VIDEO alone
//   engine_host --batch APP_DIR FOLDER ENCODER PRESET [delete]
//       starts as the program does (what a crash left is removed), scans
//       FOLDER and converts every file on the worker's path
//
// APP_DIR holds the history, the record of temporary outputs and the log
// (encode.log). "delete" turns on the deletion of the originals. Exits 0
// when no file failed, 1 when one did, 2 on wrong arguments.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "engine/batch.h"
#include "engine/conversion.h"
#include "engine/engine_state.h"
#include "engine/scan.h"
#include "engine/temp_outputs.h"
#include "platform/paths.h"
#include "tools/utf8_args.h"

int main(int argc, char** argv) {
  using namespace zephrane;
  std::vector<std::string> args = tools::utf8_args(argc, argv);
  const bool batch = args.size() > 1 && args[1] == "--batch";
  if (batch) args.erase(args.begin() + 1);
  const bool delete_original = args.size() == 6 && args[5] == "delete";
  if (args.size() != 5 && !delete_original) {
    std::fprintf(stderr,
                 "usage: engine_host APP_DIR VIDEO ENCODER PRESET [delete]\n"
                 "       engine_host --batch APP_DIR FOLDER ENCODER PRESET [delete]\n");
    return 2;
  }
  const std::filesystem::path app_dir = path_from_utf8(args[1]);
  ConversionSettings settings;
  settings.log_path = path_to_utf8(app_dir / "encode.log");
  EngineState state(app_dir / "conversion_history.json", settings);
  state.controls.update([&](ControlValues& c) {
    c.codec = args[3];
    c.preset = args[4];
    c.cq = 28;
    c.audio_codec = "copy";
    c.delete_original = delete_original;
  });
  if (batch) {
    clean_leftovers(state);
    const auto folder = resolve_source_dir(args[2]);
    if (!folder) {
      std::fprintf(stderr, "engine_host: no such folder: %s\n", args[2].c_str());
      return 2;
    }
    scan_into(state, *folder);
    state.is_converting = true;
    state.worker_running = true;
    conversion_worker(state);
    return count_outcomes(state.files).failed == 0 ? 0 : 1;
  }
  FileInfo info;
  info.path = args[2];
  std::error_code ec;
  info.original_size = static_cast<std::int64_t>(std::filesystem::file_size(path_from_utf8(args[2]), ec));
  state.files.replace({info});
  state.is_converting = true;
  return convert_file(state, 0) ? 0 : 1;
}
