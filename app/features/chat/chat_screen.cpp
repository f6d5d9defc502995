/*
 * Builds the widgets of a chat page and keeps them in step with the stores. Changes reported to
 * the listeners set up in follow lead to refresh, which reads the sources again, derives the page
 * state, makes a new bubble context and hands the results to the header, the thread and the
 * composer. The draft target goes through passTarget, which skips a hand-over when nothing
 * changed. Before the page is placed under a container, refresh runs with empty sources. Muting
 * changes only the service; the new state comes back through the invalidated profile.
 */
#include "app/features/chat/chat_screen.h"

#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/net/api.h"
#include "app/core/sync/chat_live.h"
#include "app/core/sync/messages_repo.h"
#include "app/core/theme/platform_look.h"
#include "app/core/theme/session_look.h"
#include "app/features/chat/blocked_bar.h"
#include "app/features/chat/chat_actions.h"
#include "app/features/chat/chat_header.h"
#include "app/features/chat/chat_keys.h"
#include "app/features/chat/composer/composer.h"
#include "app/features/chat/file_intake.h"
#include "app/features/chat/search/chat_search.h"
#include "app/features/chat/search/chat_search_bar.h"
#include "app/features/chat/thread/thread.h"
#include "app/features/chat/voice/voice_actions.h"
#include "app/features/chats/chats_state.h"
#include "app/features/common/in_view.h"
#include "app/features/common/look.h"
#include "app/features/common/toast.h"
#include "app/features/common/ui.h"
#include "app/features/shell/routes.h"
#include "app/features/shell/shell.h"
#include "base/async.h"
#include "base/provider_scope.h"
#include "base/router/router.h"

namespace mirelvoss {

ChatScreen::ChatScreen(QString id, QWidget* parent) : QWidget(parent), id_(std::move(id)) {
  setObjectName("chat-screen");
  setAutoFillBackground(true);
  setFocusPolicy(Qt::StrongFocus);
  ScreenLook::attach(this, ScreenTheme::chat);

  auto* column = column_ = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  header_ = new ChatHeader(id_);
  connect(header_, &ChatHeader::backPressed, this, &ChatScreen::back);
  connect(header_, &ChatHeader::profilePressed, this, &ChatScreen::openProfile);
  connect(header_, &ChatHeader::searchPressed, this, &ChatScreen::openSearch);
  connect(header_, &ChatHeader::muteToggled, this, [this] {
    detached(toggleMute(),
             [](const QString& error) { appLog(logarea::kScreen, "mute failed: " + error); });
  });
  column->addWidget(header_);

  thread_ = new Thread(id_);
  column->addWidget(thread_, 1);

  bottom_ = new QVBoxLayout;
  bottom_->setContentsMargins(0, 0, 0, 0);
  bottom_->setSpacing(0);
  column->addLayout(bottom_);
  // The composer drops its target by asking the page, which answers through setDraftTarget, so
  // both sides end up without one.
  composer_ = new Composer(id_, QString(), std::nullopt, [this] { setDraftTarget(std::nullopt); });
  composerClearance_ = new ToastClearance(composer_);
  bottom_->addWidget(composerClearance_);

  // Files from drops and Ctrl+V, the attach button, pictures put into the composer.
  auto* intake = new FileIntake(this, id_, composer_,
                                {.blocked = [this] { return blocked_; },
                                 .replyTo = [this] { return replyTarget(); },
                                 .fileSent =
                                     [this] {
                                       // A file sent as a reply uses the reply up; an edit stays.
                                       if (isVisible() && draftTarget_ && !draftTarget_->edit)
                                         setDraftTarget({});
                                     }});
  keys_ = new ChatKeys(this, {.openSearch = [this] { openSearch(); },
                              .paste = [intake] { return intake->paste(); },
                              .escape = [this] { return escape(); }});

  ChatsShell::followWide(this, [this](bool wide) { header_->setWide(wide); });
  InFront::follow(this, [this](bool inFront) {
    // A repeated report of the same state would rebuild the context and the thread's input for
    // nothing.
    if (inFront == inFront_) return;
    inFront_ = inFront;
    refresh();
  });
  // There is no container yet; this pass gives the children their first, empty state and a context
  // before the page is shown.
  refresh();
}

ChatScreen::~ChatScreen() {
  // A history load for a search hit stops with the page.
  if (jumpCancel_) jumpCancel_->complete();
  if (search_) search_->close();
}

const ChatMessages& ChatScreen::messages() const {
  return thread_->input().messages;
}

void ChatScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The container is found by walking up from the page, so the lookup waits for a show, and is
  // tried again on later shows while none was found.
  if (!container_) follow();
  // Only the first show takes the focus; coming back to the page leaves it where it was.
  if (!focused_) {
    focused_ = true;
    // Typing goes to the composer from the start; a blocked chat has none to show.
    if (blocked_) {
      setFocus();
    } else {
      composer_->focusField();
    }
  }
}

void ChatScreen::follow() {
  container_ = ProviderScope::of(this);
  ProviderContainer* c = container_;
  if (!c) return;
  // Takes a value of any type and ignores it, because refresh reads all sources itself.
  const auto changed = [this](const auto&) { refresh(); };
  watches_.push_back(c->listen(chatSummaryProvider(id_), changed));
  watches_.push_back(c->listen(chatProfileProvider(id_), changed));
  watches_.push_back(c->listen(threadProvider(id_), changed));
  // A voice message that leaves the thread (deleted here or by the other person) stops.
  using Thread = AsyncValue<ChatMessages>;
  watches_.push_back(
      c->listen(threadProvider(id_), [c](const std::optional<Thread>& before, const Thread& after) {
        // Both sides go in as pointers that may be null: there may be no earlier state, and a
        // state may carry no messages.
        stopVoiceThatLeft(c, before ? before->value() : nullptr, after.value());
      }));
  watches_.push_back(c->listen(chatLiveProvider, changed));
  watches_.push_back(c->listen(messagesRepoProvider, changed));
  watches_.push_back(c->listen(sessionLookProvider, changed));
  watches_.push_back(platformLook().listen(changed));
  refresh();
}

// Besides returning the messages, this sets ownId_ and live_, so refresh has to call it before it
// fills the context. Both are cleared first: without a container or a repository they must not
// keep earlier values.
ChatMessages ChatScreen::readMessages() {
  ownId_.clear();
  live_ = nullptr;
  if (!container_) return {};
  ChatMessages messages;
  AsyncValue<ChatMessages> thread = container_->read(threadProvider(id_));
  std::shared_ptr<MessagesRepo> repo = container_->read(messagesRepoProvider);
  if (thread.hasValue()) {
    messages = std::move(thread).takeValue();
  } else if (repo) {
    // The store's read-ahead copy, until the watch answers.
    if (auto last = repo->lastThread(id_.toStdString())) messages = std::move(*last);
  }
  if (repo) ownId_ = repo->sync()->accountId();
  live_ = container_->read(chatLiveProvider);
  return messages;
}

void ChatScreen::refresh() {
  ChatPageSources sources;
  sources.platformReducesMotion = platformLook().value().reduceMotion;
  if (container_) {
    sources.summary = container_->read(chatSummaryProvider(id_));
    const AsyncValue<std::optional<ChatProfileDto>> profile =
        container_->read(chatProfileProvider(id_));
    // Two levels: the pointer is null while there is no result, and the result itself may hold no
    // profile.
    if (profile.value()) sources.profile = *profile.value();
    const SessionLook look = container_->read(sessionLookProvider);
    // A look that is not ready leaves the appearance unset, and ChatPage's defaults for emoji and
    // haptics apply.
    if (look.ready) sources.appearance = look.appearance;
  }
  page_ = deriveChatPage(std::move(sources));
  blocked_ = page_.blocked;
  // The one copy of the thread the page holds is the thread's own.
  ChatMessages messages = readMessages();

  auto context = std::make_shared<BubbleContext>();
  context->myId = ownId_;
  context->actions = chatBubbleActions(this);
  context->name = page_.shownName;
  context->realName = page_.plainName;
  context->shownOriginals = shownOriginals_;
  // Has to run before messages is moved into the thread below.
  context->byId = messagesById(messages);
  context->live = live_;
  context->translating = page_.translating.value_or(false);
  context->bigEmoji = page_.bigEmoji;
  context->haptics = page_.haptics;
  context->motion = page_.motion;
  if (container_) context->clock = container_->read(storeClockProvider);
  // A fresh object on each refresh, not a change in place: a row that still holds the previous
  // context keeps a consistent one.
  context_ = std::move(context);

  header_->showPage(page_, live_);
  // The messages are moved in, and messages() reads them back from the thread. A summary with
  // lastSeq 12 counts as history even when nothing is stored yet; lastSeq 0 does not.
  thread_->set({.messages = std::move(messages),
                .context = context_,
                .active = inFront_,
                .hasHistory = page_.summary && page_.summary->lastSeq > 0,
                .translationOn = page_.translationOn});

  if (blocked_) {
    // deriveChatPage sets blocked only together with otherId, which makes this dereference valid.
    const QString other = QString::fromStdString(*page_.otherId);
    if (blockedBar_) {
      blockedBar_->setPerson(page_.shownName, other);
    } else {
      blockedBar_ = new BlockedBar(page_.shownName, other);
      blockedClearance_ = new ToastClearance(blockedBar_);
      bottom_->insertWidget(0, blockedClearance_);
    }
  } else if (blockedBar_) {
    // Only the wrapper is deleted by hand. blockedBar_ is a QPointer and turns null once the bar
    // is destroyed, which lets a later block build a new one.
    delete blockedClearance_;
    blockedClearance_ = nullptr;
  }
  // Hidden, not removed: what is typed survives a block.
  composerClearance_->setVisible(!blocked_);
  composer_->setOtherName(page_.shownName);
  // Runs after blocked_ is updated, since a block withdraws the target from the composer and an
  // unblock gives it back.
  passTarget();
}

void ChatScreen::setDraftTarget(std::optional<DraftTarget> target) {
  draftTarget_ = std::move(target);
  // Counts up even for an equal target, so choosing the same message again still reaches the
  // composer.
  ++targetSerial_;
  passTarget();
}

// Hands the target on only when the pair of serial and blocked state differs from the last one.
// With {3, false} passed, another refresh does nothing; a block makes it {3, true} and passes
// none; an unblock returns to {3, false} and passes the target again. Without this check each
// refresh would reset the text of a running edit and pull the focus into the field, because
// Composer::setDraftTarget does both.
void ChatScreen::passTarget() {
  const std::pair<int, bool> now{targetSerial_, blocked_};
  if (passed_ == now) return;
  passed_ = now;
  composer_->setDraftTarget(blocked_ ? std::nullopt : draftTarget_);
}

std::optional<std::string> ChatScreen::replyTarget() const {
  // A message still on its way has no server id to answer yet.
  if (!draftTarget_ || draftTarget_->edit || draftTarget_->message.pending) return std::nullopt;
  return draftTarget_->message.message.id;
}

void ChatScreen::setShownOriginal(const std::string& key, bool shown) {
  // insert reports whether the key was new and erase how many it removed, so setting the state a
  // message already has costs no refresh.
  const bool changed = shown ? shownOriginals_.insert(key).second : shownOriginals_.erase(key) > 0;
  if (changed) refresh();
}

void ChatScreen::back() {
  // An open search uses up the press. It takes another one to leave the page, and by then holdPop
  // no longer holds the pop.
  if (search_) {
    closeSearch();
    return;
  }
  Router* router = Router::of(this);
  if (!router) return;
  if (router->canPop()) {
    router->pop();
  } else {
    // Nothing lies beneath the page, for instance when its location was opened directly.
    router->go(QStringLiteral("/home"));
  }
}

bool ChatScreen::holdPop() {
  if (!search_) return false;
  closeSearch();
  return true;
}

// One press undoes one thing, the search before the draft target. With both present it takes two
// presses, and a third returns false, so the key goes on to the focused widget.
bool ChatScreen::escape() {
  if (search_) {
    closeSearch();
    return true;
  }
  if (!draftTarget_) return false;
  setDraftTarget(std::nullopt);
  return true;
}

void ChatScreen::openProfile() {
  if (Router* router = Router::of(this)) router->go(AppRoutes::chatProfile(id_));
}

// Sends the wanted state and changes nothing on the page until the service has agreed. The page
// may be destroyed during the request, so the locale is copied beforehand and self is tested
// before each toast. An ApiException becomes a toast; other errors leave the task and are logged
// by the caller in the constructor.
QCoro::Task<void> ChatScreen::toggleMute() {
  ProviderContainer* c = container_;
  // Without a profile the current state is unknown, and so is its opposite.
  if (!c || !page_.profile) co_return;
  const bool muted = !page_.profile->muted;
  QPointer<ChatScreen> self(this);
  const QLocale here = locale();
  std::shared_ptr<Api> api = c->read(apiProvider);
  Json body = Json::object();
  body["muted"] = muted;
  try {
    co_await api->send<Json>(QStringLiteral("PATCH"),
                             QStringLiteral("/api/chats/") + encodePathComponent(id_),
                             std::move(body), readAny);
  } catch (const ApiException&) {
    if (self) toast(self, t(here, failureKey(std::current_exception())));
    co_return;
  }
  // The header and the menu follow the service's answer, read again.
  c->invalidate(chatProfileReadProvider);
  if (self) toast(self, t(here, muted ? "toast.muted" : "toast.unmuted"));
}

}  // namespace mirelvoss

#include "moc_chat_screen.cpp"
