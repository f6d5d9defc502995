#pragma once
// The page of one chat at "/home/chat/<id>": the header (the other person, their status, the
// muted mark, search, calls and a menu), the thread of messages, and the composer, or while
// the other person is blocked a bar that offers to unblock them (the composer stays alive
// beneath it, hidden, so its text survives). The router builds one page per chat id, so
// another chat starts with a fresh state.
//
// The page follows the chat's summary, its profile, its thread, the live state and the
// account's appearance through the container above it, derives what to show on every change
// (chat_page.h), and hands the thread and the composer what they need. Muting is a PATCH of
// the chat that the profile then reflects.
//
//   router.go(AppRoutes::chat(chatId));   // HomePages.chat builds new ChatScreen(id)

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/core/sync/sync_reads.h"
#include "app/features/chat/bubble/bubble_context.h"
#include "app/features/chat/chat_page.h"
#include "app/features/chat/draft_target.h"
#include "app/gen/api.h"
#include "base/router/router.h"
#include "base/shared_future.h"
#include "base/subscription.h"

class QVBoxLayout;

namespace mirelvoss {

class BlockedBar;
class ChatHeader;
class ChatKeys;
class ChatSearch;
class ChatSearchBar;
class Composer;
class Thread;
class ChatLive;
class ProviderContainer;
class ToastClearance;

class ChatScreen : public QWidget, public PopHold {
  Q_OBJECT

 public:
  // id: the chat's id as the location names it (decoded).
  explicit ChatScreen(QString id, QWidget* parent = nullptr);
  ~ChatScreen() override;

  const QString& chatId() const { return id_; }

  // What the last change derived.
  const ChatPage& page() const { return page_; }
  bool blocked() const { return blocked_; }
  const ChatMessages& messages() const;
  // The context every message row gets, made anew on each change.
  std::shared_ptr<const BubbleContext> bubbleContext() const { return context_; }
  // Whether the page is its stack's front page (read marking is allowed only then).
  bool inFront() const { return inFront_; }

  // The message the composer replies to or edits; the composer gets none while blocked.
  const std::optional<DraftTarget>& draftTarget() const { return draftTarget_; }
  void setDraftTarget(std::optional<DraftTarget> target);
  // The server id of a reply target's message, for files sent from the page.
  std::optional<std::string> replyTarget() const;

  // Messages whose text as written is shown in place of the translation.
  const std::set<std::string>& shownOriginals() const { return shownOriginals_; }
  void setShownOriginal(const std::string& key, bool shown);

  ChatHeader* header() const { return header_; }
  Composer* composer() const { return composer_; }
  Thread* thread() const { return thread_; }

  // Back: closes the search while one is open; else pops the page when the router can, else
  // goes to "/home".
  void back();
  // Escape: closes the search, else drops the draft target; false when neither was there.
  bool escape();
  // Any pop of the page while a search is open only closes the search.
  bool holdPop() override;
  // Asks the service to mute or unmute the chat (the opposite of the profile's state).
  QCoro::Task<void> toggleMute();

  // The in-chat search: opened by the header's button and Ctrl+F (once; an open one stays),
  // closed by its bar, Escape and back. Each new current hit is brought into view, loading
  // older history down to it when it is not stored yet.
  void openSearch();
  void closeSearch();
  ChatSearch* search() const;
  ChatSearchBar* searchBar() const;
  // Brings the stored message with the server id into view and highlights it; false when the
  // thread does not hold it (nothing is loaded for it).
  QCoro::Task<bool> showId(std::string id);

  // The container the page was placed under; null before it is shown.
  ProviderContainer* providers() const { return container_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void follow();
  void refresh();
  ChatMessages readMessages();
  void openProfile();
  void passTarget();
  void onSearch();
  QCoro::Task<void> showHit(QPointer<ChatSearch> search, SearchHit hit);
  void cancelJump();

  QString id_;
  ProviderContainer* container_ = nullptr;
  std::vector<Subscription> watches_;
  ChatPage page_;
  std::shared_ptr<ChatLive> live_;
  std::string ownId_;
  std::optional<DraftTarget> draftTarget_;
  // Which target the composer was last given: a new one is handed on only when it changed.
  int targetSerial_ = 0;
  std::optional<std::pair<int, bool>> passed_;
  std::set<std::string> shownOriginals_;
  std::shared_ptr<const BubbleContext> context_;
  bool blocked_ = false;
  bool inFront_ = true;
  bool focused_ = false;

  QPointer<ChatSearch> search_;
  QPointer<ChatSearchBar> searchBar_;
  // The search's jump serial last acted on, and the signal that stops a running history load.
  int jumpSerial_ = 0;
  std::optional<Completer<void>> jumpCancel_;
  ChatKeys* keys_;

  QVBoxLayout* column_;
  ChatHeader* header_;
  Thread* thread_;
  QVBoxLayout* bottom_;
  QPointer<BlockedBar> blockedBar_;
  ToastClearance* blockedClearance_ = nullptr;
  ToastClearance* composerClearance_;
  Composer* composer_;
};

}  // namespace mirelvoss
