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
//   zero=PERCENT   after a good run, 4 KiB of the output from PERCENT of its
//                  size on are zeroed, and the exit status stays 0
//   flip=COUNT     after a good run, COUNT bytes spread over the middle of
//                  the output each have one bit changed
//   drop-cluster=N after a good run, the output's cluster N (from 0) is cut
//                  out and the segment's size made to match, so the file is
//                  whole but for that stretch
//   drop-packets=T after a good run, every other block of the output's track
//                  T (its Matroska track number, 1 for the first) becomes
//                  free space of the same size and each cluster's CRC-32 is
//                  made to match again: a whole, sound file that lacks half
//                  of that track's packets, with no jump in its clock
//   seek=S         the encode is told to begin S seconds into its input
//                  ("-ss S" before "-i"), so it reads less of it
//   stop-at=S      the encode is told to stop S seconds into its output
//                  ("-t S" before the output), so it writes a whole file of
//                  that much
//   crc-id=N       after a good run, the CRC-32 of the output's cluster N
//                  (from 0) becomes free space of the same size (its ID lost
//                  to another) and a byte of the cluster's last block has a
//                  bit changed
//   swap=FROM>TO   FROM becomes TO within every argument of the encode (a
//                  filter's option changed, so it gives other frames)
//   add=NAME VALUE [NAME VALUE...]  the options are added for the temporary
//                  output (a bitstream filter that drops packets of a copy,
//                  a frame rate forced on the encode)
//   refuse-copy    an encode that copies its first stream ("-c:0 copy")
//                  fails at once, as ffmpeg does with a stream its muxer
//                  cannot take; other encodes run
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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// Remuxes `output` in place with its audio stream `cut` limited to
// `seconds`. The whole file is copied aside rather than renamed: the
// program's decode beside the encode may still hold the output open, and
// Windows renames no file another program holds open.
int cut_audio(const std::string& real, const std::string& output, int cut, const std::string& seconds) {
  const std::string whole = output + ".whole.mkv";
  std::error_code ec;
  // Removed first: MinGW's library fails overwrite_existing on Windows.
  std::filesystem::remove(whole, ec);
  std::filesystem::copy_file(output, whole, ec);
  if (ec) {
    std::fprintf(stderr, "wrapper: cannot copy %s: %s\n", output.c_str(), ec.message().c_str());
    return 126;
  }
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

// Reads the whole file, or empty when it cannot.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// An EBML element header at `at`: its ID, the length of its size field, its
// size, where its contents begin. False when the bytes there are none.
struct Header {
  std::uint32_t id = 0;
  std::size_t size_at = 0;
  int size_length = 0;
  std::uint64_t size = 0;
  std::size_t data = 0;
};

bool read_header(const std::string& bytes, std::size_t at, Header& h) {
  if (at >= bytes.size()) return false;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  int id_length = 1;
  while (id_length <= 4 && !(byte(at) & (0x80 >> (id_length - 1)))) ++id_length;
  if (id_length > 4 || at + static_cast<std::size_t>(id_length) >= bytes.size()) return false;
  h.id = 0;
  for (int i = 0; i < id_length; ++i) h.id = (h.id << 8) | byte(at + static_cast<std::size_t>(i));
  h.size_at = at + static_cast<std::size_t>(id_length);
  h.size_length = 1;
  while (h.size_length <= 8 && !(byte(h.size_at) & (0x80 >> (h.size_length - 1)))) ++h.size_length;
  if (h.size_length > 8 || h.size_at + static_cast<std::size_t>(h.size_length) > bytes.size()) return false;
  h.size = byte(h.size_at) & (0xFFu >> h.size_length);
  for (int i = 1; i < h.size_length; ++i) h.size = (h.size << 8) | byte(h.size_at + static_cast<std::size_t>(i));
  h.data = h.size_at + static_cast<std::size_t>(h.size_length);
  return true;
}

// Cuts cluster `n` out of the Matroska file at `path`; false when it has no
// such cluster.
bool drop_cluster(const std::filesystem::path& path, int n) {
  std::string bytes = read_file(path);
  Header ebml, segment;
  if (!read_header(bytes, 0, ebml) || !read_header(bytes, ebml.data + ebml.size, segment)) return false;
  std::size_t at = segment.data;
  int clusters = 0;
  Header element;
  while (at < bytes.size() && read_header(bytes, at, element)) {
    const std::size_t end = element.data + element.size;
    if (element.id == 0x1F43B675 && clusters++ == n) {
      bytes.erase(at, end - at);
      std::uint64_t size = segment.size - (end - at);
      for (int i = segment.size_length - 1; i >= 1; --i) {
        bytes[segment.size_at + static_cast<std::size_t>(i)] = static_cast<char>(size & 0xFF);
        size >>= 8;
      }
      bytes[segment.size_at] = static_cast<char>((0x80 >> (segment.size_length - 1)) | size);
      return write_file(path, bytes);
    }
    at = end;
  }
  return false;
}

// Writes `bytes` over the file at `path` without truncating it first: the
// program's decode beside the encode may still be reading it.
bool overwrite_file(const std::filesystem::path& path, const std::string& bytes) {
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// CRC-32 as Matroska uses it (zlib's), bit by bit.
std::uint32_t crc32(const std::string& bytes, std::size_t from, std::size_t to) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = from; i < to; ++i) {
    crc ^= static_cast<std::uint8_t>(bytes[i]);
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

// Each cluster of the Matroska `bytes` in turn: `visit(cluster, n)`, n from 0.
template <typename Visit>
bool for_each_cluster(const std::string& bytes, Visit visit) {
  Header ebml, segment;
  if (!read_header(bytes, 0, ebml) || !read_header(bytes, ebml.data + ebml.size, segment)) return false;
  std::size_t at = segment.data;
  int n = 0;
  Header element;
  while (at < bytes.size() && read_header(bytes, at, element)) {
    if (element.id == 0x1F43B675) visit(element, n++);
    at = element.data + element.size;
  }
  return n > 0;
}

// Sets the CRC-32 that opens `cluster` to match the rest of its contents.
void renew_crc(std::string& bytes, const Header& cluster) {
  Header crc;
  if (!read_header(bytes, cluster.data, crc) || crc.id != 0xBF || crc.size != 4) return;
  const std::uint32_t value = crc32(bytes, crc.data + 4, cluster.data + cluster.size);
  for (std::size_t i = 0; i < 4; ++i) bytes[crc.data + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The track number a block's contents begin with (one byte, as ffmpeg
// writes it for fewer than 127 tracks).
int block_track(const std::string& bytes, std::size_t data) { return static_cast<std::uint8_t>(bytes[data]) & 0x7F; }

// Every other block of track `track` becomes a Void element of the same
// size (only its ID changes), and each cluster's CRC-32 is renewed.
bool drop_packets(const std::filesystem::path& path, int track) {
  std::string bytes = read_file(path);
  int seen = 0;
  const bool any = for_each_cluster(bytes, [&](const Header& cluster, int) {
    std::size_t at = cluster.data;
    Header child;
    while (at < cluster.data + cluster.size && read_header(bytes, at, child)) {
      std::size_t block = std::string::npos;
      if (child.id == 0xA3) block = child.data;  // SimpleBlock
      if (child.id == 0xA0) {                    // BlockGroup: its Block
        Header inner;
        for (std::size_t in = child.data; in < child.data + child.size && read_header(bytes, in, inner);
             in = inner.data + inner.size) {
          if (inner.id == 0xA1) block = inner.data;
        }
      }
      if (block != std::string::npos && block_track(bytes, block) == track && seen++ % 2 == 1) {
        bytes[at] = static_cast<char>(0xEC);
      }
      at = child.data + child.size;
    }
    renew_crc(bytes, cluster);
  });
  return any && seen > 1 && overwrite_file(path, bytes);
}

// Cluster `n`'s CRC-32 element becomes a Void of the same size, and the last
// byte of the cluster (in its last block) has a bit changed.
bool lose_crc_id(const std::filesystem::path& path, int n) {
  std::string bytes = read_file(path);
  bool done = false;
  for_each_cluster(bytes, [&](const Header& cluster, int k) {
    Header crc;
    if (k != n || !read_header(bytes, cluster.data, crc) || crc.id != 0xBF) return;
    bytes[cluster.data] = static_cast<char>(0xEC);
    const std::size_t last = cluster.data + cluster.size - 1;
    bytes[last] = static_cast<char>(bytes[last] ^ 0x04);
    done = true;
  });
  return done && overwrite_file(path, bytes);
}

// Spoils the output of a good encode as `mode` says; false when it cannot.
bool spoil(const std::string& mode, const std::filesystem::path& output) {
  if (mode.rfind("zero=", 0) == 0) {
    std::string bytes = read_file(output);
    const std::size_t at = bytes.size() * std::strtoull(mode.c_str() + 5, nullptr, 10) / 100;
    for (std::size_t i = at; i < at + 4096 && i < bytes.size(); ++i) bytes[i] = '\0';
    return !bytes.empty() && write_file(output, bytes);
  }
  if (mode.rfind("flip=", 0) == 0) {
    std::string bytes = read_file(output);
    const std::size_t count = std::strtoull(mode.c_str() + 5, nullptr, 10);
    for (std::size_t k = 0; k < count && !bytes.empty(); ++k) {
      const std::size_t at = bytes.size() / 4 + bytes.size() / 2 * k / count;
      bytes[at] = static_cast<char>(bytes[at] ^ 0x04);
    }
    return !bytes.empty() && write_file(output, bytes);
  }
  if (mode.rfind("drop-cluster=", 0) == 0) return drop_cluster(output, std::atoi(mode.c_str() + 13));
  if (mode.rfind("drop-packets=", 0) == 0) return drop_packets(output, std::atoi(mode.c_str() + 13));
  if (mode.rfind("crc-id=", 0) == 0) return lose_crc_id(output, std::atoi(mode.c_str() + 7));
  return true;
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
  if (encode && mode.rfind("swap=", 0) == 0) {
    const std::size_t arrow = mode.find('>');
    if (arrow == std::string::npos || arrow == 5) return 126;
    const std::string from = mode.substr(5, arrow - 5);
    const std::string to = mode.substr(arrow + 1);
    for (std::string& arg : args) {
      for (std::size_t at = arg.find(from); at != std::string::npos; at = arg.find(from, at + to.size())) {
        arg.replace(at, from.size(), to);
      }
    }
  }
  if (encode && mode == "refuse-copy") {
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
      if (args[i] == "-c:0" && args[i + 1] == "copy") {
        std::fprintf(stderr, "[matroska @ 0x1] Could not write header (incorrect codec parameters ?): Invalid data "
                             "found when processing input\n");
        return 1;
      }
    }
  }
  if (encode && mode.rfind("add=", 0) == 0) {
    // Words apart by single blanks, in pairs.
    std::vector<std::string> added;
    for (std::size_t at = 4; at <= mode.size();) {
      const std::size_t space = std::min(mode.find(' ', at), mode.size());
      added.push_back(mode.substr(at, space - at));
      at = space + 1;
    }
    if (added.size() % 2 != 0) return 126;
    const auto progress = std::find(args.begin(), args.end(), "-progress");
    args.insert(progress, added.begin(), added.end());
  }
  // The temporary output follows "-nostats"; an encode may have another
  // output after it (the null one that counts interlaced frames).
  const auto nostats = std::find(args.begin(), args.end(), "-nostats");
  const std::string output = nostats != args.end() && nostats + 1 != args.end() ? *(nostats + 1) : args.back();
  if (encode && mode.rfind("drop-map=", 0) == 0) {
    const std::string dropped = mode.substr(9);
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
      if (args[i] == "-map" && args[i + 1] == dropped) {
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        break;
      }
    }
  }

  if (encode && mode.rfind("seek=", 0) == 0) {
    const auto input = std::find(args.begin(), args.end(), "-i");
    if (input != args.end()) args.insert(input, {"-ss", mode.substr(5)});
  }
  if (encode && mode.rfind("stop-at=", 0) == 0) args.insert(args.end() - 1, {"-t", mode.substr(8)});

  args[0] = real;
  const int code = run(args);
  if (encode && code == 0 && mode.rfind("cut-audio=", 0) == 0) {
    const std::size_t colon = mode.find(':', 10);
    if (colon == std::string::npos) return 126;
    return cut_audio(real, output, std::atoi(mode.substr(10, colon - 10).c_str()), mode.substr(colon + 1));
  }

  if (encode && code == 0 && !spoil(mode, output)) {
    std::fprintf(stderr, "wrapper: cannot spoil %s as %s\n", output.c_str(), mode.c_str());
    return 126;
  }
  if (encode && code == 0 && mode.rfind("cut=", 0) == 0) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(output, ec);
    if (!ec) std::filesystem::resize_file(output, size * std::strtoull(mode.c_str() + 4, nullptr, 10) / 100, ec);
    if (ec) {
      std::fprintf(stderr, "wrapper: cannot cut %s: %s\n", output.c_str(), ec.message().c_str());
      return 126;
    }
  }
  return code;
}
