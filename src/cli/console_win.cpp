/*
 * Gives the command line its Windows side through Win32 calls: arguments as UTF-8, a console that
 * shows UTF-8, and what the output handle tells of its terminal.
 */
#include <windows.h>
#include <shellapi.h>

#include "cli/console.h"

namespace zephrane::cli {

std::vector<std::string> utf8_arguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) {
    const int length = static_cast<int>(wcslen(wide[i]));
    // This call measures and the next fills. With an explicit length no terminator is counted, so
    // n is the exact size; for an empty argument both return 0.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], length, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide[i], length, arg.data(), n, nullptr, nullptr);
    args.push_back(std::move(arg));
  }
  LocalFree(wide);
  return args;
}

ConsoleSetup::ConsoleSetup() {
  old_code_page_ = GetConsoleOutputCP();
  if (old_code_page_ != 0 && old_code_page_ != CP_UTF8) SetConsoleOutputCP(CP_UTF8);
}

ConsoleSetup::~ConsoleSetup() {
  if (old_code_page_ != 0 && old_code_page_ != CP_UTF8) SetConsoleOutputCP(old_code_page_);
}

bool stdout_is_terminal() {
  DWORD mode = 0;
  // The call fails for a file or a pipe.
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

int terminal_width() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    // The edges are inclusive: Left 0 and Right 119 make 120 columns.
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 0) return width;
  }
  return 80;
}

}  // namespace zephrane::cli
