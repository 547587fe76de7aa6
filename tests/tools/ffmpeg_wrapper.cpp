// An ffmpeg that does its job badly: built under the name "ffmpeg" in a
// folder of its own that a test puts first on PATH, it runs the real ffmpeg
// (WRAPPED_FFMPEG, an absolute path) with the same arguments, except that the
// encode (the call with "-progress") is spoilt as WRAP_FFMPEG_MODE says:
//   drop-map=0:N   the argument pair "-map 0:N" is left out, so the output
//                  lacks that stream
//   cut=PERCENT    the output is cut to PERCENT of its size after a good run,
//                  its container header intact, and the exit status stays 0
//   cut-audio=K:S  after a good run, the output's audio stream K (counted
//                  among the audio streams from 0) is cut to its first S
//                  seconds by a remux; every other stream stays whole and the
//                  exit status stays 0
// Every other call goes through unchanged. With WRAP_FFMPEG_CALLS set, each
// call is first written to that file as a line: its arguments joined by
// spaces.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "tools/utf8_args.h"
#ifdef _WIN32
#include "process/windows_command_line.h"
#endif

using zephrane::tools::env_value;

namespace {

#ifdef _WIN32
std::wstring widen(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// Runs `args` (the program first) on this program's own standard handles and
// waits; its exit status, 126 when it cannot be started.
int run(const std::vector<std::string>& args) {
  std::wstring line = widen(zephrane::build_windows_command_line(args));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(widen(args[0]).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &child)) {
    return 126;
  }
  CloseHandle(child.hThread);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 126;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hProcess);
  return static_cast<int>(code);
}
#else
// Runs `args` (the program first) and waits; its exit status, 126 when it
// cannot be started, 128 when a signal ended it.
int run(std::vector<std::string> args) {
  std::vector<char*> child_argv;
  for (std::string& arg : args) child_argv.push_back(arg.data());
  child_argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return 126;
  if (pid == 0) {
    ::execv(args[0].c_str(), child_argv.data());
    std::_Exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return 126;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
#endif

// Remuxes `output` with its audio stream `cut` limited to `seconds`.
int cut_audio(const std::string& real, const std::string& output, int cut, const std::string& seconds) {
  const std::string whole = output + ".whole.mkv";
  std::error_code ec;
  std::filesystem::rename(output, whole, ec);
  if (ec) return 126;
  std::vector<std::string> args = {real, "-v", "error", "-y", "-i", whole, "-t", seconds, "-i", whole, "-map", "0:v"};
  for (int k = 0; k < 8; ++k) {
    args.insert(args.end(), {"-map", std::string(k == cut ? "1" : "0") + ":a:" + std::to_string(k) + "?"});
  }
  args.insert(args.end(), {"-map", "0:s?", "-map", "0:t?", "-c", "copy", "-map_metadata", "0", "-map_chapters", "0",
                           output});
  const int code = run(args);
  std::filesystem::remove(whole, ec);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = zephrane::tools::utf8_args(argc, argv);
  const std::string real = env_value("WRAPPED_FFMPEG");
  const std::string mode = env_value("WRAP_FFMPEG_MODE");
  if (real.empty()) {
    std::fprintf(stderr, "wrapper: WRAPPED_FFMPEG is not set\n");
    return 126;
  }
  if (const std::string calls = env_value("WRAP_FFMPEG_CALLS"); !calls.empty()) {
    std::string line;
    for (std::size_t i = 1; i < args.size(); ++i) line += (i > 1 ? " " : "") + args[i];
    std::ofstream(calls, std::ios::app) << line << '\n';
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
  const int code = run(args);
  if (encode && code == 0 && mode.rfind("cut-audio=", 0) == 0) {
    const std::size_t colon = mode.find(':', 10);
    if (colon == std::string::npos) return 126;
    return cut_audio(real, args.back(), std::atoi(mode.substr(10, colon - 10).c_str()), mode.substr(colon + 1));
  }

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
