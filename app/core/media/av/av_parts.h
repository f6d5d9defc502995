#pragma once
// What the media library (libmv_av.so) does behind its table (app/core/media/av_library.h).
// Its own namespace: a program that links the library also has the application's forwarding
// functions of the same names.

#include "app/core/media/av_library.h"

namespace mirelvoss::av {

std::unique_ptr<AacEncoder> newAacEncoder();
VideoInfo readVideoInfo(const QString& path, AvLibrary::Deadline deadline);
std::optional<QByteArray> readVideoFrame(const QString& path, AvLibrary::Deadline deadline);
Picture decodeHeifPicture(const QByteArray& bytes, int largestSide);

}  // namespace mirelvoss::av
