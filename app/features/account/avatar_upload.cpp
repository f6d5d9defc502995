/*
 * Turns a picked photo into a square PNG, uploads it in parts and makes it the account's photo.
 * uploadAvatar drives the sequence: the picture work runs on a pool thread, one request opens the
 * upload, and sendParts then sends the parts, completes the upload and sets the photo. The
 * requests up to that point go through attempt, which repeats them on the given clock. A refusal
 * before the upload exists is simply rethrown as an AvatarFailure; one after that also passes
 * through giveUp, which asks the service to drop the upload.
 */
#include "app/features/account/avatar_upload.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QImageWriter>
#include <QPainter>
#include <QPromise>
#include <QThreadPool>

#include "app/core/log/log.h"
#include "app/core/media/decode_picture.h"
#include "app/core/media/upload_transport.h"
#include "base/async.h"

namespace mirelvoss {
namespace {

// Counts waits, not tries: six waits allow seven requests that are answered 429.
constexpr int kMaxWaits429 = 6;
constexpr std::int64_t kWait429Ms = 10'000;
constexpr std::int64_t kOtherWaitsMs[] = {1'000, 4'000, 10'000};
// Bounds the index into kOtherWaitsMs, so it must not exceed the number of entries there.
constexpr int kMaxOtherWaits = 3;
constexpr int kMaxStatusRounds = 2;

// One request under the retry rules: 429 waits 10 s up to six times; no answer or a 5xx
// waits 1, 4 and 10 s; anything else fails at once. The two counts are independent.
template <class T>
QCoro::Task<T> attempt(std::function<QCoro::Task<T>()> task, Clock& clock) {
  // With both counts used up a request is sent ten times and waits 60 + 15 = 75 seconds in total.
  // The clock is held by reference and must outlive the coroutine.
  int waits429 = 0;
  int otherWaits = 0;
  for (;;) {
    // Carries the delay out of the handler, because co_await is not allowed inside a catch block.
    std::int64_t waitMs = 0;
    try {
      // Calling task anew on each pass makes a fresh request. Exceptions other than ApiException
      // are not caught here and end the loop at once.
      co_return co_await task();
    } catch (const ApiException& e) {
      if (e.status() == 429 && waits429 < kMaxWaits429) {
        waitMs = kWait429Ms;
        ++waits429;
      } else if ((e.status() == 0 || e.status() >= 500) && otherWaits < kMaxOtherWaits) {
        waitMs = kOtherWaitsMs[otherWaits];
        ++otherWaits;
      } else {
        throw;
      }
    }
    co_await clock.delay(waitMs);
  }
}

void giveUp(std::shared_ptr<Api> api, std::string mediaId) {
  // The api and the path are parameters rather than captures: a coroutine keeps copies of its
  // parameters, while captures would vanish with the lambda when giveUp returns.
  auto request = [](std::shared_ptr<Api> api, QString path) -> QCoro::Task<void> {
    co_await api->send<Json>(QStringLiteral("DELETE"), path, std::nullopt, readAny, false);
  };
  // Nobody waits for this request and it is sent without attempt, so a failure is logged and the
  // caller's own error stays the one reported.
  detached(request(std::move(api), uploadPath(mediaId)), [](const QString& message) {
    appLog(logarea::kAccount, "dropping an unfinished photo upload failed (" + message + ")");
  });
}

// Start to set-photo once the upload exists; failures as the service gave them.
QCoro::Task<MeDto> sendParts(std::shared_ptr<Api> api, const QByteArray& png,
                             const UploadStartResponse& start, Clock& clock) {
  // Part numbers, counted from 1, that need not be sent in the next pass.
  std::set<std::int64_t> done;
  int rounds = 0;
  for (;;) {
    for (std::int64_t n = 1; n <= start.parts; ++n) {
      if (done.count(n)) continue;
      // With 2,500,000 bytes and a part size of 1,000,000, part 3 runs from 2,000,000 to
      // 2,500,000. A part that would begin past the end gets length zero, never a negative one.
      const qint64 from = (n - 1) * start.partSize;
      const qint64 to = std::min<qint64>(n * start.partSize, png.size());
      const QByteArray part = png.mid(from, std::max<qint64>(0, to - from));
      const QString path =
          uploadPath(start.mediaId, QStringLiteral("/parts/") + QString::number(n));
      std::function<QCoro::Task<Json>()> put = [api, path, part]() {
        return api->putBytes<Json>(path, UploadBody::bytes(part), readAny);
      };
      co_await attempt(put, clock);
      // Reached only once the part was accepted; a part that fails for good leaves the coroutine
      // by exception.
      done.insert(n);
    }
    std::function<QCoro::Task<UploadCompleteResponse>()> complete = [api, id = start.mediaId]() {
      return api->send<UploadCompleteResponse>(QStringLiteral("POST"),
                                               uploadPath(id, QStringLiteral("/complete")),
                                               std::nullopt, readRecord<UploadCompleteResponse>);
    };
    try {
      UploadCompleteResponse completed = co_await attempt(complete, clock);
      // An AvatarFailure is no ApiException, so the handler below lets it through to uploadAvatar.
      if (completed.state.value == "failed") throw AvatarFailure(QStringLiteral("me.photoFailed"));
      break;
    } catch (const ApiException& e) {
      // A 409 leads to asking which parts the service holds, at most twice; the third 409 is
      // thrown on.
      if (e.status() != 409 || rounds >= kMaxStatusRounds) throw;
    }
    std::function<QCoro::Task<UploadStatusResponse>()> status = [api, id = start.mediaId]() {
      return api->get<UploadStatusResponse>(uploadPath(id), readRecord<UploadStatusResponse>);
    };
    UploadStatusResponse held = co_await attempt(status, clock);
    // Replaces the set instead of adding to it, so parts the service does not list are sent again.
    // After sending 1 to 3 and hearing {1, 3}, the next pass sends just part 2.
    done = std::set<std::int64_t>(held.received.begin(), held.received.end());
    ++rounds;
  }
  std::function<QCoro::Task<MeDto>()> setPhoto = [api, id = start.mediaId]() {
    return api->send<MeDto>(QStringLiteral("PUT"), QStringLiteral("/api/me/avatar"),
                            Json{{"mediaId", id}}, readRecord<MeDto>);
  };
  co_return co_await attempt(setPhoto, clock);
}

// The picture is decoded and encoded on a worker thread, so a large photo never stalls the
// screen.
QCoro::Task<std::optional<QByteArray>> squarePngInTheBackground(QByteArray bytes) {
  // A QPromise cannot be copied; sharing it lets the pool's callable hold it until the result is
  // in.
  auto promise = std::make_shared<QPromise<std::optional<QByteArray>>>();
  QFuture<std::optional<QByteArray>> future = promise->future();
  promise->start();
  QThreadPool::globalInstance()->start([promise, bytes = std::move(bytes)] {
    promise->addResult(squarePng(bytes));
    promise->finish();
  });
  co_return co_await future;
}

}  // namespace

// The base class is built first, so key is read for the message before it is moved into key_.
AvatarFailure::AvatarFailure(QString key)
    : std::runtime_error(("AvatarFailure(" + key + ")").toStdString()), key_(std::move(key)) {}

QString avatarErrorKey(const ApiException& error) {
  if (error.status() == 0) return QStringLiteral("error.offline");
  if (error.error() == "too_large") return QStringLiteral("media.tooLarge");
  if (error.error() == "not_allowed" || error.error() == "invalid") {
    return QStringLiteral("profile.notImage");
  }
  return QStringLiteral("me.photoFailed");
}

std::optional<QByteArray> squarePng(const QByteArray& bytes) {
  int side = 0;
  Picture picture;
  try {
    // The decoder passes the full size and gets back the size to decode to; side is set on the
    // way. A 4000 x 3000 picture gives side 1024 and 1365 x 1024, while 600 x 400 keeps its size
    // with side 400.
    picture = decodePictureTo(bytes, [&side](QSize full) {
      const int shortSide = std::min(full.width(), full.height());
      side = std::min(shortSide, kAvatarSide);
      const double factor = double(side) / double(shortSide);
      // The short side becomes side; the long one keeps the proportions.
      return QSize(std::max(side, int(std::lround(full.width() * factor))),
                   std::max(side, int(std::lround(full.height() * factor))));
    });
  } catch (const PictureError&) {
    return std::nullopt;
  }
  const QImage& frame = picture.pixels;
  const int s = std::min(frame.width(), frame.height());
  // Centres the crop: for a 1365 x 1024 frame the square starts 170 pixels from the left.
  const QRect square((frame.width() - s) / 2, (frame.height() - s) / 2, s, s);
  QImage out(side, side, QImage::Format_ARGB32);
  // A new QImage holds undefined pixels, which would show through wherever the picture is
  // transparent.
  out.fill(Qt::transparent);
  {
    // The inner block ends the painter before the image is encoded.
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(0, 0, side, side), frame, square);
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!QImageWriter(&buffer, "png").write(out) || png.isEmpty()) return std::nullopt;
  return png;
}

quint32 pngSide(const QByteArray& png) {
  // A PNG stores its width in bytes 16 to 19, highest byte first: 0, 0, 4, 0 is 1024. Shorter
  // input gives 0.
  if (png.size() < 20) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(png.constData());
  return (quint32(b[16]) << 24) | (quint32(b[17]) << 16) | (quint32(b[18]) << 8) | quint32(b[19]);
}

QCoro::Task<MeDto> uploadAvatar(std::shared_ptr<Api> api, PickedPhoto photo, Clock& clock) {
  if (!photo.mime.startsWith(QStringLiteral("image/"))) {
    throw AvatarFailure(QStringLiteral("profile.notImage"));
  }
  const std::optional<QByteArray> square = co_await squarePngInTheBackground(photo.bytes);
  if (!square) throw AvatarFailure(QStringLiteral("profile.notImage"));
  const QByteArray png = *square;
  // The limit applies to the encoded square, so a picked file above it can still pass.
  if (png.size() > kAvatarMaxBytes) throw AvatarFailure(QStringLiteral("media.tooLarge"));

  const std::int64_t side = pngSide(png);
  Json body = {{"role", "avatar"},   {"kind", "photo"}, {"mime", "image/png"},
               {"size", png.size()}, {"width", side},   {"height", side}};
  std::function<QCoro::Task<UploadStartResponse>()> startTask = [api, body]() {
    return api->send<UploadStartResponse>(QStringLiteral("POST"),
                                          QStringLiteral("/api/media/uploads"), body,
                                          readRecord<UploadStartResponse>);
  };
  UploadStartResponse start;
  try {
    // Has its own handler because no upload exists yet, hence nothing to drop.
    start = co_await attempt(startTask, clock);
  } catch (const ApiException& e) {
    throw AvatarFailure(avatarErrorKey(e));
  }

  // Holds the key past the handlers, so both kinds of failure share the same clean-up and throw.
  std::optional<QString> failure;
  try {
    co_return co_await sendParts(api, png, start, clock);
  } catch (const ApiException& e) {
    failure = avatarErrorKey(e);
  } catch (const AvatarFailure& f) {
    failure = f.key();
  }
  giveUp(api, start.mediaId);
  throw AvatarFailure(*failure);
}

}  // namespace mirelvoss
