#pragma once
// HEIC, HEIF and AVIF pictures, which the toolkit's decoders do not read, through libheif with
// its size limit on. libheif turns the picture upright by itself.

#include <QByteArray>

#include "app/core/media/decode_picture.h"

namespace mirelvoss {

// As decodePicture: the upright full size, pixels that fit in largestSide; throws
// PictureError for no picture or a picture over the size limit.
Picture decodeHeifPicture(const QByteArray& bytes, int largestSide);

}  // namespace mirelvoss
