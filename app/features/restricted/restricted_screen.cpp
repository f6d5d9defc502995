/*
 * Tells a gated account why it is shut out and keeps asking the service whether that still holds.
 * The constructor builds the page and then sets up a session listener and a periodic timer. The
 * timer only asks the session to refresh; a new session value reaches the listener, which rewrites
 * the label through showDecision.
 */
#include "app/features/restricted/restricted_screen.h"

#include <QDateTime>
#include <QLabel>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/session/session.h"
#include "app/features/account/leave.h"
#include "app/features/auth/sign_in.h"
#include "app/features/common/dates.h"
#include "app/features/common/in_view.h"
#include "app/features/common/night_screen.h"
#include "app/features/common/ui.h"
#include "base/async.h"
#include "base/router/router.h"

namespace mirelvoss {

QString decisionText(const QLocale& locale, const AccessDto& access) {
  if (const auto* closed = access.as<AccessClosed>()) {
    return t(locale, "decision.closed", {{"reason", QString::fromStdString(closed->reason)}});
  }
  if (const auto* suspended = access.as<AccessSuspended>()) {
    const QString until = QString::fromStdString(suspended->until);
    const QDateTime when = QDateTime::fromString(until, Qt::ISODateWithMs);
    return t(locale, "decision.suspended",
             {{"date", when.isValid() ? fullDateTime(locale, when) : until},
              {"reason", QString::fromStdString(suspended->reason)}});
  }
  // Taken for an access that is neither closed nor suspended, so the label still has a text.
  return t(locale, "native.auth.accessUnknown");
}

RestrictedScreen::RestrictedScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), container_(container) {
  setObjectName("restricted-screen");
  const QLocale locale = this->locale();
  decision_ = new QLabel;
  decision_->setObjectName("restricted-decision");
  decision_->setWordWrap(true);
  // The decision carries the service's own reason text, so markup in it is shown as typed.
  decision_->setTextFormat(Qt::PlainText);
  textStyle(decision_, &SurfaceColours::ink, 15);
  auto* appeal = new PillButton(t(locale, "appeal.button"), [this] {
    // Looked up on each click; when no router is found the click does nothing.
    if (Router* router = Router::of(this)) {
      router->push(QStringLiteral("/complaints?type=decision"));
    }
  });
  appeal->setObjectName("restricted-appeal");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(
      new NightScreen({new Heading(t(locale, "decision.title")), decision_, appeal,
                       new LogoutButton(container_, QStringLiteral("restricted-logout")),
                       new DeleteAccountButton(container_, QStringLiteral("restricted-delete"))}));

  // Fills the label from the present session, so it need not wait for the next value.
  showDecision();
  sessionWatch_ =
      container_.read(sessionProvider)->listen([this](const SessionValue&) { showDecision(); });
  refresh_ = container_.read(nowProvider)->periodic(kRestrictedRefreshMs, [this] { tick(); });
}

void RestrictedScreen::showDecision() {
  const SessionState* state = container_.read(sessionProvider)->value().value();
  // The order matters: a missing state or account stops the test early, and only a true gate lets
  // the lines below dereference me(). Otherwise the label is hidden and keeps its old text.
  const bool gate = state && state->isGate() && state->me();
  decision_->setVisible(gate);
  if (gate) decision_->setText(decisionText(locale(), state->me()->access));
}

void RestrictedScreen::tick() {
  // Only while the user sees it: not behind the appeal, not in the background.
  const std::optional<AppLifecycle> lifecycle = container_.read(appLifecycleProvider)->value();
  // An unknown lifecycle does not stop the check; only a known state other than resumed does.
  if (lifecycle && *lifecycle != AppLifecycle::resumed) return;
  if (!InFront::of(this)) return;
  // Nothing waits for the result. A failure is logged, and the next tick tries again.
  detached(container_.read(sessionProvider)->refresh(),
           [](const QString& m) { appLog(logarea::kAccount, m); });
}

}  // namespace mirelvoss

#include "moc_restricted_screen.cpp"
