/*
 * Runs one send at a time. The form's button starts give(), which posts the answers, refreshes the
 * session and puts a failure back on the form through show(). A success leaves the form busy,
 * because the gate's redirect is what takes the user off this page.
 */
#include "app/features/consent/consent_screen.h"

#include <QPointer>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/net/api.h"
#include "app/core/session/session.h"
#include "app/features/account/leave.h"
#include "app/features/auth/sign_in.h"
#include "app/features/common/night_screen.h"
#include "app/features/common/ui.h"
#include "app/features/consent/consent_form.h"
#include "base/async.h"
#include "base/router/router.h"

namespace mirelvoss {

ConsentScreen::ConsentScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), container_(container) {
  setObjectName("consent-screen");
  auto* complain = new GhostButton(t(locale(), "legal.about.complain"), [this] {
    if (Router* router = Router::of(this)) router->push(QStringLiteral("/complaints"));
  });
  complain->setObjectName("consent-complain");
  form_ = new ConsentForm(
      [this](ConsentAnswers answers) {
        detached(give(answers), [](const QString& m) { appLog(logarea::kAccount, m); });
      },
      {new LogoutButton(container_, QStringLiteral("consent-logout")),
       new DeleteAccountButton(container_, QStringLiteral("consent-delete")), complain});
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new NightScreen({form_}));
}

void ConsentScreen::show(bool busy, std::optional<QString> error) {
  busy_ = busy;
  form_->setBusy(busy);
  form_->setError(std::move(error));
}

QCoro::Task<void> ConsentScreen::give(ConsentAnswers answers) {
  if (busy_) co_return;
  // The page can be destroyed during either co_await, so self is tested before the members are
  // touched again. The session is held in a local, which lets the refresh after an accepted answer
  // run even when the page is gone.
  QPointer<ConsentScreen> self(this);
  auto api = container_.read(apiProvider);
  auto session = container_.read(sessionProvider);
  show(true, std::nullopt);
  std::exception_ptr failure;
  try {
    co_await api->send<Json>(QStringLiteral("POST"), QStringLiteral("/api/consent"),
                             answers.toJson(), readAny);
  } catch (const ApiException&) {
    failure = std::current_exception();
  }
  if (failure) {
    if (self) show(false, failureKey(failure));
    co_return;
  }
  co_await session->refresh();
  if (!self) co_return;
  // Still owed after an accepted answer: the service did not take it.
  const SessionState* state = session->value().value();
  // An account now held at another gate screen, such as setup, fails this test and gets no error:
  // the gate redirects it.
  if (state && state->isGate() && state->screen() == HomeScreen::consent) {
    show(false, QStringLiteral("error.generic"));
  }
}

}  // namespace mirelvoss

#include "moc_consent_screen.cpp"
