// An ffmpeg that does its job badly: built under the name "ffmpeg" in a
// folder of its own that a test puts first on PATH, it runs the real ffmpeg
// (WRAPPED_FFMPEG, an absolute path) with the same arguments, except that the
// encode (the call with "-progress") is spoilt as WRAP_FFMPEG_MODE says:
//   drop-map=0:N   the argument pair "-map 0:N" is left out, so the output
//                  lacks that stream
//   cut=PERCENT    the output is cut to PERCENT of its size after a good run,
//                  its container header intact, and the exit status stays 0
// Every other call goes through unchanged. POSIX only: the tests that need
// it need the real ffmpeg, which the Windows stage does not have.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tools/utf8_args.h"

using zephrane::tools::env_value;

int main(int argc, char** argv) {
  std::vector<std::string> args = zephrane::tools::utf8_args(argc, argv);
  const std::string real = env_value("WRAPPED_FFMPEG");
  const std::string mode = env_value("WRAP_FFMPEG_MODE");
  if (real.empty()) {
    std::fprintf(stderr, "wrapper: WRAPPED_FFMPEG is not set\n");
    return 126;
  }
  const bool encode = std::find(args.begin(), args.end(), "-progress") != args.end();
  if (encode && mode.rfind("drop-map=", 0) == 0) {
    const std::string dropped = mode.substr(9);
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
      if (args[i] == "-map" && args[i + 1] == dropped) {
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        break;
      }
    }
  }

  args[0] = real;
  std::vector<char*> child_argv;
  for (std::string& arg : args) child_argv.push_back(arg.data());
  child_argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return 126;
  if (pid == 0) {
    ::execv(real.c_str(), child_argv.data());
    std::_Exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return 126;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;

  if (encode && code == 0 && mode.rfind("cut=", 0) == 0) {
    const std::filesystem::path output = args.back();
    std::error_code ec;
    const auto size = std::filesystem::file_size(output, ec);
    if (!ec) std::filesystem::resize_file(output, size * std::strtoull(mode.c_str() + 4, nullptr, 10) / 100, ec);
    if (ec) {
      std::fprintf(stderr, "wrapper: cannot cut %s: %s\n", args.back().c_str(), ec.message().c_str());
      return 126;
    }
  }
  return code;
}
