/*
 * Wraps a child widget and turns the account's pending legal notices into dialogs. The first show
 * finds the provider container and starts listening to the session; each ready state then queues a
 * coroutine that works on its own copy of the account. That coroutine handles document updates
 * first and the sensitive data question second, one dialog at a time. The host may be destroyed
 * while a dialog or request is pending, so code after a wait checks a QPointer before touching it.
 */
#include "app/features/legal_notice/legal_notice_host.h"

#include <QTimer>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/net/api.h"
#include "app/core/session/session.h"
#include "app/features/common/ask.h"
#include "app/features/common/toast.h"
#include "app/features/common/ui.h"
#include "base/async.h"
#include "base/provider_scope.h"

namespace mirelvoss {
namespace {

void noticeLog(const QString& text) {
  appLog(logarea::kAccount, text);
}

// Outside the coroutines: g++ 12 cannot take braced lists with string literals inside one.
Json noticeBody(const char* field, const std::string& value) {
  // Gives an object with one member, such as {"seen": "terms"}.
  return Json{{field, value}};
}

// The buttons of the dialogs, likewise made outside them.
QList<DialogChoice> seenButton(const QLocale& locale) {
  return {{t(locale, "legal.notice.ok"), "notice-ok", true}};
}

QList<DialogChoice> sensitiveButtons(const QLocale& locale) {
  return {{t(locale, "legal.consent.withdraw"), "notice-withdraw", false},
          {t(locale, "legal.consent.give"), "notice-give", true}};
}

// Names outside this group are not marked as seen by the update dialog; "sensitive" has its own
// question, and other names open no dialog.
bool isDocumentUpdate(const std::string& name) {
  return name == "age" || name == "terms" || name == "privacy";
}

}  // namespace

// The set belongs to the container and not to the host, so a second host under the same container
// does not repeat a question.
const Provider<std::shared_ptr<ShownNotices>> shownNoticesProvider("shownNotices", [](Ref) {
  return std::make_shared<ShownNotices>();
});

LegalNoticeHost::LegalNoticeHost(QWidget* child, QWidget* parent) : QWidget(parent) {
  setObjectName("legal-notice-host");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (child) layout->addWidget(child);
}

void LegalNoticeHost::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The container is the root's, known once the host is in the window.
  if (!container_) {
    if (ProviderContainer* container = ProviderScope::of(this)) follow(*container);
  }
}

void LegalNoticeHost::follow(ProviderContainer& container) {
  container_ = &container;
  auto onState = [this](const std::optional<SessionState>& state) {
    // The account is copied because the timer fires after this state may be gone. With the host as
    // context, the timer's call is dropped if the host is destroyed first.
    if (!state || !state->isReady() || !state->me()) return;
    // After the frame, so the dialogs come over the page that is shown.
    QTimer::singleShot(0, this, [this, me = *state->me()] { detached(maybeAsk(me), noticeLog); });
  };
  auto lastKnown = [](const std::shared_ptr<SessionController>& session) {
    return session->value().valueOrNone();
  };
  sessionWatch_ = container.listen(sessionProvider.select(lastKnown), onState);
  // A session that is already ready when the host first appears is handled by this direct call,
  // without waiting for a change.
  onState(lastKnown(container.read(sessionProvider)));
}

// The account is taken by value so that the reference to its notices stays valid across every
// wait.
QCoro::Task<void> LegalNoticeHost::maybeAsk(MeDto account) {
  QPointer<LegalNoticeHost> self(this);
  ProviderContainer& container = *container_;
  const std::vector<ConsentKind>& notices = account.consent.notice;
  if (notices.empty()) co_return;
  QStringList names;
  for (const ConsentKind& notice : notices) names.append(QString::fromStdString(notice.value));
  const QString key = QString::fromStdString(account.id) + ':' + names.join(',');
  // The key joins account and list, such as "7:terms,privacy", so a changed list asks again. It is
  // claimed before the first wait, so another ready state arriving while the dialog is open stops
  // here.
  if (!container.read(shownNoticesProvider)->take(key)) co_return;

  auto api = container.read(apiProvider);
  std::vector<std::string> updates;
  for (const ConsentKind& notice : notices) {
    if (isDocumentUpdate(notice.value)) updates.push_back(notice.value);
  }
  if (!updates.empty()) {
    const QLocale locale = this->locale();
    const std::optional<bool> answer = co_await choose(
        this, t(locale, "legal.notice.title"), t(locale, "legal.notice.text"), seenButton(locale));
    if (answer.value_or(false)) {
      // One confirmation covers all the updates, but each is posted separately, so a refused
      // request does not hold back the next. The loop uses only the coroutine's own variables and
      // can finish without the host.
      for (const std::string& name : updates) {
        try {
          co_await api->send<Json>(QStringLiteral("POST"), QStringLiteral("/api/consent"),
                                   noticeBody("seen", name), readAny);
        } catch (const ApiException&) {
          // Shown again in a later run while the service still lists it.
        }
      }
    }
  }
  const bool sensitive = std::any_of(notices.begin(), notices.end(),
                                     [](const ConsentKind& n) { return n == "sensitive"; });
  if (sensitive && self) co_await askSensitive();
}

QCoro::Task<void> LegalNoticeHost::askSensitive() {
  QPointer<LegalNoticeHost> self(this);
  ProviderContainer& container = *container_;
  auto api = container.read(apiProvider);
  auto session = container.read(sessionProvider);
  const QLocale locale = this->locale();
  const std::optional<bool> answer =
      co_await choose(this, t(locale, "legal.consent.title"),
                      t(locale, "legal.notice.sensitive") + QStringLiteral("\n\n") +
                          t(locale, "legal.consent.giveText"),
                      sensitiveButtons(locale));
  // No answer sends nothing, which differs from an answer of false: that one posts "withdraw".
  if (!answer || !self) co_return;
  std::exception_ptr failure;
  try {
    co_await api->send<Json>(QStringLiteral("POST"), QStringLiteral("/api/consent"),
                             noticeBody("sensitiveNotice", *answer ? "accept" : "withdraw"),
                             readAny);
  } catch (const ApiException&) {
    failure = std::current_exception();
  }
  if (failure) {
    if (self) toast(self, t(locale, failureKey(failure)));
    co_return;
  }
  if (self) toast(self, t(locale, *answer ? "legal.consent.given" : "legal.consent.withdrawn"));
  // The refresh is started without waiting for it, and only after a successful post, so the
  // account is fetched with the new choice recorded.
  detached(session->refresh(), noticeLog);
}

}  // namespace mirelvoss

#include "moc_legal_notice_host.cpp"
