/*
 * Forwards to the shared object behind avLibrary(), passing its result and exceptions through
 * unchanged.
 */
#include "app/core/media/send/heif_picture.h"

#include "app/core/media/av_library.h"

namespace mirelvoss {

Picture decodeHeifPicture(const QByteArray& bytes, int largestSide) {
  return avLibrary().decodeHeifPicture(bytes, largestSide);
}

}  // namespace mirelvoss
