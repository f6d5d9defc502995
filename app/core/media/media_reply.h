#pragma once
// Waiting on a QNetworkReply from a coroutine, for the media fetches and the video proxy: for
// its head within a time-out, and for its body piece by piece, within a time-out for the whole
// body or between two pieces.

#include <cstdint>
#include <functional>
#include <memory>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkReply>
#include <QString>

#include "app/core/net/api.h"  // replyHead
#include "base/clock.h"

namespace mirelvoss {

struct ReplyDeleteLater {
  void operator()(QNetworkReply* reply) const;
};
// Aborted (and deleted later) when dropped unfinished.
using ReplyHandle = std::unique_ptr<QNetworkReply, ReplyDeleteLater>;

// The reply ended without an HTTP answer (the connection, the protocol or the peer failed).
bool replyUnanswered(const QNetworkReply& reply);
// The HTTP status, 0 without one.
int replyStatus(const QNetworkReply& reply);
// The declared length of the body, -1 without one.
qint64 replyLength(const QNetworkReply& reply);
// Qt's name of a network error, "RemoteHostClosedError".
QString replyErrorName(QNetworkReply::NetworkError error);

enum class BodyEnd { finished, stopped, timedOut, failed };

// Hands the body to piece as it arrives until it ends, piece returns false (stopped), it fails,
// or the wait runs out: timeoutMs for the rest of the body, or, with perPiece, between two
// pieces.
QCoro::Task<BodyEnd> pumpBody(QNetworkReply* reply, Clock& clock, std::int64_t timeoutMs,
                              bool perPiece, std::function<bool(QByteArray)> piece);

}  // namespace mirelvoss
