// A child for the process tests. Each argument is one action, done in order:
//   out:TEXT     write TEXT to stdout and flush (\n \r \\ \xHH decoded)
//   err:TEXT     the same on stderr
//   errbulk:N    write N bytes of 'e' to stderr
//   sleep:MS     sleep
//   ignore-term  ignore SIGTERM from here on (POSIX; nothing on Windows)
//   echo         write each remaining argument as hex, one per line, then stop
//   stdin        read standard input to its end, then write "stdin:N\n" (N bytes)
//   priority     write "priority:N\n", N its scheduling priority (POSIX: its
//                niceness; Windows: its priority class)
//   exit:N       exit with status N
// Without exit: the status is 0.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/resource.h>
#endif

#include "tools/utf8_args.h"

namespace {

std::string decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    if (c == 'n') {
      out += '\n';
    } else if (c == 'r') {
      out += '\r';
    } else if (c == 'x' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

void write(std::FILE* stream, const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Bytes out exactly as given: no CRLF translation.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  const auto args = zephrane::tools::utf8_args(argc, argv);
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& action = args[i];
    const auto colon = action.find(':');
    const std::string verb = action.substr(0, colon);
    const std::string value = colon == std::string::npos ? std::string() : action.substr(colon + 1);
    if (verb == "out") {
      write(stdout, decode(value));
    } else if (verb == "err") {
      write(stderr, decode(value));
    } else if (verb == "errbulk") {
      write(stderr, std::string(std::stoul(value), 'e'));
    } else if (verb == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(value)));
    } else if (verb == "ignore-term") {
#ifndef _WIN32
      std::signal(SIGTERM, SIG_IGN);
#endif
    } else if (verb == "echo") {
      static const char* digits = "0123456789abcdef";
      for (std::size_t k = i + 1; k < args.size(); ++k) {
        std::string hex;
        for (unsigned char c : args[k]) {
          hex += digits[c >> 4];
          hex += digits[c & 15];
        }
        write(stdout, hex + "\n");
      }
      return 0;
    } else if (verb == "stdin") {
      std::size_t total = 0;
      char buffer[4096];
      while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, stdin)) total += n;
      write(stdout, "stdin:" + std::to_string(total) + "\n");
    } else if (verb == "priority") {
#ifdef _WIN32
      const long priority = static_cast<long>(GetPriorityClass(GetCurrentProcess()));
#else
      const long priority = getpriority(PRIO_PROCESS, 0);
#endif
      write(stdout, "priority:" + std::to_string(priority) + "\n");
    } else if (verb == "exit") {
      return std::atoi(value.c_str());
    } else {
      write(stderr, "process_helper: unknown action " + action + "\n");
      return 99;
    }
  }
  return 0;
}
