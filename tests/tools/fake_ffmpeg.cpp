// A stand-in for ffmpeg that answers only "-version", built under the name
// "ffmpeg" in a folder of its own, for the presence check.
// FAKE_FFMPEG_VERSION_EXIT sets its exit status (default 0).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/utf8_args.h"

int main(int argc, char** argv) {
  const auto args = zephrane::tools::utf8_args(argc, argv);
  if (args.size() == 2 && args[1] == "-version") {
    std::printf("ffmpeg version fake\n");
    return std::atoi(zephrane::tools::env_value("FAKE_FFMPEG_VERSION_EXIT").c_str());
  }
  std::fprintf(stderr, "fake ffmpeg: only -version is known\n");
  return 1;
}
