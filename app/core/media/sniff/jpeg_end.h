#pragma once
// Whether a JPEG file reaches its end-of-image marker. Decoders fill the missing part of a
// cut-off JPEG with grey and report success, so a photo cut short in copying would be sent
// re-encoded, grey and all; a file that ends early is sent as it is instead.

#include <cstdint>
#include <span>

namespace mirelvoss {

// Walks the marker segments by their lengths (so a thumbnail's own end marker inside them
// does not count) and the entropy-coded data after each scan; bytes after the end marker
// (such as a video appended to a motion photo) are allowed.
bool jpegComplete(std::span<const std::uint8_t> bytes);

}  // namespace mirelvoss
