// libFuzzer target: the first bytes of any file a user may send, and a whole JPEG.
#include <cstdlib>
#include <span>

#include "app/core/media/sniff/jpeg_end.h"
#include "app/core/media/sniff/sniff.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const mirelvoss::Sniffed what = mirelvoss::sniff(std::span<const std::uint8_t>(data, size));
  // Every head is typed, and only the catch-all type is of no family.
  if (what.mime.empty() ||
      (what.family == mirelvoss::MediaFamily::other) !=
          (what.mime == "application/octet-stream" || what.mime == "application/pdf")) {
    std::abort();
  }
  // The end-marker walk reads the same kind of bytes; it must only stay in bounds.
  (void)mirelvoss::jpegComplete(std::span<const std::uint8_t>(data, size));
  return 0;
}
