// The command line a Windows child receives is one string that its C runtime
// (or CommandLineToArgvW) splits back into arguments. These build that string
// so every argument arrives unchanged. Pure text functions, built on every
// platform so the quoting is tested everywhere. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zephrane {

// One argument quoted by the Microsoft C runtime's rules: left as is when it
// is non-empty and holds no blank, tab, newline, vertical tab or double quote;
// otherwise wrapped in double quotes, each quote preceded by a backslash, and
// the backslashes before a quote or before the closing quote doubled.
std::string quote_windows_arg(std::string_view arg);

// All arguments quoted and joined by single blanks. UTF-8 in and out.
std::string build_windows_command_line(const std::vector<std::string>& argv);

}  // namespace zephrane
