#pragma once
// What a file to send is, told by its first bytes (at most 4100 are read) or, when they tell
// nothing, by its name. The head comes from any file on disk: every offset and size read from
// it is computed in checked 64-bit arithmetic and bounds-checked before a byte is read.
//
//   Sniffed what = sniff(head);                  // {"image/jpeg", MediaFamily::image}
//   std::string mime = mimeOfName("clip.MKV");   // "video/x-matroska"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mirelvoss {

enum class MediaFamily { image, gif, video, audio, other };

struct Sniffed {
  std::string mime;
  MediaFamily family = MediaFamily::other;

  bool operator==(const Sniffed&) const = default;
  // "Sniffed(<mime>)"
  std::string toString() const { return "Sniffed(" + mime + ")"; }
};

// Never fails; a head of any length, also empty, is typed.
Sniffed sniff(std::span<const std::uint8_t> head);

// By the extension after the last ".", case-insensitive; "application/octet-stream" for
// any other.
std::string mimeOfName(std::string_view name);

}  // namespace mirelvoss
