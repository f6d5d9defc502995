/*
 * Judges how a QNetworkReply ended and feeds its body to a callback from inside a coroutine.
 * pumpBody keeps the state of one read in a shared Pump, which the reply's signals reach through
 * weak pointers. Arriving data, the end of the reply and the timer all complete the same future,
 * and the coroutine waits on that.
 */
#include "app/core/media/media_reply.h"

#include <QMetaEnum>
#include <QNetworkRequest>

#include "base/shared_future.h"
#include "base/subscription.h"

namespace mirelvoss {

// abort() makes an unfinished reply emit finished, so handlers still connected to it run in here.
// Deletion is left to the event loop because the handle may be dropped while the reply is still
// emitting.
void ReplyDeleteLater::operator()(QNetworkReply* reply) const {
  if (!reply) return;
  if (!reply->isFinished()) reply->abort();
  reply->deleteLater();
}

// The error range takes in connection and proxy errors, which Qt numbers below
// ContentAccessDenied. A 404 gives ContentNotFoundError, above that range, and has a status, so it
// counts as answered.
bool replyUnanswered(const QNetworkReply& reply) {
  const auto error = reply.error();
  return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
         error == QNetworkReply::ProtocolFailure ||
         !reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

int replyStatus(const QNetworkReply& reply) {
  return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

qint64 replyLength(const QNetworkReply& reply) {
  const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
  return length.isValid() ? length.toLongLong() : -1;
}

QString replyErrorName(QNetworkReply::NetworkError error) {
  // valueToKey gives null for a number without an enumerator.
  const char* key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
  return key ? QString::fromLatin1(key) : QStringLiteral("UnknownNetworkError");
}

namespace {

struct Pump {
  QNetworkReply* reply;
  Clock& clock;
  std::int64_t timeoutMs;
  std::function<bool(QByteArray)> piece;
  Completer<BodyEnd> done;
  TimerHandle timer;

  void arm() {
    timer =
        clock.singleShot(timeoutMs, [done = done]() mutable { done.complete(BodyEnd::timedOut); });
  }
  // False once the piece function said stop.
  bool drain() {
    // Once an outcome is set, by the timer for instance, later data no longer reaches piece.
    if (done.future().isFinished()) return false;
    if (reply->bytesAvailable() <= 0) return true;
    if (piece(reply->readAll())) return true;
    done.complete(BodyEnd::stopped);
    return false;
  }
  void finish() {
    // Bytes still buffered when the reply ends go to piece first, so a stop on the last of them
    // wins over finished or failed.
    if (drain()) {
      done.complete(reply->error() == QNetworkReply::NoError ? BodyEnd::finished : BodyEnd::failed);
    }
  }
};

}  // namespace

QCoro::Task<BodyEnd> pumpBody(QNetworkReply* reply, Clock& clock, std::int64_t timeoutMs,
                              bool perPiece, std::function<bool(QByteArray)> piece) {
  auto pump = std::make_shared<Pump>(
      Pump{reply, clock, std::max<std::int64_t>(timeoutMs, 0), std::move(piece), {}, {}});
  SharedFuture<BodyEnd> outcome = pump->done.future();
  // Signals emitted before this call will not come again, so a finished reply, or data already
  // buffered, is handled here before connecting.
  if (reply->isFinished()) {
    pump->finish();
  } else if (pump->drain()) {
    pump->arm();
  }
  Subscription arrived = Subscription::connect(reply, &QNetworkReply::readyRead,
                                               [weak = std::weak_ptr(pump), perPiece] {
                                                 auto p = weak.lock();
                                                 // Each arrival restarts the wait only with perPiece;
                                                 // otherwise the timer armed above runs on as the
                                                 // limit for the whole body.
                                                 if (p && p->drain() && perPiece) p->arm();
                                               });
  Subscription finished =
      Subscription::connect(reply, &QNetworkReply::finished, [weak = std::weak_ptr(pump)] {
        if (auto p = weak.lock()) p->finish();
      });
  const BodyEnd end = co_await outcome;
  pump->timer.cancel();
  co_return end;
}

}  // namespace mirelvoss
