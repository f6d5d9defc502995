/*
 * Shows the current call as a page and decides when that page goes away. Changes of the store, the
 * live chat state and the chat summary, as well as the end of the wait, all lead to build, which
 * works out the view, name and presence afresh and hands them to the incoming or the call screen.
 * Pages are counted per service container in a shared map, and a push is marked there before it
 * happens, so that a second page is not opened meanwhile. Closing is put off to the next turn and
 * checks the router again before it touches it.
 */
#include "app/features/call/call_page.h"

#include <map>

#include <QKeyEvent>
#include <QStackedLayout>
#include <QTimer>

#include "app/core/call/call_providers.h"
#include "app/core/sync/chat_live.h"
#include "app/core/theme/page_stack.h"
#include "app/features/call/call_devices.h"
#include "app/features/call/call_frames.h"
#include "app/features/call/call_screen.h"
#include "app/features/call/incoming_screen.h"
#include "app/features/chats/chats_state.h"
#include "app/features/common/in_view.h"
#include "app/features/common/look.h"
#include "app/features/shell/routes.h"
#include "base/provider_scope.h"
#include "base/router/router.h"

namespace mirelvoss {
namespace {

// Shared by the call pages of one application (one service container), so that nothing
// pushes a second one.
struct CallPagesNow {
  // Pages alive now, raised by the constructor and lowered by the destructor; opening covers the
  // gap between a push and its page, while count is still 0.
  int count = 0;
  bool opening = false;
};

std::map<const ProviderContainer*, CallPagesNow>& callPagesNow() {
  static std::map<const ProviderContainer*, CallPagesNow> byContainer;
  return byContainer;
}

// Drops an entry that says nothing any more, so the map does not keep the address of a container
// that may be gone.
void forgetIfIdle(const ProviderContainer* container) {
  auto found = callPagesNow().find(container);
  if (found != callPagesNow().end() && found->second.count == 0 && !found->second.opening) {
    callPagesNow().erase(found);
  }
}

CallView currentCall(const std::shared_ptr<CallStore>& store) {
  return store ? store->value() : CallView{};
}

// The other person as the chat list names them: their nickname, else their display name.
QString shownName(const std::optional<ChatSummary>& summary) {
  if (!summary || !summary->other) return {};
  const ChatSummaryOther& other = *summary->other;
  // A nickname record can exist without a value; the display name is used then too.
  if (other.nickname && other.nickname->value) {
    return QString::fromStdString(*other.nickname->value);
  }
  return QString::fromStdString(other.displayName);
}

}  // namespace

CallPage::CallPage(ProviderContainer& container, std::optional<QString> callId, bool lockScreen,
                   QWidget* parent)
    : QWidget(parent), container_(container), callId_(std::move(callId)), lockScreen_(lockScreen) {
  setObjectName("call-page");
  setAutoFillBackground(true);
  NightTheme::attach(this);
  // From here on count speaks for the page, so the opening mark can go in the same step.
  CallPagesNow& now = callPagesNow()[&container_];
  ++now.count;
  now.opening = false;
  // showCall casts layout() to this type without a check, so the page must keep a stacked layout.
  new QStackedLayout(this);

  // Takes the keys, so that back (Escape) reaches it.
  setFocusPolicy(Qt::StrongFocus);

  // A page opened for a call that may reach the store later waits for it.
  if (callId_) {
    // When the time is up, build finds the wait over and, if still no call has come, closes the
    // page.
    wait_ = container_.read(callClockProvider)->singleShot(kWaitMs, [this] { build(); });
  }
  storeWatch_ = container_.listen(
      callStoreProvider.select([](const std::shared_ptr<CallStore>& s) { return currentCall(s); }),
      [this](const CallView&) { build(); });
  liveWatch_ =
      container_.listen(chatLiveProvider, [this](const std::shared_ptr<ChatLive>&) { build(); });
  // Must come after wait_ is set: with an idle store and no running wait, the first build would
  // close the page at once.
  build();
}

CallPage::~CallPage() {
  --callPagesNow()[&container_].count;
  forgetIfIdle(&container_);
  wait_.cancel();
}

void CallPage::open(const QWidget* context) {
  if (Router* router = Router::of(context)) openWith(*router, std::nullopt);
}

void CallPage::openWith(Router& router, std::optional<QString> callId) {
  const ProviderContainer* container = ProviderScope::of(router.widget());
  if (count(container) > 0 || opening(container)) return;
  // Marked before the push, so that a view change during the push already sees a page on its way.
  callPagesNow()[container].opening = true;
  // Until the next turn at the latest: a push the gate refused opens nothing.
  QTimer::singleShot(0, [container] {
    // Looked up again, because the entry may have been erased if the page came and went within the
    // turn. The container pointer serves only as a key and is not dereferenced.
    auto found = callPagesNow().find(container);
    if (found == callPagesNow().end()) return;
    found->second.opening = false;
    forgetIfIdle(container);
  });
  router.push(QStringLiteral("/call"), callId ? QVariant(*callId) : QVariant());
}

int CallPage::count(const ProviderContainer* container) {
  auto found = callPagesNow().find(container);
  return found == callPagesNow().end() ? 0 : found->second.count;
}

bool CallPage::opening(const ProviderContainer* container) {
  auto found = callPagesNow().find(container);
  return found != callPagesNow().end() && found->second.opening;
}

bool CallPage::waiting() const {
  // seen_ ends the wait for good: once any call has been shown, an idle store closes the page even
  // if the time is not up.
  return currentCall(store()).phase == CallPhase::idle && !seen_ && wait_.isActive();
}

std::shared_ptr<CallStore> CallPage::store() const {
  return container_.read(callStoreProvider);
}

// Safe to repeat: subscriptions are renewed only when what they follow changes, and screens are
// created once. An ended call still counts as live here, so its last view stays up until the store
// turns idle or the call is minimized.
void CallPage::build() {
  const CallView view = currentCall(store());
  const bool idle = view.phase == CallPhase::idle;
  if (!idle) seen_ = true;
  if (!idle && !view.minimized) {
    lastLive_ = view;
  } else if (!waiting()) {
    // Only schedules the closing; the rest of this function still draws the last live view, so the
    // page does not go blank before it leaves.
    closePage();
  }
  // Stays empty while a page opened for a call id has not met its call; the call screen then shows
  // its waiting state.
  const std::optional<CallView> shown = idle || view.minimized ? lastLive_ : view;
  // Comes before the summary is read below, which uses chatId_.
  followChat(shown ? shown->chatId : std::nullopt);

  std::optional<ChatSummary> summary;
  if (chatId_) summary = container_.read(chatSummaryProvider(QString::fromStdString(*chatId_)));
  const std::shared_ptr<ChatLive> live = container_.read(chatLiveProvider);
  // Two things can change: which object the provider gives, watched by liveWatch_, and the state
  // inside it, watched by liveChanges_. Only a new object needs a new connection.
  if (live != live_) {
    live_ = live;
    liveChanges_ = live_ ? Subscription::connect(live_.get(), &NotifierBase::changed, this,
                                                 [this] { build(); })
                         : Subscription();
  }
  std::optional<std::string> otherId;
  if (summary && summary->other) otherId = summary->other->id;
  const bool online = live_ && live_->isOnline(otherId);
  showCall(shown, shownName(summary), online);
}

// Runs on every build, so the same chat returns early and keeps its subscription; a different one
// replaces it.
void CallPage::followChat(const std::optional<std::string>& chatId) {
  if (chatId == chatId_) return;
  chatId_ = chatId;
  summaryWatch_ = chatId_
                      ? container_.listen(chatSummaryProvider(QString::fromStdString(*chatId_)),
                                          [this](const std::optional<ChatSummary>&) { build(); })
                      : Subscription();
}

// Both screens are made when first needed and then kept, so an answered call goes from one to the
// other within the same page.
void CallPage::showCall(const std::optional<CallView>& shown, const QString& name, bool online) {
  auto* stack = static_cast<QStackedLayout*>(layout());
  if (shown && shown->phase == CallPhase::incoming) {
    if (!incoming_) {
      incoming_ = new IncomingScreen(store(), this);
      stack->addWidget(incoming_);
    }
    incoming_->setInputs(*shown, name, std::nullopt, false);
    stack->setCurrentWidget(incoming_);
    return;
  }
  if (!callScreen_) {
    CallScreenParts parts;
    parts.store = store();
    parts.clock = container_.read(callClockProvider);
    parts.me = container_.read(callMeProvider);
    parts.desktop = true;
    parts.lifecycle = container_.read(appLifecycleProvider);
    parts.devices =
        std::make_shared<HardwareCallDevices>(container_.read(callDeviceChoiceProvider));
    parts.frames = container_.read(callVideoFramesProvider);
    // The router is looked up when a location is opened, not when the screen is built.
    parts.open = [this](const QString& location) {
      if (Router* router = Router::of(this)) router->push(location);
    };
    callScreen_ = new CallScreen(std::move(parts), this);
    stack->addWidget(callScreen_);
  }
  // Copied into the callback, since shown belongs to the caller and is gone by the time the button
  // is pressed.
  const std::optional<std::string> chatId = shown ? shown->chatId : std::nullopt;
  callScreen_->setInputs(
      {.view = shown, .name = name, .lockScreen = false, .online = online, .chat = [this, chatId] {
         openChat(chatId);
       }});
  stack->setCurrentWidget(callScreen_);
}

// Takes the id by value: minimizing can lead to a build that replaces the callback holding the
// original.
void CallPage::openChat(std::optional<std::string> chatId) {
  // Minimizing closes this page; the chat opens beneath it.
  store()->minimize();
  if (!chatId) return;
  if (Router* router = Router::of(this)) {
    router->go(AppRoutes::chat(QString::fromStdString(*chatId)));
  }
}

void CallPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Leaves the focus alone if a child has already taken it.
  if (!focusWidget()) setFocus();
}

void CallPage::keyPressEvent(QKeyEvent* event) {
  // Back minimizes a running call instead of leaving it.
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
    back();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Minimizing does not close the page directly; the store change reaches build, which does. Without
// a running call nothing would change in the store, so the page closes itself.
void CallPage::back() {
  const CallView view = currentCall(store());
  if (view.phase != CallPhase::idle && !view.minimized) {
    store()->minimize();
  } else {
    closePage();
  }
}

void CallPage::closePage() {
  // Not reset anywhere, so repeated builds of an idle call schedule one closing only.
  if (closing_) return;
  closing_ = true;
  QTimer::singleShot(0, this, [this] {
    Router* router = Router::of(this);
    if (!router) return;
    PageStack* stack = PageStack::stackOf(this);
    // Gone from its stack already (the user went elsewhere): nothing to close.
    if (stack && !stack->pages().contains(this)) return;
    const auto pagesAbove = [this, stack] {
      // With four pages and this one at index 1, 4 - 1 - 1 gives two pages above it.
      return stack ? stack->pages().size() - 1 - stack->pages().indexOf(this) : 0;
    };
    // What was opened over the page goes with it.
    const QString path = QStringLiteral("/call");
    // Stops as soon as the location is the call's, the page is on top or the router has nothing
    // left to pop.
    while (router->location().path() != path && pagesAbove() > 0 && router->canPop()) {
      router->pop();
    }
    // The router has already moved on (to the chat the call screen opened, say).
    if (router->location().path() != path) return;
    // With no page beneath, as when the application was started into the call, the user lands on
    // the home page.
    if (router->canPop()) {
      router->pop();
    } else {
      router->go(QStringLiteral("/home"));
    }
  });
}

// The store is changed before the page is opened, because a page that finds the call still
// minimized would close itself. An id that is not the current call's leaves the store untouched.
void openCallWith(CallStore& store, Router& router, bool accept, const std::string& callId,
                  bool cameraOff) {
  if (accept) {
    store.accept(callId, cameraOff);
  } else if (store.value().callId == callId) {
    store.restore();
  }
  CallPage::openWith(
      router, accept ? std::optional<QString>(QString::fromStdString(callId)) : std::nullopt);
}

}  // namespace mirelvoss

#include "moc_call_page.cpp"
