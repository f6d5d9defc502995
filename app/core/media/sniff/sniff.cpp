/*
 * Tells a file's type by trying signatures in a fixed order, with octet-stream when none fits.
 * isoMedia and webm give nothing for a head that is not theirs, so that sniff goes on to its next
 * test, while ogg gives a final answer. WebM and Ogg need a walk through their structure to tell
 * audio from the rest; a head that ends too early for it counts as video for WebM and as
 * octet-stream for Ogg. mimeOfName stands apart and looks at the extension alone.
 */
#include "app/core/media/sniff/sniff.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

namespace mirelvoss {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Offsets and sizes come from the file: every sum is checked, so a huge size never wraps
// round to a small offset.
std::optional<std::uint64_t> sumOf(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

// The text at the offset; false when the head ends inside it.
bool textAt(Bytes head, std::uint64_t at, std::string_view text) {
  const auto end = sumOf(at, text.size());
  if (!end || *end > head.size()) return false;
  // char may be signed, so the text's byte is converted first; otherwise the \x89 of the PNG
  // signature would be -119 against the head's 137.
  return std::equal(text.begin(), text.end(), head.begin() + std::ptrdiff_t(at),
                    [](char c, std::uint8_t b) { return std::uint8_t(c) == b; });
}

// A view into the head, not a copy, and without a bounds check: the caller makes sure that at +
// length lies inside.
std::string_view latin1At(Bytes head, std::size_t at, std::size_t length) {
  return {reinterpret_cast<const char*>(head.data()) + at, length};
}

Sniffed of(std::string mime, MediaFamily family) {
  return Sniffed{std::move(mime), family};
}

Sniffed octetStream() {
  return of("application/octet-stream", MediaFamily::other);
}

// ---- ISO base media -------------------------------------------------------------------------

bool anyOf(std::string_view brand, std::initializer_list<std::string_view> brands) {
  return std::find(brands.begin(), brands.end(), brand) != brands.end();
}

std::optional<Sniffed> isoMedia(Bytes head) {
  if (head.size() < 16 || !textAt(head, 4, "ftyp")) return std::nullopt;
  const std::uint64_t boxSize = std::uint64_t(head[0]) << 24 | std::uint64_t(head[1]) << 16 |
                                std::uint64_t(head[2]) << 8 | head[3];
  const std::string_view major = latin1At(head, 8, 4);
  std::vector<std::string_view> brands{major};
  // The compatible brands start at 16, after size, type, major brand and minor version. A box of
  // 24 bytes gives those at 16 and 20; a box larger than the head stops at the head's end, and a
  // size of 0 or 1 gives none.
  for (std::uint64_t at = 16; at + 4 <= boxSize && at + 4 <= head.size(); at += 4) {
    brands.push_back(latin1At(head, std::size_t(at), 4));
  }
  const auto holds = [&](std::initializer_list<std::string_view> wanted) {
    return std::any_of(brands.begin(), brands.end(),
                       [&](std::string_view brand) { return anyOf(brand, wanted); });
  };
  const bool heifMajor = anyOf(major, {"mif1", "msf1"});
  const std::initializer_list<std::string_view> heic{"heic", "heix", "heim",
                                                     "heis", "hevc", "hevx"};
  if (anyOf(major, {"avif", "avis"})) return of("image/avif", MediaFamily::image);
  // AVIF is asked before HEIC, so a mif1 file that lists both avif and heic becomes image/avif.
  if (heifMajor && holds({"avif", "avis"})) return of("image/avif", MediaFamily::image);
  if (anyOf(major, heic)) return of("image/heic", MediaFamily::image);
  if (heifMajor && holds(heic)) return of("image/heic", MediaFamily::image);
  if (heifMajor) return of("image/heif", MediaFamily::image);
  if (major == "qt  ") return of("video/quicktime", MediaFamily::video);
  if (anyOf(major, {"isom", "iso2", "iso3", "iso4", "iso5", "iso6", "iso8", "iso9", "mp41",
                    "mp42", "mp71", "avc1", "dash", "msnv", "ndas", "mmp4", "MSNV", "M4V ",
                    "M4VH", "M4VP", "f4v ", "3gp4", "3gp5", "3gp6", "3gg6", "3g2a", "3ge6"})) {
    return of("video/mp4", MediaFamily::video);
  }
  return std::nullopt;
}

// ---- WebM -----------------------------------------------------------------------------------

struct Element {
  std::uint64_t id = 0;
  std::optional<std::uint64_t> size;  // none when unknown
  std::uint64_t data = 0;             // offset of the data
};

// One EBML number in both readings: ids are compared with their marker bit, sizes are used without
// it.
struct VarInt {
  std::uint64_t withMarker = 0;
  std::uint64_t value = 0;  // without the marker bit
  bool allOnes = false;
  std::uint64_t length = 0;
};

std::optional<VarInt> varIntAt(Bytes head, std::uint64_t at) {
  if (at >= head.size() || head[at] == 0) return std::nullopt;
  const std::uint8_t first = head[at];
  // The leading zeros of the first byte give the length. __builtin_clz counts in 32 bits, hence
  // the 24: for 0x42 it gives 25, so the length is 2. It is undefined for 0, which the check above
  // has ruled out.
  const std::uint64_t length = std::uint64_t(__builtin_clz(first) - 24) + 1;
  const auto end = sumOf(at, length);
  if (!end || *end > head.size()) return std::nullopt;
  const std::uint8_t rest = std::uint8_t(first & (0xFFu >> length));
  VarInt v;
  v.length = length;
  v.withMarker = first;
  v.value = rest;
  // A first byte of 0x01 has length 8 and no value bits of its own: 0 equals 0 here, and the seven
  // bytes after it decide.
  v.allOnes = rest == (0xFFu >> length);
  for (std::uint64_t i = 1; i < length; ++i) {
    const std::uint8_t b = head[at + i];
    v.withMarker = v.withMarker << 8 | b;
    v.value = v.value << 8 | b;
    v.allOnes = v.allOnes && b == 0xFF;
  }
  return v;
}

std::optional<Element> elementAt(Bytes head, std::uint64_t at) {
  const auto id = varIntAt(head, at);
  if (!id || id->length > 4) return std::nullopt;
  const auto size = varIntAt(head, at + id->length);
  if (!size) return std::nullopt;
  Element element;
  element.id = id->withMarker;
  if (!size->allOnes) element.size = size->value;
  element.data = at + id->length + size->length;
  return element;
}

std::optional<std::uint64_t> endOf(const Element& element) {
  if (!element.size) return std::nullopt;
  return sumOf(element.data, *element.size);
}

// Every child with a known size that ends at or before end, or none.
std::optional<std::vector<Element>> childrenOf(Bytes head, std::uint64_t start, std::uint64_t end) {
  std::vector<Element> children;
  // Each child takes at least two bytes, so the offset moves on every time and the loop ends.
  for (std::uint64_t at = start; at < end;) {
    const auto child = elementAt(head, at);
    if (!child) return std::nullopt;
    const auto childEnd = endOf(*child);
    if (!childEnd || *childEnd > end) return std::nullopt;
    children.push_back(*child);
    at = *childEnd;
  }
  return children;
}

constexpr std::uint64_t kEbmlId = 0x1A45DFA3;
constexpr std::uint64_t kSegmentId = 0x18538067;
constexpr std::uint64_t kClusterId = 0x1F43B675;
constexpr std::uint64_t kTracksId = 0x1654AE6B;
constexpr std::uint64_t kTrackEntryId = 0xAE;
constexpr std::uint64_t kTrackTypeId = 0x83;

std::optional<std::vector<std::uint64_t>> trackTypes(Bytes head) {
  const auto header = elementAt(head, 0);
  if (!header || header->id != kEbmlId) return std::nullopt;
  const auto headerEnd = endOf(*header);
  if (!headerEnd) return std::nullopt;
  const auto segment = elementAt(head, *headerEnd);
  if (!segment || segment->id != kSegmentId) return std::nullopt;
  // The Segment's own size is not looked at, since it may be unknown, as in a live recording. A
  // Cluster before Tracks, or a child of unknown size, ends the walk with nothing, which is not
  // the same as an empty list.
  for (std::uint64_t at = segment->data;;) {
    const auto child = elementAt(head, at);
    if (!child || !child->size || child->id == kClusterId) return std::nullopt;
    const auto childEnd = endOf(*child);
    if (!childEnd) return std::nullopt;
    if (child->id != kTracksId) {
      at = *childEnd;
      continue;
    }
    // Tracks must lie wholly inside the head: the byte reads below rely on it, as childrenOf keeps
    // each child within its parent's end.
    if (*childEnd > head.size()) return std::nullopt;
    const auto entries = childrenOf(head, child->data, *childEnd);
    if (!entries) return std::nullopt;
    std::vector<std::uint64_t> types;
    for (const Element& entry : *entries) {
      if (entry.id != kTrackEntryId) continue;
      // endOf has a value here, because childrenOf keeps only children whose end is known.
      const auto fields = childrenOf(head, entry.data, *endOf(entry));
      if (!fields) return std::nullopt;
      const auto type = std::find_if(fields->begin(), fields->end(),
                                     [](const Element& e) { return e.id == kTrackTypeId; });
      if (type == fields->end() || *type->size < 1 || *type->size > 6) return std::nullopt;
      std::uint64_t value = 0;
      for (std::uint64_t i = 0; i < *type->size; ++i) value = value << 8 | head[type->data + i];
      types.push_back(value);
    }
    return types;
  }
}

std::optional<Sniffed> webm(Bytes head) {
  if (head.size() < 4 || head[0] != 0x1A || head[1] != 0x45 || head[2] != 0xDF || head[3] != 0xA3) {
    return std::nullopt;
  }
  const std::size_t window = std::min<std::size_t>(head.size(), 64);
  bool isWebm = false;
  for (std::size_t i = 4; i + 3 < window; ++i) {
    if (head[i] != 0x42 || head[i + 1] != 0x82) continue;
    // Only a one-byte size is read: 0x84 is the marker bit and length 4, as "webm" needs, while
    // the 0x88 of "matroska" gives 8 and so no WebM.
    if ((head[i + 2] & 0x80) == 0) return std::nullopt;
    const std::size_t length = head[i + 2] & 0x7F;
    isWebm = length == 4 && textAt(head, i + 3, "webm");
    break;
  }
  if (!isWebm) return std::nullopt;
  const auto types = trackTypes(head);
  // Type 2 is audio. Tracks that could not be read count as video, and so does an empty list,
  // which needs its own test because all_of is true of it.
  if (types && !types->empty() &&
      std::all_of(types->begin(), types->end(), [](std::uint64_t t) { return t == 2; })) {
    return of("audio/webm", MediaFamily::audio);
  }
  return of("video/webm", MediaFamily::video);
}

// ---- Ogg ------------------------------------------------------------------------------------

// Only Ogg whose opening pages are all Opus is audio.
Sniffed ogg(Bytes head) {
  int openings = 0;
  for (std::uint64_t page = 0; page + 27 <= head.size();) {
    if (!textAt(head, page, "OggS")) break;
    const std::uint64_t segments = head[page + 26];
    const std::uint64_t body = page + 27 + segments;
    if (body > head.size()) break;
    // Bit 2 marks a stream's first page, and these stand before all other pages. Only the first
    // page without it shows that every stream has been seen, so the answer waits for that page.
    if ((head[page + 5] & 2) == 0) {
      return openings > 0 ? of("audio/ogg", MediaFamily::audio) : octetStream();
    }
    if (!textAt(head, body, "OpusHead")) break;
    std::uint64_t length = 0;
    for (std::uint64_t i = page + 27; i < body; ++i) length += head[i];
    page = body + length;
    ++openings;
  }
  return octetStream();
}

// ---- MP3 ------------------------------------------------------------------------------------

bool mp3(Bytes head) {
  if (textAt(head, 0, "ID3")) {
    if (head.size() < 10) return false;
    if (head[3] < 2 || head[3] > 4) return false;
    // The tag's size is stored in 7 bits a byte, so a set top bit means that this is no ID3 tag.
    return head[6] < 0x80 && head[7] < 0x80 && head[8] < 0x80 && head[9] < 0x80;
  }
  // Without a tag, a frame header has to fit: 11 sync bits, then fields free of reserved values.
  // FF FB 90 00 passes with version 3, layer 1 (Layer III), bit rate 9 and sampling 0.
  if (head.size() < 4 || head[0] != 0xFF || (head[1] & 0xE0) != 0xE0) return false;
  const int version = (head[1] >> 3) & 3;
  const int layer = (head[1] >> 1) & 3;
  const int bitRate = head[2] >> 4;
  const int sampling = (head[2] >> 2) & 3;
  return version != 1 && layer == 1 && bitRate != 0 && bitRate != 15 && sampling != 3;
}

}  // namespace

Sniffed sniff(std::span<const std::uint8_t> head) {
  if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
    return of("image/jpeg", MediaFamily::image);
  }
  if (textAt(head, 0, "\x89PNG\r\n\x1A\n")) return of("image/png", MediaFamily::image);
  if (textAt(head, 0, "GIF87a") || textAt(head, 0, "GIF89a")) {
    return of("image/gif", MediaFamily::gif);
  }
  if (textAt(head, 0, "RIFF") && textAt(head, 8, "WEBP")) {
    return of("image/webp", MediaFamily::image);
  }
  if (textAt(head, 0, "RIFF") && textAt(head, 8, "WAVE")) {
    return of("audio/wav", MediaFamily::audio);
  }
  if (auto iso = isoMedia(head)) return *iso;
  if (auto video = webm(head)) return *video;
  if (textAt(head, 0, "OggS")) return ogg(head);
  if (mp3(head)) return of("audio/mpeg", MediaFamily::audio);
  if (textAt(head, 0, "%PDF-")) return of("application/pdf", MediaFamily::other);
  return octetStream();
}

std::string mimeOfName(std::string_view name) {
  // No dot, or one at the very end, leaves the extension empty, which matches no entry.
  const auto dot = name.rfind('.');
  std::string extension;
  if (dot != std::string_view::npos) {
    for (const char c : name.substr(dot + 1)) {
      // tolower is undefined for most negative values, and a char above 127 may be one.
      extension.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kTypes{{
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"heic", "image/heic"},
      {"heif", "image/heif"},
      {"avif", "image/avif"},
      {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},
      {"mov", "video/quicktime"},
      {"webm", "video/webm"},
      {"3gp", "video/3gpp"},
      {"mkv", "video/x-matroska"},
      {"pdf", "application/pdf"},
  }};
  for (const auto& [ext, mime] : kTypes) {
    if (ext == extension) return std::string(mime);
  }
  return "application/octet-stream";
}

}  // namespace mirelvoss
