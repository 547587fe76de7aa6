// Feeds arbitrary bytes, as the file, to the walk of a Matroska file's
// top-level elements, and checks what must always hold: it ends, never reads
// outside the bytes, and passes only bytes that begin with the EBML header.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "ffmpeg_tools/matroska_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::istringstream in(bytes);
  const auto problem = zephrane::matroska_index_problem(in, bytes.size());
  if (!problem && bytes.compare(0, 4, "\x1A\x45\xDF\xA3") != 0) std::abort();
  if (problem && problem->empty()) std::abort();
  return 0;
}
