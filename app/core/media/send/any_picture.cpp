/*
 * Picks the decoder by the sniffed content of the first 4100 bytes at most, not by a file name.
 * Anything outside the HEIF family, unrecognised bytes included, falls through to decodePicture,
 * which then decides whether it is a picture.
 */
#include "app/core/media/send/any_picture.h"

#include <algorithm>
#include <span>

#include "app/core/media/send/heif_picture.h"
#include "app/core/media/sniff/jpeg_end.h"
#include "app/core/media/sniff/sniff.h"

namespace mirelvoss {

Picture decodeAnyPicture(const QByteArray& bytes, int largestSide) {
  const auto head = std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                              std::min<std::size_t>(std::size_t(bytes.size()), 4100));
  const std::string mime = sniff(head).mime;
  // Needs the whole buffer, as the end marker lies beyond the sniffed head.
  if (mime == "image/jpeg" &&
      !jpegComplete(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                              std::size_t(bytes.size())))) {
    throw PictureError("no picture");  // cut short
  }
  if (mime == "image/heic" || mime == "image/heif" || mime == "image/avif") {
    return decodeHeifPicture(bytes, largestSide);
  }
  return decodePicture(bytes, largestSide);
}

}  // namespace mirelvoss
