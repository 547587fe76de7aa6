// A stand-in for this program in the tests of what happens to a child when
// the program is killed: starts its arguments as a child through Process
// (the way the engine starts ffmpeg), prints "child {pid}" and then waits,
// holding the child, until it is killed itself.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "process/process.h"
#include "tools/utf8_args.h"

int main(int argc, char** argv) {
  const auto args = zephrane::tools::utf8_args(argc, argv);
  const std::vector<std::string> child(args.begin() + 1, args.end());
  std::string error;
  auto process = zephrane::Process::start(child, zephrane::StderrMode::Merged, error);
  if (!process) {
    std::printf("error %s\n", error.c_str());
    return 1;
  }
  std::printf("child %lld\n", static_cast<long long>(process->pid()));
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::minutes(10));
  return 0;
}
