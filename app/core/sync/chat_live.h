#pragma once
// ChatLive: what the realtime socket says about the people and chats on screen and the local
// database does not keep: who is online, who is typing where, quoted messages fetched from the
// service, back-translations asked for, each chat's glossary terms, and whether the connection
// has been down long enough to tell the user. Nothing of it is stored; it is rebuilt from
// events after every start. One per engine (chatLiveProvider).
//
//   auto live = container.read(chatLiveProvider);           // null while there is no engine
//   connect(live.get(), &NotifierBase::changed, this, [=] { showTyping(live->isTyping(chatId)); });
//   live->requestQuote(messageId);                          // the answer notifies
//   if (!live->requestBack(messageId)) showOffline();       // sent again at the next open

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <QString>

#include "app/core/socket/socket.h"
#include "base/clock.h"
#include "base/notifier_base.h"
#include "base/provider.h"
#include "base/subscription.h"

namespace mirelvoss {

// A quoted message that is not stored here, as fetched from the service.
struct QuoteLoading {
  friend bool operator==(const QuoteLoading&, const QuoteLoading&) = default;
};
struct QuoteDone {
  MessageDto message;
};
struct QuoteGone {  // the service answered without a message
  friend bool operator==(const QuoteGone&, const QuoteGone&) = default;
};
using QuoteState = std::variant<QuoteLoading, QuoteDone, QuoteGone>;

// A back-translation asked for.
struct BackLoading {
  friend bool operator==(const BackLoading&, const BackLoading&) = default;
};
struct BackDone {
  std::string text;
  friend bool operator==(const BackDone&, const BackDone&) = default;
};
struct BackFailed {  // the answer was not "done" or carried no text
  friend bool operator==(const BackFailed&, const BackFailed&) = default;
};
using BackState = std::variant<BackLoading, BackDone, BackFailed>;

// changed() (NotifierBase) is emitted on every change, never after close().
class ChatLive : public NotifierBase {
  Q_OBJECT

 public:
  static constexpr std::int64_t kTypingMs = 3000;
  static constexpr std::int64_t kOfflineAfterMs = 1000;

  ChatLive(std::string accountId, std::shared_ptr<ChatSocket> socket, Clock& clock);
  ~ChatLive() override;

  // Follows the socket's events and states, starting from its state now.
  void start();
  // Nothing notifies or is emitted afterwards; the timers stop.
  void close();
  bool isClosed() const { return closed_; }

  // False for none or a user no "presence" event named.
  bool isOnline(const std::optional<std::string>& userId) const;
  bool isTyping(const std::string& chatId) const;
  // The socket has not been open for 1 s or more.
  bool offline() const { return offline_; }

  const QuoteState* quote(const std::string& messageId) const;
  // Asks the service for a quoted message unless it was asked for already (also when it is
  // gone). Does not notify; the answer does.
  void requestQuote(const std::string& messageId);

  const BackState* back(const std::string& messageId) const;
  // Starts over (loading) and asks the service; false when the socket did not take it. A
  // loading state is asked for again at the next open.
  bool requestBack(const std::string& messageId);

  // The chat's last received glossary terms, if any.
  const std::vector<GlossaryTermDto>* glossary(const std::string& chatId) const;
  // Asks for the chat's terms now and at every open from now on.
  void watchGlossary(const std::string& chatId);
  // Asks the service to add a term; the new list comes back as "glossary.terms", a refusal as
  // glossaryFailed. False when the socket did not take it.
  bool addTerm(const std::string& chatId, const std::string& source);

  // "ChatLive(<online users> online, <typing chats> typing[, offline])"
  QString toString() const;

 signals:
  // The service refused to add a glossary term.
  void glossaryFailed(const QString& chatId, const QString& source);

 private:
  struct Typing {
    TimerHandle timer;
    std::string userId;
  };

  void onEvent(const ServerEvent& event);
  void onState(const SocketState& state);
  void forgetLive();
  void stopTyping(const std::string& chatId);
  void notify();
  bool send(const ClientEvent& event);

  std::shared_ptr<ChatSocket> socket_;
  std::string accountId_;
  Clock& clock_;
  std::map<std::string, bool> presence_;
  std::map<std::string, Typing> typing_;
  std::map<std::string, BackState> backs_;
  std::map<std::string, QuoteState> quotes_;
  std::map<std::string, std::vector<GlossaryTermDto>> glossaries_;
  std::set<std::string> glossaryChats_;
  std::vector<Subscription> subscriptions_;
  TimerHandle offlineTimer_;
  bool offline_ = false;
  bool closed_ = false;
};

// The live state of the engine's user and socket; null while there is no engine. Started when
// made, closed when disposed (the engine changes or goes).
extern const Provider<std::shared_ptr<ChatLive>> chatLiveProvider;

}  // namespace mirelvoss
