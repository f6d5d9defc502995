/*
 * Turns the callbacks of the bubbles and of the message menu into work on the page and the message
 * store. The two builders return structs of lambdas that hold the page only through a QPointer, so
 * a callback that outlives the page finds null and leaves everything alone. Quick choices act at
 * once; those that wait start a coroutine through detached, with logFailure for its errors. The
 * coroutines take the page pointer and the message by value, because the caller's references may
 * be gone once they suspend.
 */
#include "app/features/chat/chat_actions.h"

#include <QClipboard>
#include <QGuiApplication>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/media/media_addresses.h"
#include "app/core/net/api.h"
#include "app/core/sync/messages_repo.h"
#include "app/features/chat/chat_screen.h"
#include "app/features/chat/fix/fix_sheet.h"
#include "app/features/chat/media/save_media.h"
#include "app/features/chat/viewer/open_media.h"
#include "app/features/chat/voice/voice_actions.h"
#include "app/features/chat/voice/voice_rules.h"
#include "app/features/common/toast.h"
#include "app/features/safety/report_sheet.h"
#include "app/platform/link_sharer.h"
#include "app/platform/media_saver.h"
#include "app/platform/platform_providers.h"
#include "base/async.h"
#include "base/router/location.h"

namespace mirelvoss {
namespace {

// U+2764 followed by U+FE0F, the selector that asks for the colour emoji form. The heart without
// the selector is a different string.
const char kRedHeart[] = "\u2764\uFE0F";

void logFailure(const QString& error) {
  appLog(logarea::kScreen, "message action failed: " + error);
}

// One null answer covers a destroyed page, a page without a container and a missing store, so
// callers need a single check before they start anything.
std::shared_ptr<MessagesRepo> storeOf(const ChatScreen* page) {
  ProviderContainer* c = page ? page->providers() : nullptr;
  return c ? c->read(messagesRepoProvider) : nullptr;
}

// Toasts the key while the page lives.
void say(const QPointer<ChatScreen>& page, const QLocale& here, const char* key,
         const TextVars& vars = {}) {
  // Checking here lets a coroutine call this straight after a wait. The locale comes as an
  // argument because it was read before the wait, while the page was certain to exist.
  if (page) toast(page, t(here, QString::fromLatin1(key), vars));
}

// Needs a living page, since the locale is read from it before the first wait; the menu's lambda
// makes sure of that through storeOf. The shared pointer in the coroutine's frame keeps the store
// alive until the answer is in.
QCoro::Task<void> react(QPointer<ChatScreen> page, std::shared_ptr<MessagesRepo> repo,
                        std::string id, QString emoji) {
  const QLocale here = page->locale();
  // The store toggles: the emoji that is already mine takes it away. Arguments are named
  // outside the co_await: g++ 12 destroys temporaries there twice.
  QCoro::Task<bool> sending = repo->react(std::move(id), emoji.toStdString());
  const bool sent = co_await sending;
  if (!sent) say(page, here, "error.offline");
}

QCoro::Task<void> remove(QPointer<ChatScreen> page, std::shared_ptr<MessagesRepo> repo,
                         ChatMessage message, bool both) {
  const QLocale here = page->locale();
  // Copied first, because the message is moved into the store call below and its key is still
  // needed after the wait.
  const std::string key = message.key;
  // A pending message is withdrawn by the store instead.
  QCoro::Task<bool> deleting = repo->deleteMessage(std::move(message), both);
  const bool done = co_await deleting;
  if (!page) co_return;
  if (!done) {
    say(page, here, "error.offline");
    co_return;
  }
  stopVoice(page->providers(), key);
  // A reply or an edit aimed at the deleted message is dropped with it. A draft target for another
  // message stays, hence the comparison of keys.
  if (page->draftTarget() && page->draftTarget()->message.key == key) {
    page->setDraftTarget(std::nullopt);
  }
  say(page, here, both ? "toast.deletedBoth" : "toast.deletedMe");
}

// The answer is awaited but not used; an exception still reaches logFailure through detached.
QCoro::Task<void> openLink(LinkSharer* links, QString address) {
  QCoro::Task<bool> opening = links->open(std::move(address));
  co_await opening;
}

// The other person's name as the report names them: the profile's, else the list's.
QString reportedName(const ChatPage& page) {
  if (page.profile && page.profile->other) {
    return QString::fromStdString(page.profile->other->displayName);
  }
  if (page.summary && page.summary->other) {
    return QString::fromStdString(page.summary->other->displayName);
  }
  return {};
}

// The name and the message id are copied into the target before the wait, so nothing here reads
// the page once the sheet is open.
QCoro::Task<void> report(QPointer<ChatScreen> page, ChatMessage message) {
  ReportTarget target =
      MessageReport{reportedName(page->page()), QString::fromStdString(message.message.id)};
  QCoro::Task<std::optional<bool>> sheet = showReportSheet(page, std::move(target));
  co_await sheet;
}

QCoro::Task<void> showSent(QPointer<ChatScreen> page, ChatMessage message) {
  SharedFuture<void> closed = showFixTranslation(page, page->chatId(), message.key);
  co_await closed;
}

}  // namespace

// Accepts a null page, which the menu's lambda relies on as it passes its pointer unchecked. If
// the page outlives the read and the read throws nothing but an ApiException, exactly one toast
// follows: the AI is off, the translation is being redone, or offline.
QCoro::Task<void> askUnclear(QPointer<ChatScreen> page, ChatMessage message) {
  if (!page || !page->providers()) co_return;
  ProviderContainer* c = page->providers();
  const QLocale here = page->locale();
  std::shared_ptr<Api> api = c->read(apiProvider);
  std::optional<ChatProfileDto> profile;
  // Read afresh: the other person may have switched the AI off since the page read it. A
  // failed read lets the request go; the service refuses it then if it must.
  QCoro::Task<ChatProfileDto> reading =
      api->get<ChatProfileDto>(QStringLiteral("/api/chats/") + encodePathComponent(page->chatId()),
                               readRecord<ChatProfileDto>);
  // Only an ApiException is swallowed, leaving the profile empty. Any other exception ends the
  // coroutine here, before the store is asked.
  try {
    profile = co_await reading;
  } catch (const ApiException&) {
  }
  if (!page) co_return;
  // Stops only on a profile that was read and says false. After a failed read there is no profile,
  // so the request goes on.
  if (profile && profile->aiConsent.theirs == false) {
    const QString name =
        profile->other ? QString::fromStdString(profile->other->displayName) : QString();
    say(page, here, "legal.aiOff.unclear", {{"name", name}});
    co_return;
  }
  // The store answers at once, without a wait, so the page needs no second check. A missing store
  // and a refusal both end in the offline toast.
  std::shared_ptr<MessagesRepo> repo = storeOf(page);
  const bool sent = repo && repo->unclear(message.message.id);
  say(page, here, sent ? "toast.retranslating" : "error.offline");
}

// Fills the input in steps, so that a page without a container still yields the message, the
// original-shown flag and the blocked flag; what depends on the container then keeps its default.
MenuInput chatMenuInput(const ChatScreen& page, const ChatMessage& message) {
  MenuInput input;
  input.message = message;
  ProviderContainer* c = page.providers();
  std::shared_ptr<MessagesRepo> repo = c ? c->read(messagesRepoProvider) : nullptr;
  if (repo) input.myId = repo->sync()->accountId();
  input.originalShown = page.shownOriginals().count(message.key) > 0;
  input.blocked = page.blocked();
  if (!c) return input;
  const MessageDto& m = message.message;
  // Saving is considered only for a message with media. Without an address store, canSave is asked
  // with an empty address.
  if (m.media) {
    std::shared_ptr<MediaAddresses> addresses = c->read(mediaAddressesProvider);
    input.canSave =
        canSave(m, addresses ? addresses->of(m.media->id) : std::optional<MediaAddress>());
  }
  if (MediaSaver* saver = c->read(mediaSaverProvider)) {
    input.saveLabel = t(page.locale(), saver->labelKey());
  }
  // The message counts as mine only if my id is known. Without the test for empty, a missing store
  // would make a message with an empty sender id look like my own.
  const VoiceMenu voices = voiceMenuOf(c, message, !input.myId.empty() && m.senderId == input.myId);
  input.otherVoice = voices.other;
  input.theirsVoice = voices.theirsReady;
  return input;
}

// Each lambda looks up the page and the store when it runs, not when the menu is built, because
// the choice may come much later.
MenuActions chatMenuActions(ChatScreen* page) {
  MenuActions actions;
  QPointer<ChatScreen> self(page);
  actions.react = [self](const ChatMessage& m, const QString& emoji) {
    std::shared_ptr<MessagesRepo> repo = storeOf(self);
    if (!repo) return;
    detached(react(self, repo, m.message.id, emoji), logFailure);
  };
  // Reply and edit share the page's one draft target and differ only in the flag, so choosing one
  // replaces whatever was being answered or edited before.
  actions.reply = [self](const ChatMessage& m) {
    if (self) self->setDraftTarget(DraftTarget{.edit = false, .message = m});
  };
  actions.edit = [self](const ChatMessage& m) {
    if (self) self->setDraftTarget(DraftTarget{.edit = true, .message = m});
  };
  actions.copy = [self](const ChatMessage& m) {
    if (!self) return;
    QGuiApplication::clipboard()->setText(QString::fromStdString(m.message.body));
    say(self, self->locale(), "toast.copied");
  };
  // The new state is the opposite of the current one: a key not in the set has count 0, which
  // passes true and shows the original; a key in the set passes false.
  actions.toggleOriginal = [self](const ChatMessage& m) {
    if (self) self->setShownOriginal(m.key, self->shownOriginals().count(m.key) == 0);
  };
  actions.showSent = [self](const ChatMessage& m) {
    if (self) detached(showSent(self, m), logFailure);
  };
  actions.unclear = [self](const ChatMessage& m) { detached(askUnclear(self, m), logFailure); };
  actions.save = [self](const ChatMessage& m) {
    if (self && self->providers()) detached(saveMedia(self, *self->providers(), m), logFailure);
  };
  actions.play = [self](const ChatMessage& m, VoiceSource source) {
    if (self) playSource(self->providers(), m, source);
  };
  actions.report = [self](const ChatMessage& m) {
    if (self) detached(report(self, m), logFailure);
  };
  actions.remove = [self](const ChatMessage& m, bool both) {
    std::shared_ptr<MessagesRepo> repo = storeOf(self);
    if (!repo) return;
    detached(remove(self, repo, m, both), logFailure);
  };
  return actions;
}

// The input is a snapshot of the moment of opening and is not updated while the menu is open; the
// actions look at the page again when one is chosen.
void openChatMenu(ChatScreen* page, const ChatMessage& message, std::optional<QPoint> at) {
  if (!page || !storeOf(page)) return;
  openMessageMenu(page, at, chatMenuInput(*page, message), chatMenuActions(page));
}

BubbleActions chatBubbleActions(ChatScreen* page) {
  BubbleActions actions;
  QPointer<ChatScreen> self(page);
  actions.openMenu = [self](const ChatMessage& m, std::optional<QPoint> at) {
    if (self) openChatMenu(self, m, at);
  };
  actions.reply = [self](const ChatMessage& m) {
    // This reply skips the menu, so it must refuse pending messages and blocked chats itself. The
    // menu's own reply has no such test; there both facts travel in the MenuInput.
    if (!self || m.pending || self->blocked()) return;
    self->setDraftTarget(DraftTarget{.edit = false, .message = m});
  };
  actions.showId = [self](const std::string& id) {
    if (self) detached(self->showId(id), logFailure);
  };
  // Goes to the store directly instead of through the react coroutine above, so a failed heart
  // shows no offline toast. As the store toggles, a second heart takes the first one away.
  actions.heart = [self](const ChatMessage& m) {
    std::shared_ptr<MessagesRepo> repo = storeOf(self);
    if (!repo) return;
    // The answer is not used.
    detached(repo->react(m.message.id, kRedHeart), logFailure);
  };
  actions.openLink = [self](const QString& address) {
    ProviderContainer* c = self ? self->providers() : nullptr;
    LinkSharer* links = c ? c->read(linkSharerProvider) : nullptr;
    if (links) detached(openLink(links, address), logFailure);
  };
  // Unlike the other callbacks this one answers the bubble: false when the page or store is gone
  // or the store declines. No toast is shown from here.
  actions.retryTranslation = [self](const ChatMessage& m) {
    std::shared_ptr<MessagesRepo> repo = storeOf(self);
    return repo && repo->retryTranslation(m.message.id);
  };
  actions.openMedia = [self](const ChatMessage& m) {
    if (self && self->providers()) openMessageMedia(self, *self->providers(), self->chatId(), m);
  };
  return actions;
}

}  // namespace mirelvoss
