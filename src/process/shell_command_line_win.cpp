/*
 * Quotes each argument for cmd.exe, then joins them into one line.
 */
#include "process/shell_command_line.h"

namespace zephrane {

std::string shell_command_line(const std::vector<std::string>& args) { return join_quoted(args, quote_cmd_arg); }

}  // namespace zephrane
