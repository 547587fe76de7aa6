// The platform back end's side of Process::start (process_posix.cpp,
// process_win.cpp); process.cpp adds the second try. Not for other callers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "process/process.h"

namespace zephrane {

// One attempt at starting argv[0] as Process::start describes. On failure
// returns nullptr with `error` set and `may_pass` true when the cause may go
// away by itself within a moment (the program file held by another program,
// the system short of processes or memory), so that a second try may work.
std::unique_ptr<Process> start_child(const std::vector<std::string>& argv, const StartOptions& options,
                                     std::string& error, bool& may_pass);

}  // namespace zephrane
