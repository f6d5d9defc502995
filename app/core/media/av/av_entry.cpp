// The media library's one entry: its table.
#include <QtGlobal>

#include "app/core/media/av/av_parts.h"
#include "app/core/media/decode_picture.h"
#include "app/core/media/send/probe.h"

// C linkage keeps the symbol unmangled, so dlsym finds it by its plain name. The table is static:
// callers get a borrowed pointer and must not free it.
extern "C" Q_DECL_EXPORT const mirelvoss::AvLibrary* mirelvoss_av_library() {
  static const mirelvoss::AvLibrary library{
      .newAacEncoder = mirelvoss::av::newAacEncoder,
      .readVideoInfo = mirelvoss::av::readVideoInfo,
      .readVideoFrame = mirelvoss::av::readVideoFrame,
      .decodeHeifPicture = mirelvoss::av::decodeHeifPicture,
  };
  return &library;
}
