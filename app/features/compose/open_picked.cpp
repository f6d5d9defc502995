/*
 * Checks a picked file and then either sends it directly or hands it to the send screen. Whichever
 * way it ends, the file must reach discardPicked: the early exits and the direct send call it
 * themselves, while the send screen's route leaves it to the destructor of SendRequest. The
 * context can vanish during an await, so it is tested again before the file is sent or a toast is
 * shown.
 */
#include "app/features/compose/open_picked.h"

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/media/send/media_send.h"
#include "app/core/sync/drafts.h"
#include "app/features/common/toast.h"
#include "base/async.h"
#include "base/provider_scope.h"
#include "base/router/router.h"

namespace mirelvoss {
namespace {

void logDiscardFailure(const QString& message) {
  appLog(logarea::kMedia, QStringLiteral("discard: ") + message);
}

void toastIfThere(const QPointer<QWidget>& context, const QLocale& locale, const char* key) {
  if (context) toast(context, t(locale, key));
}

}  // namespace

SendRequest::SendRequest(QString chatId, Outgoing outgoing, std::optional<std::string> replyTo,
                         std::function<void()> sent)
    : chatId(std::move(chatId)),
      outgoing(std::move(outgoing)),
      replyTo(std::move(replyTo)),
      sent(std::move(sent)) {}

SendRequest::~SendRequest() {
  // A destructor cannot await, so the discard runs detached and a failure of it goes to the log.
  detached(discardPicked(outgoing.picked), logDiscardFailure);
}

QCoro::Task<void> openPicked(QPointer<QWidget> context, QString chatId, PickedFile file,
                             PickedFrom from, std::function<void()> sent,
                             std::optional<std::string> replyTo) {
  ProviderContainer* container = context ? ProviderScope::of(context) : nullptr;
  if (!container) {
    co_await discardPicked(file);
    co_return;
  }
  const QLocale locale = context->locale();
  std::optional<Outgoing> checked;
  const char* shownKey = nullptr;
  try {
    checked = co_await checkPicked(file, from);
  } catch (const MediaRefused& refused) {
    shownKey = refused.refusal() == MediaRefusal::tooLarge ? "media.tooLarge" : "media.notAllowed";
  } catch (...) {
    appLog(logarea::kMedia, QStringLiteral("check: ") +
                                QString::fromStdString(errorTypeName(std::current_exception())));
    shownKey = "media.sendFailed";
  }
  // The clean-up waits until here because co_await is not allowed inside a catch handler; the
  // handlers just choose the text key.
  if (!checked) {
    co_await discardPicked(file);
    toastIfThere(context, locale, shownKey);
    co_return;
  }
  if (!context) {
    co_await discardPicked(file);
    co_return;
  }

  if (from == PickedFrom::file) {
    // The files tab sends at once, without a caption.
    std::shared_ptr<MediaSend> send = container->read(mediaSendProvider);
    if (!send) {
      toastIfThere(context, locale, "error.offline");
    } else {
      const char* failedKey = nullptr;
      try {
        std::string chat = chatId.toStdString();
        co_await send->call(std::move(chat), *checked, replyTo);
        if (sent) sent();
      } catch (const DraftRefused&) {
        failedKey = "error.generic";
      } catch (...) {
        failedKey = "media.sendFailed";
      }
      if (failedKey) toastIfThere(context, locale, failedKey);
    }
    // Reached after success, failure and a missing sender alike, and not before the call has
    // finished with the file.
    co_await discardPicked(file);
    co_return;
  }

  Router* router = Router::of(context);
  // There is no SendRequest yet that would discard the file.
  if (!router) {
    co_await discardPicked(file);
    co_return;
  }
  // From here the request owns the file, and the last shared pointer to let go discards it, so
  // nothing is discarded after the await.
  SharedFuture<QVariant> closed = router->pushForResult(
      kSendLocation,
      QVariant::fromValue(std::make_shared<SendRequest>(std::move(chatId), std::move(*checked),
                                                        std::move(replyTo), std::move(sent))));
  co_await closed;
}

}  // namespace mirelvoss
