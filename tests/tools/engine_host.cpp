// Converts one file with the engine in a process of its own, as the
// program's worker does, so that a test can end it as a crash ends the
// program: killed in the middle of the encode, with nothing cleaned up.
//
//   engine_host APP_DIR VIDEO ENCODER PRESET
//
// APP_DIR holds the history, the record of temporary outputs and the log
// (encode.log). Exits 0 when the file converted, 1 when it did not, 2 on
// wrong arguments.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "engine/conversion.h"
#include "engine/engine_state.h"
#include "platform/paths.h"
#include "tools/utf8_args.h"

int main(int argc, char** argv) {
  using namespace zephrane;
  const std::vector<std::string> args = tools::utf8_args(argc, argv);
  if (args.size() != 5) {
    std::fprintf(stderr, "usage: engine_host APP_DIR VIDEO ENCODER PRESET\n");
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
    c.delete_original = false;
  });
  FileInfo info;
  info.path = args[2];
  std::error_code ec;
  info.original_size = static_cast<std::int64_t>(std::filesystem::file_size(path_from_utf8(args[2]), ec));
  state.files.replace({info});
  state.is_converting = true;
  return convert_file(state, 0) ? 0 : 1;
}
