/*
 * Adds the answers of the consent form to the sign-up waiting in the flow and asks for the code.
 * The outcome leads on to the code screen, back to the sign-in form, or to an error shown here.
 */
#include "app/features/auth/sign_up_consent_screen.h"

#include <QPointer>
#include <QVBoxLayout>

#include "app/core/log/log.h"
#include "app/features/auth/sign_in.h"
#include "app/features/common/night_screen.h"
#include "app/features/consent/consent_form.h"
#include "base/async.h"
#include "base/router/router.h"

namespace mirelvoss {
namespace {

// Answers about the form's own fields: the user changes them on the sign-in form.
bool isAboutFormFields(const QString& code) {
  for (const char* form :
       {"username_taken", "username_short", "invite_invalid", "invalid_mail", "invite_required"}) {
    if (code == QLatin1String(form)) return true;
  }
  return false;
}

}  // namespace

SignUpConsentScreen::SignUpConsentScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), container_(container) {
  setObjectName("sign-up-consent-screen");
  form_ = new ConsentForm([this](ConsentAnswers answers) {
    // The guard stands here because send() does not check the flag itself.
    if (busy_) return;
    detached(send(answers), [](const QString& m) { appLog("session", m); });
  });
  auto* screen = new NightScreen({form_}, [this] {
    if (Router* router = Router::of(this)) router->pop();
  });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(screen);
}

QCoro::Task<void> SignUpConsentScreen::send(ConsentAnswers answers) {
  QPointer<SignUpConsentScreen> self(this);
  auto flow = container_.read(signInProvider);
  // Copied, as the flow may change during the wait. The request with consents enters the flow only
  // if askCode() succeeds; after a failure the stored one is unchanged and the user can answer
  // again.
  const std::optional<AuthRequest> request = flow->value().request;
  if (!request) {
    if (Router* router = Router::of(this)) router->go(QStringLiteral("/signin"));
    co_return;
  }
  busy_ = true;
  form_->setBusy(true);
  form_->setError(std::nullopt);
  std::optional<QString> error = co_await flow->askCode(request->withConsents(answers));
  // The screen may be gone by now, so its members come after this check.
  if (!self) co_return;
  busy_ = false;
  form_->setBusy(false);
  Router* router = Router::of(this);
  if (!error) {
    if (router) router->push(QStringLiteral("/signin/code"));
  } else if (isAboutFormFields(*error)) {
    // Set before leaving, so the sign-in form has it to show: "username_taken" travels this way,
    // while "network" stays on this screen.
    flow->formError(authErrorKey(*error));
    if (router) router->go(QStringLiteral("/signin"));
  } else {
    form_->setError(authErrorKey(*error));
  }
}

}  // namespace mirelvoss

#include "moc_sign_up_consent_screen.cpp"
