/*
 * Checks how a media type is told from a file's first bytes or from its name, and whether a JPEG
 * runs to its end marker. Small builders put heads together box by box, mostly with sizes computed
 * from the contents, so that a table row stays readable and can be cut or bent at one spot. Each
 * table pairs a named input with its expected answer, and a row that fails prints its name. The
 * heads are byte vectors in memory; no file is opened.
 */
#include "app/core/media/sniff/sniff.h"
#include "app/core/media/sniff/jpeg_end.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mirelvoss {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The left side comes by value, so a chain of pluses goes on appending to a copy and leaves the
// named operands alone. Bytes is a std type, so the operator is found through this namespace and
// must be declared ahead of its uses.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}
Bytes zeros(std::size_t n) {
  return Bytes(n, 0);
}
// n must not exceed the size of b: the subtraction is unsigned and would wrap to a huge length.
Bytes withoutLast(Bytes b, std::size_t n) {
  b.resize(b.size() - n);
  return b;
}
// Highest byte first, as boxes store their sizes: be32(16) is 0, 0, 0, 16.
Bytes be32(std::uint32_t v) {
  return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

// An ftyp box with its major brand and compatible brands.
Bytes ftyp(std::string_view major, std::vector<std::string_view> compatible) {
  // The four zeros are the minor version, which stands between the major brand and the compatible
  // ones.
  Bytes box = text("ftyp") + text(major) + zeros(4);
  for (auto brand : compatible) box = box + text(brand);
  // The size counts its own four bytes. With isom and the two brands isom and mp41, the box holds
  // 4 + 4 + 4 + 8 = 20 bytes and the size says 24.
  return be32(std::uint32_t(box.size() + 4)) + box;
}

// An EBML element with a one-byte size.
Bytes el(Bytes id, Bytes data) {
  // The top bit marks a one-byte size and leaves seven bits for it, so three bytes of data give
  // 0x83. Data must stay under 127 bytes, since seven set bits mean an unknown size.
  return id + Bytes{std::uint8_t(0x80 | data.size())} + data;
}

// A Matroska TrackEntry with nothing but its TrackType, where 1 is video and 2 is audio. track(2)
// comes out as AE 83 83 81 02.
Bytes track(std::uint8_t type) {
  return el({0xAE}, el({0x83}, {type}));
}

Bytes matroska(std::string_view docType, Bytes tracks) {
  const Bytes header = el({0x1A, 0x45, 0xDF, 0xA3}, el({0x42, 0x82}, text(docType)));
  // A Segment of unknown size, an Info to step over, then Tracks.
  return header + Bytes{0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF} +
         el({0x15, 0x49, 0xA9, 0x66}, zeros(3)) + el({0x16, 0x54, 0xAE, 0x6B}, tracks);
}

// An Ogg page: header type, then one segment holding the body.
Bytes oggPage(std::uint8_t type, Bytes body) {
  // The 20 zeros cover granule position, serial number, page number and checksum. The body must
  // stay under 255 bytes: a segment size of 255 says that the packet goes on in another segment.
  return text("OggS") + Bytes{0, type} + zeros(20) + Bytes{1, std::uint8_t(body.size())} + body;
}

TEST(Sniff, TypesEachKindOfHeadAndFallsThroughItsTraps) {
  const Bytes opusHead = text("OpusHead") + zeros(11);
  const Bytes vorbisHead = Bytes{1} + text("vorbis") + zeros(20);
  // FF FB is the frame sync with MPEG-1 Layer III, and the 9 in 0x90 is the bit rate index. Two
  // rows below change one byte each: FD makes it Layer II, and 0x00 makes it free bit rate.
  const Bytes mpegFrame{0xFF, 0xFB, 0x90, 0x44};
  struct Case {
    const char* name;
    Bytes head;
    std::string mime;
    MediaFamily family;
  };
  // Many rows differ from a good one in a single point. Cutting two bytes off the WebM audio loses
  // the TrackType, and a WebM whose tracks can't be read counts as video. Opus needs its second
  // page too, so the first page alone stays untyped. ID3 size bytes carry seven bits each, so 0x7F
  // passes and 0x80 does not. The MPEG frame after an ID3 tag of version 5 must not rescue that
  // row.
  const Case cases[] = {
      {"empty", {}, "application/octet-stream", MediaFamily::other},
      {"two JPEG bytes", {0xFF, 0xD8}, "application/octet-stream", MediaFamily::other},
      {"jpeg", {0xFF, 0xD8, 0xFF}, "image/jpeg", MediaFamily::image},
      {"png", Bytes{0x89} + text("PNG\r\n\x1A\n"), "image/png", MediaFamily::image},
      {"png cut short", Bytes{0x89} + text("PNG\r\n"), "application/octet-stream",
       MediaFamily::other},
      {"gif87", text("GIF87a"), "image/gif", MediaFamily::gif},
      {"gif89", text("GIF89a") + zeros(4), "image/gif", MediaFamily::gif},
      {"webp", text("RIFF") + zeros(4) + text("WEBPVP8 "), "image/webp", MediaFamily::image},
      {"wav", text("RIFF") + zeros(4) + text("WAVEfmt "), "audio/wav", MediaFamily::audio},
      {"avi", text("RIFF") + zeros(4) + text("AVI LIST"), "application/octet-stream",
       MediaFamily::other},
      {"isom", ftyp("isom", {"isom", "mp41"}), "video/mp4", MediaFamily::video},
      {"3gp", ftyp("3gp5", {}), "video/mp4", MediaFamily::video},
      {"quicktime", ftyp("qt  ", {"qt  "}), "video/quicktime", MediaFamily::video},
      {"mif1 heic", ftyp("mif1", {"mif1", "heic"}), "image/heic", MediaFamily::image},
      {"heic", ftyp("heic", {}), "image/heic", MediaFamily::image},
      {"mif1 miaf", ftyp("mif1", {"mif1", "miaf"}), "image/heif", MediaFamily::image},
      {"mif1 avif", ftyp("mif1", {"miaf", "avif"}), "image/avif", MediaFamily::image},
      {"avis", ftyp("avis", {}), "image/avif", MediaFamily::image},
      {"unknown brand", ftyp("abcd", {"isom"}), "application/octet-stream", MediaFamily::other},
      // The compatible brands end with the box, even when the head goes on.
      {"brand past the box", be32(16) + text("ftypmif1") + zeros(4) + text("heic"), "image/heif",
       MediaFamily::image},
      {"ftyp under 16 bytes", be32(15) + text("ftypisom") + zeros(3), "application/octet-stream",
       MediaFamily::other},
      {"webm audio", matroska("webm", track(2)), "audio/webm", MediaFamily::audio},
      {"webm video and audio", matroska("webm", track(1) + track(2)), "video/webm",
       MediaFamily::video},
      {"webm without tracks", matroska("webm", {}), "video/webm", MediaFamily::video},
      {"webm tracks past the head", withoutLast(matroska("webm", track(2)), 2), "video/webm",
       MediaFamily::video},
      {"matroska", matroska("matroska", track(1)), "application/octet-stream", MediaFamily::other},
      {"ogg opus then comments", oggPage(2, opusHead) + oggPage(0, text("OpusTags")), "audio/ogg",
       MediaFamily::audio},
      {"ogg vorbis", oggPage(2, vorbisHead) + oggPage(0, zeros(8)), "application/octet-stream",
       MediaFamily::other},
      {"ogg opus cut short", oggPage(2, opusHead), "application/octet-stream", MediaFamily::other},
      {"id3 v4", text("ID3") + Bytes{4, 0, 0, 0, 0, 0x10, 0x7F}, "audio/mpeg", MediaFamily::audio},
      {"id3 v5 before a frame", text("ID3") + Bytes{5, 0, 0, 0, 0, 0, 0} + mpegFrame,
       "application/octet-stream", MediaFamily::other},
      {"id3 size byte too big", text("ID3") + Bytes{3, 0, 0, 0x80, 0, 0, 0},
       "application/octet-stream", MediaFamily::other},
      {"mpeg frame", mpegFrame, "audio/mpeg", MediaFamily::audio},
      {"mpeg layer II", {0xFF, 0xFD, 0x90, 0x44}, "application/octet-stream", MediaFamily::other},
      {"mpeg free bit rate",
       {0xFF, 0xFB, 0x00, 0x44},
       "application/octet-stream",
       MediaFamily::other},
      {"pdf", text("%PDF-1.7"), "application/pdf", MediaFamily::other},
      {"text", text("hello there, world"), "application/octet-stream", MediaFamily::other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sniff(c.head), (Sniffed{c.mime, c.family})) << c.name;
  }
}

TEST(Sniff, SizesFromTheFileNeverReadPastTheHead) {
  // An EBML element of the largest size and Ogg pages whose bodies run far past the end.
  const Bytes header = el({0x1A, 0x45, 0xDF, 0xA3}, el({0x42, 0x82}, text("webm")));
  // Both sizes are eight bytes long. Ending in FE rather than FF makes them the largest known
  // size, 2^56 - 2, instead of an unknown one. A reader that trusts them runs past the head; the
  // expected answer is that of a WebM without readable tracks.
  const Bytes huge =
      header + Bytes{0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
                     0x16, 0x54, 0xAE, 0x6B, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
  EXPECT_EQ(sniff(huge).mime, "video/webm");
  // The head stops right after a count of 255 segments, with neither the segment table nor a body
  // behind it.
  EXPECT_EQ(sniff(text("OggS") + Bytes{0, 2} + zeros(20) + Bytes{255}).mime,
            "application/octet-stream");
}

TEST(MimeOfName, TypesByTheLastExtensionInAnyCase) {
  // Names are judged apart from contents: p.3gp is video/3gpp here, while sniff calls a 3gp head
  // video/mp4. A missing ending, an empty one and one that is not known, such as mp3, give the
  // general type.
  const std::pair<const char*, const char*> cases[] = {
      {"a.JPG", "image/jpeg"},
      {"b.jpeg", "image/jpeg"},
      {"clip.MKV", "video/x-matroska"},
      {"x.tar.mov", "video/quicktime"},
      {"v.m4v", "video/mp4"},
      {"p.3gp", "video/3gpp"},
      {"doc.pdf", "application/pdf"},
      {"noext", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"song.mp3", "application/octet-stream"},
  };
  for (const auto& [name, mime] : cases) EXPECT_EQ(mimeOfName(name), mime) << name;
}

}  // namespace
}  // namespace mirelvoss

namespace mirelvoss {
namespace {

TEST(JpegComplete, NeedsTheEndMarkerOutsideSegmentsAndScanStuffing) {
  // SOI, an APP1 that holds a thumbnail's own FF D9, a scan with stuffed and restart bytes.
  const Bytes start{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x06, 0xFF, 0xD9, 0x00, 0x00};
  // The scan header's length of 3 covers itself and the 01. In the data after it, FF 00 stands for
  // a plain FF byte and FF D0 is a restart marker; neither ends the scan.
  const Bytes scan{0xFF, 0xDA, 0x00, 0x03, 0x01, 0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56};
  const Bytes end{0xFF, 0xD9};
  struct Case {
    const char* name;
    Bytes bytes;
    bool complete;
  };
  // Bytes after the end marker do no harm. Cutting three bytes leaves 7 of the first 10, so the
  // APP1 segment claims more than there is; the longer claim of FF FF is 65535 bytes in a file of
  // 8.
  const Case cases[] = {
      {"whole", start + scan + end, true},
      {"with a video after its end", start + scan + end + text("ftypmp42"), true},
      {"cut in the scan", start + scan, false},
      {"cut in a segment", withoutLast(start, 3), false},
      {"segment longer than the file", Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 0, 0}, false},
      {"not a jpeg", text("GIF89a........"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(jpegComplete(c.bytes), c.complete) << c.name;
}

}  // namespace
}  // namespace mirelvoss
