#include "app/core/media/sniff/jpeg_end.h"

#include <cstddef>

namespace mirelvoss {

bool jpegComplete(std::span<const std::uint8_t> bytes) {
  const std::size_t size = bytes.size();
  if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
  std::size_t at = 2;
  while (at < size) {
    // A marker: one or more FF fill bytes, then its code.
    if (bytes[at] != 0xFF) return false;
    while (at < size && bytes[at] == 0xFF) ++at;
    if (at >= size) return false;
    const std::uint8_t code = bytes[at++];
    if (code == 0xD9) return true;                                 // end of image
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;  // no length
    if (at + 2 > size) return false;
    const std::size_t length = std::size_t(bytes[at]) << 8 | bytes[at + 1];
    if (length < 2 || length > size - at) return false;
    at += length;
    if (code != 0xDA) continue;
    // After a scan header: entropy-coded data up to the next marker that is neither a
    // stuffed FF 00 nor a restart marker.
    for (;;) {
      while (at < size && bytes[at] != 0xFF) ++at;
      if (at + 1 >= size) return false;
      const std::uint8_t next = bytes[at + 1];
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
        at += next == 0xFF ? 1 : 2;
        continue;
      }
      break;
    }
  }
  return false;
}

}  // namespace mirelvoss
