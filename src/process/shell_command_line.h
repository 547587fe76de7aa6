// A command line as text a user can paste into the platform's shell and run
// as it was run: for the log, never to start a program (Process::start takes
// the arguments themselves). Pure text functions. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zephrane {

// One argument for a POSIX shell: left as it is when it is not empty and
// holds only letters, digits, bytes of non-ASCII characters and
// "_@%+=:,./-"; otherwise in single quotes, each single quote inside written
// as '\''.
std::string quote_posix_shell_arg(std::string_view arg);

// One argument for cmd.exe: the C runtime's quoting (quote_windows_arg),
// and also in double quotes when it holds a character cmd.exe reads itself
// outside quotes (& | < > ^ ( ) ! %). A "%" between quotes is still
// expanded where it names an environment variable.
std::string quote_cmd_arg(std::string_view arg);

// Each argument quoted by `quote`, joined by single blanks.
std::string join_quoted(const std::vector<std::string>& args, std::string (*quote)(std::string_view));

// The arguments quoted for this platform's shell (a POSIX shell; cmd.exe on
// Windows) and joined by single blanks. UTF-8 in and out.
std::string shell_command_line(const std::vector<std::string>& args);

}  // namespace zephrane
