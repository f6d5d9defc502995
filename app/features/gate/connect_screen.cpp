#include "app/features/gate/connect_screen.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/session/session.h"
#include "app/core/session/store/session_store.h"
#include "app/features/auth/sign_in.h"
#include "app/features/common/night_screen.h"
#include "app/features/common/ui.h"
#include "base/async.h"

namespace mirelvoss {

UnreachableScreen::UnreachableScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), container_(container) {
  setObjectName("unreachable-screen");
  const QLocale locale = this->locale();
  auto* markRow = new QWidget;
  auto* markLayout = new QHBoxLayout(markRow);
  markLayout->setContentsMargins(0, 0, 0, 0);
  markLayout->addWidget(new Wordmark(28));
  markLayout->addStretch(1);
  failure_ = new Hint(QString());
  failure_->setObjectName("unreachable-failure");
  retry_ = new PillButton(t(locale, "native.auth.retry"), [this] {
    if (!busy_) detached(retry(), [](const QString& m) { appLog("session", m); });
  });
  retry_->setObjectName("unreachable-retry");
  heading_ = new Heading(t(locale, "native.auth.unreachable"));
  auto* screen = new NightScreen({markRow, heading_, failure_, retry_});
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(screen);

  sessionWatch_ = container_.listen(
      sessionProvider.select(
          [](const std::shared_ptr<SessionController>& session) { return session->value(); }),
      [this](const SessionValue&) { refresh(); });
  refresh();
}

void UnreachableScreen::refresh() {
  // The failure's hint only while the published value carries one.
  const SessionValue value = container_.read(sessionProvider)->value();
  // A keyring left locked is no trouble reaching the service: the hint says what to do.
  const bool locked = value.hasError() && isKeyringLocked(value.error());
  heading_->setVisible(!locked);
  const QString text = !value.hasError() ? QString()
                       : locked          ? t(locale(), "error.keyringLocked")
                                         : t(locale(), failureKey(value.error()));
  failure_->setHint(text);
  failure_->setVisible(!text.isEmpty());
}

QCoro::Task<void> UnreachableScreen::retry() {
  QPointer<UnreachableScreen> self(this);
  busy_ = true;
  retry_->setBusy(true);
  // A keyring whose unlock was refused is asked again only now.
  container_.read(secretStoreProvider)->askAgain();
  co_await container_.read(sessionProvider)->refresh();
  if (!self) co_return;
  // A verified sign-in whose cookie is gone has no account to wait for: on to sign-in.
  auto pending = container_.read(signInPendingProvider);
  if (pending->value()) {
    std::optional<QString> cookie;
    try {
      cookie = co_await container_.read(sessionStoreProvider)->cookie();
    } catch (...) {
      // The store cannot be read now: the cookie may still be there.
      cookie = QString();
    }
    if (!self) co_return;
    if (!cookie) pending->clear();
  }
  busy_ = false;
  retry_->setBusy(false);
}

}  // namespace mirelvoss

#include "moc_connect_screen.cpp"
