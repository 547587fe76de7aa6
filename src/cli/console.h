// What differs between POSIX and Windows at the command line: the
// arguments' encoding, whether standard output is a terminal, its width.
// Implemented in console_posix.cpp and console_win.cpp.
#pragma once

#include <string>
#include <vector>

namespace zephrane::cli {

// The program's arguments after its name, as UTF-8. On Windows the narrow
// argv is in the ANSI code page, so the wide command line is split instead.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Makes a Windows console show the UTF-8 the program prints (the console's
// own code page comes back when the object goes); elsewhere keeps a closed
// standard output from ending the program (SIGPIPE ignored).
class ConsoleSetup {
 public:
  ConsoleSetup();
  ~ConsoleSetup();
  ConsoleSetup(const ConsoleSetup&) = delete;
  ConsoleSetup& operator=(const ConsoleSetup&) = delete;

 private:
  unsigned int old_code_page_ = 0;
};

// Whether standard output is a terminal (on Windows, a console).
bool stdout_is_terminal();

// The terminal's width in characters; 80 where it cannot be told.
int terminal_width();

}  // namespace zephrane::cli
