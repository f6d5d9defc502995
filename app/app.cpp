#include "app/app.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLocale>
#include <QVBoxLayout>

#include "app/core/i18n/langs.h"
#include "app/core/log/log.h"
#include "app/core/media/media_addresses.h"
#include "app/core/notify/device_registration.h"
#include "app/core/socket/socket.h"
#include "app/core/sync/chat_live.h"
#include "app/core/sync/messages_repo.h"
#include "app/core/theme/appearance.h"
#include "app/core/theme/platform_look.h"
#include "app/core/theme/session_look.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/auth/sign_in.h"
#include "app/features/call/phone_call_views.h"
#include "app/features/common/in_view.h"
#include "app/features/common/toast.h"
#include "app/features/gate/router.h"
#include "app/features/invite/invite.h"
#include "app/features/notify/notify_wiring.h"
#include "app/features/shell/title_bar.h"
#include "app/features/update/update_check.h"
#include "app/features/update/update_gate.h"
#include "base/async.h"
#include "base/provider_scope.h"

namespace mirelvoss {
namespace {

bool signedIn(const std::optional<SessionState>& state) {
  return state && (state->isGate() || state->isReady());
}

// The account's own language choice, while an account is known.
std::optional<std::string> uiLangOf(const std::shared_ptr<SessionController>& session) {
  const MeDto* me = session->me();
  return me ? std::optional<std::string>(me->uiLang) : std::nullopt;
}

}  // namespace

MirelvossApp::MirelvossApp(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), container_(container) {
  setObjectName("mirelvoss-app");
  setWindowTitle(QString::fromLatin1(kTitle));
  setAutoFillBackground(true);
  ProviderScope::attach(this, &container_);

  keepServicesAlive();
  sessionListener_ = container_.listen(
      sessionProvider.select([](const std::shared_ptr<SessionController>& session) {
        return session->value().valueOrNone();
      }),
      [this](const std::optional<std::optional<SessionState>>& previous,
             const std::optional<SessionState>& next) { sessionChanged(previous, next); });

  // The language and the theme before the first page is built.
  applyLook();
  lookWatch_ = container_.listen(sessionProvider.select(uiLangOf),
                                 [this](const std::optional<std::string>&) { applyLook(); });
  appearanceWatch_ =
      container_.listen(sessionLookProvider, [this](const SessionLook&) { applyLook(); });
  platformWatch_ = platformLook().listen([this](const PlatformLook&) { applyLook(); });
  // The platform tells the application object when its locale changed.
  QCoreApplication::instance()->installEventFilter(this);

  // From the outside in: the title bar, the toasts, the update gate, the router's pages. The
  // text direction is the root's own.
  auto router = container_.read(routerProvider);
  chrome_ = new WindowChrome(new Toasts(new UpdateGate(container_, router->widget())),
                             container_.read(windowFrameProvider));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(chrome_);

  // Back in the foreground after a day or more without a fresh manifest: look again.
  auto lifecycle = container_.read(appLifecycleProvider);
  services_.push_back(lifecycle->listen([this](const std::optional<AppLifecycle>& state) {
    if (state != AppLifecycle::resumed) return;
    if (!container_.read(updateClockProvider)->stale(container_.read(nowProvider)->now())) return;
    container_.invalidate(updateProvider);
  }));

  // Links opened while the application runs: an invite for the sign-in screens.
  auto links = container_.read(inviteLinkSourceProvider);
  linksWatch_ = Subscription::connect(links.get(), &InviteLinkSource::links, this,
                                      [this](const QString& link) { opened(link); });
}

MirelvossApp::~MirelvossApp() {
  QCoreApplication::instance()->removeEventFilter(this);
  themeSteps_ = {};
  // The pages go before the subscriptions and the container they use.
  delete chrome_;
  ProviderScope::attach(this, nullptr);
}

void MirelvossApp::keepServicesAlive() {
  // Each long-lived service exists whenever its inputs allow (most need a Ready session) and
  // goes when they no longer do. In this order: the realtime socket, the messages and chats
  // repositories, the live per-chat state, media addresses, the update check, the tray, the
  // desktop alerts; the phone-only notices, ringing and away marker never exist here.
  // (Services join this list as they are built.)
  services_.push_back(container_.listen(chatSocketProvider));
  services_.push_back(container_.listen(messagesRepoProvider));
  services_.push_back(container_.listen(chatsRepoProvider));
  services_.push_back(container_.listen(chatLiveProvider));
  services_.push_back(container_.listen(mediaAddressesProvider));
  services_.push_back(container_.listen(updateProvider));
  services_.push_back(container_.listen(desktopTrayProvider));
  services_.push_back(container_.listen(desktopAlertsProvider));
  services_.push_back(container_.listen(androidNotifyProvider));
  services_.push_back(container_.listen(androidRingProvider));
  services_.push_back(container_.listen(androidAwayProvider));
}

void MirelvossApp::sessionChanged(const std::optional<std::optional<SessionState>>& previous,
                                  const std::optional<SessionState>& next) {
  if (signedIn(next)) {
    container_.read(inviteProvider)->clear();
    container_.read(signInPendingProvider)->clear();
  }
  // Every Ready, refreshes included: the fingerprint makes a repeat cheap.
  if (next && next->isReady()) container_.read(deviceRegistrationProvider)->registerDevice();
  // Only a sign-out starts the sign-in flow afresh, not a first value that is signed out.
  if (next && next->isSignedOut() && previous && signedIn(*previous)) {
    container_.invalidate(signInProvider);
  }
}

void MirelvossApp::opened(const QString& link) {
  const std::optional<QString> code = inviteCodeOf(link);
  if (!code) return;
  const SessionState* state = container_.read(sessionProvider)->value().value();
  if (state && !state->isSignedOut()) return;  // signed in: not for this account
  detached(container_.read(inviteProvider)->use(*code),
           [](const QString& message) { appLog("account", message); });
  // While the session is still loading the gate takes the user to sign-in once it knows.
  if (state) container_.read(routerProvider)->go(QStringLiteral("/signin"));
}

bool MirelvossApp::eventFilter(QObject* watched, QEvent* event) {
  // Only the application's own event: widgets get LocaleChange when the root sets theirs.
  if (watched == QCoreApplication::instance() && event->type() == QEvent::LocaleChange) {
    container_.invalidate(platformLanguageProvider);
    applyLook();
  }
  return QWidget::eventFilter(watched, event);
}

void MirelvossApp::applyLook() {
  auto session = container_.read(sessionProvider);
  const MeDto* me = session->me();
  const QString lang = pickUiLang(me ? QString::fromStdString(me->uiLang)
                                     : container_.read(platformLanguageProvider))
                           .toString();
  const SessionLook look = container_.read(sessionLookProvider);
  const Appearance& appearance = look.appearance ? *look.appearance : defaultAppearance();
  AppTheme theme = AppTheme::of(appearance, lang, ScreenTheme::rest, platformLook().value().dark);

  const bool langChanged = lang != lang_;
  if (langChanged) {
    lang_ = lang;
    // Screens look their texts up in their locale, also while they are being built.
    QLocale::setDefault(QLocale(lang));
    setLocale(QLocale(lang));
    QGuiApplication::setLayoutDirection(dirOf(lang));
    setLayoutDirection(dirOf(lang));
  }
  if (!theme_) {
    theme_ = theme;
    showTheme(theme);
  } else if (!(theme_->look == theme.look)) {
    // From what is shown now, so a change in the middle of another goes on from there.
    from_ = shown_;
    fromMs_ = container_.read(nowProvider)->nowMs();
    theme_ = theme;
    nextThemeStep();
  } else if (theme_->lang != theme.lang) {
    theme_ = theme;
    if (!themeSteps_.isActive()) showTheme(theme);
  }
  // Pages already built keep the texts of the language they were built in.
  if (langChanged && chrome_) container_.read(routerProvider)->rebuild();
}

void MirelvossApp::showTheme(const AppTheme& theme) {
  shown_ = theme;
  applyTheme(this, theme);
}

void MirelvossApp::nextThemeStep() {
  // The last step falls on the end itself, so the change ends on the theme wanted.
  const std::int64_t left = fromMs_ + kThemeAnimationMs - container_.read(nowProvider)->nowMs();
  themeSteps_ =
      container_.read(nowProvider)
          ->singleShot(std::clamp<std::int64_t>(left, 0, kThemeStepMs), [this] { stepTheme(); });
}

void MirelvossApp::stepTheme() {
  const double t =
      double(container_.read(nowProvider)->nowMs() - fromMs_) / double(kThemeAnimationMs);
  if (t >= 1) {
    themeSteps_ = {};
    showTheme(*theme_);
    return;
  }
  showTheme(from_->lerp(*theme_, std::max(t, 0.0)));
  nextThemeStep();
}

}  // namespace mirelvoss

#include "moc_app.cpp"
