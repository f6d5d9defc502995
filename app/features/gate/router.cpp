/*
 * Builds the route table and the single router that serves it. Each navigation passes through
 * gateRedirect(), which reads the session and the sign-in-pending flag at that moment. Changes of
 * either one are gathered into a single router refresh on the next turn of the event loop, so a
 * page is left as soon as the session no longer allows it. The signed-in pages sit inside
 * ReadyShell, while the gate pages are separate routes wrapped by night().
 */
#include "app/features/gate/router.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/log/log.h"
#include "app/core/session/session.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/auth/code_screen.h"
#include "app/features/auth/sign_in.h"
#include "app/features/auth/sign_in_screen.h"
#include "app/features/auth/sign_up_consent_screen.h"
#include "app/features/call/call_layer.h"
#include "app/features/call/call_page.h"
#include "app/features/chat/chat_screen.h"
#include "app/features/chats/chat_list.h"
#include "app/features/chats/chats_state.h"
#include "app/features/chats/find_screen.h"
#include "app/features/common/in_view.h"
#include "app/features/common/loading_spinner.h"
#include "app/features/common/look.h"
#include "app/features/common/night_screen.h"
#include "app/features/common/ui.h"
#include "app/features/compose/send_screen.h"
#include "app/features/consent/consent_screen.h"
#include "app/features/gate/connect_screen.h"
#include "app/features/gate/gate.h"
#include "app/features/legal/legal_screen.h"
#include "app/features/legal_notice/legal_notice_host.h"
#include "app/features/profile/me_screen.h"
#include "app/features/profile/person_screen.h"
#include "app/features/restricted/restricted_screen.h"
#include "app/features/safety/complaint_screen.h"
#include "app/features/settings/pages/about_screen.h"
#include "app/features/settings/pages/account_pages.h"
#include "app/features/settings/pages/blocked_screen.h"
#include "app/features/settings/pages/look_screen.h"
#include "app/features/settings/pages/settings_screen.h"
#include "app/features/setup/setup_screen.h"
#include "app/features/shell/routes.h"

namespace mirelvoss {
namespace {

// A gate page: in the night look whatever the user's appearance.
Route night(QString path, Route::Build build) {
  // The theme is attached to the finished page, so the screens themselves need not know that they
  // are gate pages.
  return Route::page(std::move(path), [build = std::move(build)](const RouteState& state) {
    QWidget* page = build(state);
    NightTheme::attach(page);
    return page;
  });
}

std::vector<Route> appRoutes(ProviderContainer& container) {
  // The page builders run long after this function has returned. They keep this pointer, so the
  // container must outlive the router.
  ProviderContainer* c = &container;
  HomePages home;
  home.listPane = [](const std::optional<QString>& selected) -> ListPane* {
    return new ChatListPane(selected);
  };
  home.chat = [](const RouteState& state) -> QWidget* { return new ChatScreen(state.param("id")); };
  home.person = [c](const RouteState& state) -> QWidget* {
    return new PersonScreen(*c, state.param("id"));
  };
  home.find = [](const RouteState&) -> QWidget* { return new FindScreen; };
  home.settings = [c](const RouteState&) -> QWidget* { return new SettingsScreen(*c); };
  home.me = [c](const RouteState&) -> QWidget* { return new MeScreen(*c); };
  home.look = [c](const RouteState&) -> QWidget* { return new LookScreen(*c); };
  home.notifications = [c](const RouteState&) -> QWidget* { return new NotificationsScreen(*c); };
  home.languages = [c](const RouteState&) -> QWidget* { return new LanguagesScreen(*c); };
  home.langChoice = [c](const RouteState& state) -> QWidget* {
    return new LangChoiceScreen(*c, state.param("kind"));
  };
  home.privacy = [c](const RouteState&) -> QWidget* { return new PrivacyScreen(*c); };
  home.blocked = [c](const RouteState&) -> QWidget* { return new BlockedScreen(*c); };
  home.about = [](const RouteState&) -> QWidget* { return new AboutScreen; };
  home.chatProfiles = &chatProfileReadProvider;
  home.loading = [] { return new LoadingScreen; };

  return {
      Route::page("/loading", [](const RouteState&) -> QWidget* { return new LoadingScreen; }),
      night("/unreachable",
            [c](const RouteState&) -> QWidget* { return new UnreachableScreen(*c); }),
      night("/signin", [c](const RouteState&) -> QWidget* { return new SignInScreen(*c); }),
      night("/signin/consent",
            [c](const RouteState&) -> QWidget* { return new SignUpConsentScreen(*c); }),
      night("/signin/code", [c](const RouteState&) -> QWidget* { return new CodeScreen(*c); }),
      night("/restricted", [c](const RouteState&) -> QWidget* { return new RestrictedScreen(*c); }),
      night("/consent", [c](const RouteState&) -> QWidget* { return new ConsentScreen(*c); }),
      night("/setup", [c](const RouteState&) -> QWidget* { return new SetupScreen(*c); }),
      Route::page(
          "/legal/:slug",
          [](const RouteState& state) -> QWidget* { return new LegalScreen(state.param("slug")); }),
      Route::page("/complaints",
                  [c](const RouteState& state) -> QWidget* {
                    // The type comes from the query, so it is part of the location itself, unlike
                    // the request that the send page takes from extra.
                    return new ComplaintScreen(*c, state.location.query(u"type"));
                  }),
      readyRoutes(std::move(home)),
      // Over the whole signed-in frame, awaited by whoever opened it.
      Route::page(kSendLocation,
                  [](const RouteState& state) -> QWidget* {
                    // The request travels in extra and not in the path. When extra holds no such
                    // pointer, value() gives a default one, so SendScreen has to be ready for
                    // that.
                    return new SendScreen(state.extra.value<SendRequestPtr>());
                  }),
      Route::page(
          "/call",
          [c](const RouteState& state) -> QWidget* {
            // The location is asked first: a locked call named there wins over anything in extra,
            // and it is the one case that passes true to CallPage.
            if (std::optional<QString> locked = AppRoutes::lockedCallOf(state.location)) {
              return new CallPage(*c, *locked, true);
            }
            // The exact type is tested because toString() would turn a missing extra into an empty
            // string, and CallPage would get an empty value in place of none.
            if (state.extra.typeId() == QMetaType::QString) {
              return new CallPage(*c, state.extra.toString(), false);
            }
            // Neither the location nor extra names a call, so the page opens with none.
            return new CallPage(*c, std::nullopt, false);
          },
          {}, true),
  };
}

}  // namespace

Route readyRoutes(HomePages pages) {
  return Route::shell(
      [](const RouteState&, QWidget* navigator) -> QWidget* { return new ReadyShell(navigator); },
      {chatRoutes(std::move(pages))});
}

ReadyShell::ReadyShell(QWidget* navigator, QWidget* parent) : QWidget(parent) {
  setObjectName("ready-shell");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The innermost widget is made first and each wrapper takes it over. LegalNoticeHost is
  // therefore the only direct child of the layout, and it holds all the rest.
  layout->addWidget(new LegalNoticeHost(new CallLayer(new InFront(navigator))));
}

LoadingScreen::LoadingScreen(QWidget* parent) : QWidget(parent) {
  setObjectName("loading-screen");
  // Attached here and not through night(), because this screen is also built outside that wrapper:
  // by the plain "/loading" route and by the home pages' loading builder.
  NightTheme::attach(this);
  auto* mark = new Wordmark(36);
  mark->setAlignment(Qt::AlignCenter);
  auto* spinner = new QWidget;
  auto* spinnerRow = new QVBoxLayout(spinner);
  spinnerRow->setContentsMargins(0, 24, 0, 0);
  spinnerRow->addWidget(new LoadingSpinner, 0, Qt::AlignHCenter);
  auto* screen = new NightScreen({mark, spinner});
  // The stretch at index 0 takes up free height above the word mark and pushes the mark and
  // spinner down from the top.
  screen->column()->insertStretch(0, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(screen);
}

const Provider<std::shared_ptr<Router>> routerProvider("router", [](Ref ref) {
  Router::Options options;
  options.routes = appRoutes(ref.container());
  // The same location gateRedirect() gives while nothing is known, so a start without a session
  // value stays here with no redirect.
  options.initialLocation = QStringLiteral("/loading");
  // The values are read inside the callback, at each navigation. Reading them once outside would
  // freeze the gate at the state the program started with.
  options.redirect = [ref](const Location& location) {
    return gateRedirect(ref.read(sessionProvider)->value(), location.path(),
                        ref.read(signInPendingProvider)->value());
  };
  options.pageHost = makePageStackHost;
  options.log = [](const QString& text) { appLog("screen", text); };
  auto router = std::make_shared<Router>(std::move(options));

  // The gate runs again on every change of the session or the sign-in-pending flag, once per
  // turn of the event loop however many changes it brought.
  auto queued = std::make_shared<bool>(false);
  // The guard is weak because the listeners and a waiting timer hold copies of this lambda, and
  // they must neither keep the router alive nor call it once it is gone.
  auto refresh = [guard = QPointer<Router>(router.get()), queued] {
    // If one step changes both the session and the pending flag, the first call sets the flag and
    // starts the timer, the second returns here, and refresh() runs once with both new values.
    if (*queued) return;
    *queued = true;
    // A zero delay runs after the current handler has returned, so the gate does not act in the
    // middle of a change.
    QTimer::singleShot(0, [guard, queued] {
      *queued = false;
      // The flag is already down at this point, so a change caused by refresh() itself queues
      // another run and is not lost.
      if (guard) guard->refresh();
    });
  };
  ref.listen(sessionProvider.select([](const std::shared_ptr<SessionController>& session) {
    return session->value();
  }),
             [refresh](const SessionValue&) { refresh(); });
  // The flag needs its own listener: clearing it can alter the gate's answer while the session
  // value stays the same, for instance from "/unreachable" to "/signin".
  ref.listen(signInPendingProvider.select(
                 [](const std::shared_ptr<SignInPending>& pending) { return pending->value(); }),
             [refresh](bool) { refresh(); });
  return router;
});

}  // namespace mirelvoss

#include "moc_router.cpp"
