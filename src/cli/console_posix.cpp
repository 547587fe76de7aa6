#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/console.h"

namespace zephrane::cli {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

// A reader of standard output that goes away (a pipe into "head") must not
// end the program in the middle of an encode: the batch goes on unseen.
ConsoleSetup::ConsoleSetup() { ::signal(SIGPIPE, SIG_IGN); }
ConsoleSetup::~ConsoleSetup() = default;

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

int terminal_width() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace zephrane::cli
