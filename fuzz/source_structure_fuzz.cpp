// Feeds arbitrary bytes, as a source file, to the account of its every
// byte, with packets placed by the bytes themselves, and checks what must
// always hold: it ends, never reads outside the bytes, any stretch it
// names lies inside the file, is not empty and says what it is, and what
// it finds beside that is of a container it knows.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "ffmpeg_tools/source_structure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // A packet at every 64th byte whose value is odd, as long as the byte
  // after it says: enough for the walks to find some blocks read, some not.
  std::vector<zephrane::PacketBytes> packets;
  for (std::size_t at = 0; at + 1 < size; at += 64) {
    if (data[at] & 1) packets.push_back({at, data[at + 1]});
  }
  zephrane::MemoryReader in(bytes);
  const zephrane::SourceAccount account = zephrane::account_source_bytes(in, packets);
  if (account.unread) {
    const zephrane::UnreadStretch& s = *account.unread;
    if (s.length == 0 || s.at >= size || s.length > size - s.at || s.what.empty()) std::abort();
    if (account.container.empty()) std::abort();
  }
  // What the walks name as left out of a copy belongs to a container they
  // know, and the samples hidden lie inside the file.
  if (account.not_carried && (account.not_carried->empty() || account.container.empty())) std::abort();
  if (account.hidden_by_edits > size) std::abort();
  return 0;
}
