#pragma once
// What the realtime events of a chat do: sending with acknowledgement (once per client id),
// edits, reactions, deletions, delivery and read receipts, typing, sync by revision, older
// history, quotes, back-translations and the glossary.
//
// Every change of a message takes the chat's next revision, so "sync" can answer with what
// changed after a client's cursor. Each operation runs for one actor (an account, and the
// connection the event came from) and answers nothing about a chat the actor is not in.

#include <cstdint>
#include <optional>
#include <string>

#include "app/gen/protocol.h"
#include "localservice/message_view.h"

namespace mirelvoss {
class Clock;
}

namespace mirelvoss::localservice {

class Accounts;
class Chats;
class Db;

// Who an event came from: the account and its connection (none for the scripted peer).
struct Actor {
  std::string accountId;
  const void* connection = nullptr;
};

// Where events go.
class Outlet {
 public:
  virtual ~Outlet() = default;
  // To every connection of the account but `except`.
  virtual void toAccount(const std::string& accountId, const Json& event,
                         const void* except = nullptr) = 0;
  // To the one connection an event answers; nothing when there is none.
  virtual void toConnection(const void* connection, const Json& event) = 0;
};

class Messages {
 public:
  static constexpr int kMaxBody = 4096;     // UTF-16 code units
  static constexpr int kSyncPage = 500;     // changes per "sync" answer
  static constexpr int kHistoryPage = 50;   // messages per "history" answer
  static constexpr int kHistoryMost = 500;  // the most one "history" answer carries

  Messages(Db& db, Accounts& accounts, Chats& chats, Clock& clock, Outlet& outlet);

  void send(const Actor& actor, const ClientMessageSend& event);
  void edit(const Actor& actor, const ClientMessageEdit& event);
  void react(const Actor& actor, const ClientMessageReact& event);
  void remove(const Actor& actor, const ClientMessageDelete& event);
  void delivered(const Actor& actor, const ClientMessageDelivered& event);
  void read(const Actor& actor, const ClientChatRead& event);
  void typing(const Actor& actor, const ClientTyping& event);
  // "message.unclear" (marks it), "message.retranslate" and "message.retry": each makes
  // the translation again, which the stand-in does the same way, and so ends a hold. An
  // unclear mark is refused while the other person's consent to AI is off.
  void retranslate(const Actor& actor, const std::string& id, bool unclear);
  // Holds the message's translation "pending", or makes it "failed", until it is asked for
  // again; both people get the message anew. False for another state or no such message.
  bool holdTranslation(const std::string& id, const std::string& state);

  void sync(const Actor& actor, const ClientSync& event);
  void history(const Actor& actor, const ClientHistory& event);
  void fetch(const Actor& actor, const ClientMessageFetch& event);
  void back(const Actor& actor, const ClientMessageBack& event);
  void glossaryList(const Actor& actor, const ClientGlossaryList& event);
  void glossaryAdd(const Actor& actor, const ClientGlossaryAdd& event);

  // Where attachments come from; without it messages carry none and media is refused.
  void setMedia(const MediaViews* media) { media_ = media; }
  // The media changed (ready, or failed): the messages that carry it are sent again.
  void mediaChanged(const std::string& mediaId);

  // A text message of the sender, stored and delivered as if sent (the scripted peer's); with
  // a media id, that upload of the sender's as its attachment, and with a timer a view-once
  // item.
  std::optional<std::string> post(const std::string& senderId, const std::string& chatId,
                                  const std::string& body,
                                  const std::optional<std::string>& mediaId = std::nullopt,
                                  const std::optional<Json>& timer = std::nullopt);
  // A ready-made sticker of the sender's (localservice/stickers.h), as if sent.
  std::optional<std::string> postSticker(const std::string& senderId, const std::string& chatId,
                                         const std::string& stickerId);
  // The line a call leaves in its chat, from the caller, as if sent.
  std::optional<std::string> postCall(const std::string& callerId, const std::string& chatId,
                                      const CallLineDto& line);
  // The message changed beside its row (its view-once item): both people get it again.
  void touch(const std::string& messageId);
  // The message as the account reads it; null when it is not theirs to read.
  Json viewOf(const std::string& messageId, const std::string& accountId);

 private:
  // An event object with its "type" first.
  static Json event(std::string_view type);
  // Logs an event that is dropped without an answer.
  static void skip(std::string_view type, const char* why);
  // Why a body cannot be sent, or nothing.
  static std::optional<std::string> bodyProblem(const std::string& body);
  // The message when the actor may see it: a member of its chat, not deleted, not hidden.
  std::optional<MessageRow> visible(const std::string& id, const std::string& accountId);
  MessageRow store(const std::string& senderId, const std::string& chatId,
                   const std::optional<std::string>& clientId, const std::string& body,
                   const std::optional<std::string>& replyTo, const std::string& kind = "text",
                   const std::optional<std::string>& mediaId = std::nullopt,
                   const std::optional<Json>& timer = std::nullopt);
  // Sends the message to both members, each in their own view, wrapped as `type`.
  void toMembers(const MessageRow& row, std::string_view type, const Actor* origin = nullptr);
  Json view(const MessageRow& row, const std::string& accountId);
  // "glossary.terms" with the chat's whole glossary.
  Json glossaryEvent(const std::string& chatId);

  Db& db_;
  Accounts& accounts_;
  Chats& chats_;
  Clock& clock_;
  Outlet& outlet_;
  const MediaViews* media_ = nullptr;
};

}  // namespace mirelvoss::localservice
