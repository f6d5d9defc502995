#pragma once
// The user's own photo: the picked picture becomes a square PNG of at most 1024 x 1024
// (centre crop, never enlarged), is uploaded in parts with the role "avatar", and is made the
// account's photo. Each request is retried on its own schedule; every failure reaches the
// caller as one AvatarFailure carrying the text key to show, and an upload that had started
// is dropped on the service. Nothing is kept across restarts.
//
//   try {
//     MeDto me = co_await uploadAvatar(api, photo);
//     co_await session->adopt(me.toJson(), generation);
//   } catch (const AvatarFailure& f) { toast(this, t(locale(), f.key())); }

#include <cstdint>
#include <optional>
#include <stdexcept>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include "app/core/net/api.h"
#include "app/gen/api.h"
#include "app/platform/photo_picker.h"
#include "base/clock.h"

namespace mirelvoss {

class AvatarFailure : public std::runtime_error {
 public:
  // key: "profile.notImage", "media.tooLarge", "me.photoFailed" or "error.offline".
  explicit AvatarFailure(QString key);
  const QString& key() const { return key_; }
  // "AvatarFailure(<key>)"
  QString toString() const { return QString::fromUtf8(what()); }

 private:
  QString key_;
};

inline constexpr int kAvatarSide = 1024;
inline constexpr qint64 kAvatarMaxBytes = 5'242'880;

// The key to show for a refusal: "error.offline" without an answer, "media.tooLarge",
// "profile.notImage" for what the service will not take as a picture, else "me.photoFailed".
QString avatarErrorKey(const ApiException& error);

// The centred square of the upright picture, its side the short side up to 1024, as PNG;
// none when the bytes are no readable picture.
std::optional<QByteArray> squarePng(const QByteArray& bytes);

// The width from a PNG's header.
quint32 pngSide(const QByteArray& png);

// The account after the photo was set. Fails with AvatarFailure; errors that are not the
// HTTPS client's pass through unchanged. clock times the waits between retries.
QCoro::Task<MeDto> uploadAvatar(std::shared_ptr<Api> api, PickedPhoto photo,
                                Clock& clock = SystemClock::instance());

}  // namespace mirelvoss
