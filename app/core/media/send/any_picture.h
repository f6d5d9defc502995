#pragma once
// The decoder for a picture's bytes: libheif for the HEIF family, the toolkit's for the rest.
// A JPEG that ends before its end-of-image marker counts as no picture.

#include <QByteArray>

#include "app/core/media/decode_picture.h"

namespace mirelvoss {

// Upright, fitting in largestSide; throws PictureError for no picture.
Picture decodeAnyPicture(const QByteArray& bytes, int largestSide);

}  // namespace mirelvoss
