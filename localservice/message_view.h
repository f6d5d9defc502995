#pragma once
// A stored message and the message record one reader of its chat is sent: the text in the
// reader's language (the stand-in translation), the text as written beside it, the
// reader's own and the other person's reaction, and the delivery state of an own message.

#include <cstdint>
#include <optional>
#include <string>

#include "app/gen/wire.h"
#include "localservice/chats.h"

namespace mirelvoss {
struct MessageDto;
}

namespace mirelvoss::localservice {

class Accounts;
class Db;
class Query;

struct MessageRow {
  std::string id;
  std::string chatId;
  std::int64_t seq = 0;
  std::int64_t rev = 0;
  std::int64_t createdRev = 0;  // the revision that made it
  std::string senderId;
  std::string kind;
  std::string body;  // as written
  std::string lang;  // the language it was written in
  std::optional<std::string> replyTo;
  std::string createdAt;
  std::optional<std::string> editedAt;
  bool deleted = false;
  bool unclear = false;
  std::optional<std::string> mediaId;  // the attachment: an upload of the sender's
};

// The columns every read of a message row selects, in MessageRow's order.
#define MESSAGE_COLUMNS                                                                     \
  "id, chat_id, seq, rev, created_rev, sender_id, kind, body, lang, reply_to, created_at, " \
  "edited_at, deleted, unclear, media_id"

MessageRow messageFrom(const Query& row);
std::optional<MessageRow> loadMessage(Db& db, const std::string& id);
// Whether the account has deleted the message for itself alone.
bool hiddenFor(Db& db, const std::string& messageId, const std::string& accountId);

// One member of a chat as a reader of its messages.
struct Reader {
  std::string id;
  std::string lang;
  std::string otherId;
  std::string otherLang;
  Member mine;
  Member theirs;
  bool theirsShowSeen = true;
};

// The reader for a member of the chat; nothing for anyone else.
std::optional<Reader> readerOf(Chats& chats, Accounts& accounts, const std::string& chatId,
                               const std::string& accountId);

// What messages know of their attachments (the uploads).
class MediaViews {
 public:
  virtual ~MediaViews() = default;
  // The media record of an upload as every reader is sent it; none when it is not known.
  virtual std::optional<Json> mediaView(const std::string& mediaId) const = 0;
  // The message kind for an upload that the sender opened for that chat and that no message
  // carries yet; none when it cannot be attached.
  virtual std::optional<std::string> attachableKind(const std::string& mediaId,
                                                    const std::string& senderId,
                                                    const std::string& chatId) const = 0;
  // A voice message's transcript state and synthesised voices, for the sender (own) or the
  // other person.
  virtual void addVoice(const std::string& /*mediaId*/, bool /*own*/,
                        MessageDto& /*message*/) const {}
  // The text a voice message's transcript gave, once it is done.
  virtual std::optional<std::string> transcriptText(const std::string& /*mediaId*/) const {
    return std::nullopt;
  }
};

// The message record of the row as the reader sees it; its media comes from `media`.
Json messageView(Db& db, const MessageRow& row, const Reader& reader,
                 const MediaViews* media = nullptr);

}  // namespace mirelvoss::localservice
