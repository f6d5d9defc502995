/*
 * Loads pictures over plain HTTP and shares each load between callers who ask for the same
 * address. load() keeps the futures in a map, with a list beside it for their age, and both must
 * change together. fetch() does the network work: head, checks, then the body through pumpBody,
 * all within one time limit.
 */
#include "app/core/media/plain_picture.h"

#include <QNetworkProxy>
#include <QNetworkRequest>

#include "app/core/log/log.h"
#include "app/core/media/media_fetch.h"
#include "app/core/media/media_reply.h"
#include "base/async.h"

namespace mirelvoss {

PlainPictures::PlainPictures(std::shared_ptr<QNetworkAccessManager> client, Clock& clock,
                             qint64 maxBytes, std::int64_t timeoutMs)
    : client_(std::move(client)), clock_(clock), maxBytes_(maxBytes), timeoutMs_(timeoutMs) {}

SharedFuture<PicturePtr> PlainPictures::load(const QUrl& url) {
  // A hit returns the shared future, running or done, and does not move the address in order_, so
  // eviction goes by first request and not by last use.
  if (auto found = loads_.find(url); found != loads_.end()) return found->second.picture;
  SharedFuture<PicturePtr> picture = share(fetch(url));
  // Tells this load from a later one for the same address: if load 5 is evicted while running and
  // the address is asked for again as load 6, a failure of 5 must not remove 6.
  const std::uint64_t serial = ++serial_;
  loads_.emplace(url, Load{picture, serial});
  order_.push_back(url);
  std::weak_ptr<PlainPictures> weak = weak_from_this();
  picture.onFinished([weak, url, picture, serial] {
    auto self = weak.lock();
    if (!self || !picture.hasError()) return;
    auto found = self->loads_.find(url);
    if (found == self->loads_.end() || found->second.serial != serial) return;
    self->loads_.erase(found);
    self->order_.remove(url);
  });
  // Address 201 pushes out the first. Callers who already hold the evicted future keep it.
  while (order_.size() > std::size_t(kKept)) {
    loads_.erase(order_.front());
    order_.pop_front();
  }
  return picture;
}

QCoro::Task<PicturePtr> PlainPictures::fetch(QUrl url) {
  // Keeps the object, and with it client_ and clock_, alive while the coroutine is suspended.
  auto self = shared_from_this();
  QNetworkRequest request(url);
  // Nobody else's site gets the session, and a redirect could lead anywhere.
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  const std::int64_t start = clock_.nowMs();
  ReplyHandle reply(client_->get(request));
  const bool head = co_await replyHead(reply.get(), clock_, timeoutMs_);
  if (!head || replyUnanswered(*reply)) throw MediaUnavailable(0);
  const int status = replyStatus(*reply);
  // Redirects are not followed, so a 302 ends here as MediaUnavailable(302).
  if (status != 200) throw MediaUnavailable(status);
  // An undeclared length is -1 and passes; collect then enforces the limit on what really arrives.
  if (replyLength(*reply) > maxBytes_) throw MediaUnavailable(413);
  auto buffer = std::make_shared<QByteArray>();
  const qint64 max = maxBytes_;
  auto collect = [buffer, max](QByteArray piece) {
    // Checked before appending, so the buffer never exceeds max: with a max of 100 and 90 held, a
    // piece of 10 fits and one of 11 stops the read.
    if (buffer->size() + piece.size() > max) return false;
    buffer->append(piece);
    return true;
  };
  QCoro::Task<BodyEnd> reading =
      pumpBody(reply.get(), clock_, timeoutMs_ - (clock_.nowMs() - start), false, collect);
  const BodyEnd end = co_await std::move(reading);
  // Only collect stops the read, so stopped means too large, reported as 413 like a declared
  // length over the limit.
  if (end == BodyEnd::stopped) throw MediaUnavailable(413);
  if (end != BodyEnd::finished) throw MediaUnavailable(0);
  co_return MediaPicture::read(std::move(*buffer));
}

const Provider<std::shared_ptr<PlainPictures>> plainPicturesProvider(
    "plainPictures", [](Ref) -> std::shared_ptr<PlainPictures> {
      auto client = std::make_shared<QNetworkAccessManager>();
      client->setProxy(QNetworkProxy::NoProxy);
      return std::make_shared<PlainPictures>(std::move(client), SystemClock::instance());
    });

}  // namespace mirelvoss
