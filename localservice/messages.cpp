/*
 * Takes what a member does to messages, stores it and tells both members. Each change that is kept
 * follows one path: check the actor, draw a new revision in a transaction with the write, commit,
 * then send each member their own view through the outlet. The revision is what lets a client that
 * was away find the change by sync, so a write without one would reach only those connected at the
 * time. Requests that cannot be met are refused with an event where the client waits for an
 * answer, and otherwise logged and dropped.
 */
#include "localservice/messages.h"

#include <algorithm>
#include <vector>

#include <QString>

#include "base/clock.h"
#include "localservice/accounts.h"
#include "localservice/chats.h"
#include "localservice/db.h"
#include "localservice/ids.h"
#include "localservice/service_log.h"
#include "localservice/stickers.h"

namespace mirelvoss::localservice {

namespace {

// Bytes, as std::string counts them.
constexpr std::size_t kMaxClientId = 128;
constexpr std::size_t kMaxEmoji = 64;  // bytes: one emoji with its modifiers and joiners

Json removedEvent(const std::string& id) {
  return Json{{"type", "message.removed"}, {"id", id}};
}

}  // namespace

Json Messages::event(std::string_view type) {
  return Json{{"type", std::string(type)}};
}

// For requests the client expects no answer to: the reason goes to the log only, and the
// connection stays as it is.
void Messages::skip(std::string_view type, const char* why) {
  serviceLog(QStringLiteral("socket"),
             QStringLiteral("skipped %1 (%2)")
                 .arg(QString::fromUtf8(type.data(), type.size()), QString::fromLatin1(why)));
}

// The source of media is not passed in here; code that uses media_ tests it for null and then
// treats uploads as not attachable.
Messages::Messages(Db& db, Accounts& accounts, Chats& chats, Clock& clock, Outlet& outlet)
    : db_(db), accounts_(accounts), chats_(chats), clock_(clock), outlet_(outlet) {
  // Translations held back on purpose (test routes): read by messageView.
  db_.exec(R"(
    CREATE TABLE IF NOT EXISTS translation_holds (
      message_id TEXT PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE,
      state TEXT NOT NULL CHECK (state IN ('pending', 'failed')));)");
}

std::optional<std::string> Messages::bodyProblem(const std::string& body) {
  // A copy, so the replacement below never reaches the stored text. Length is measured before
  // trimming, so spaces at the ends count towards the limit.
  QString text = QString::fromStdString(body);
  if (text.size() > kMaxBody) return "too_long";
  // U+0085 counts as a visible character, as the client counts it.
  if (text.replace(QChar(0x85), QLatin1Char('.')).trimmed().isEmpty()) return "empty";
  return std::nullopt;
}

// The gate for most actions on a message: it exists, is not deleted, lies in a chat of the account
// and is not hidden from it. Who sent it is left to the caller.
std::optional<MessageRow> Messages::visible(const std::string& id, const std::string& accountId) {
  std::optional<MessageRow> row = loadMessage(db_, id);
  if (!row || row->deleted || !chats_.otherMember(row->chatId, accountId) ||
      hiddenFor(db_, id, accountId))
    return std::nullopt;
  return row;
}

// Does not look at deleted or hidden, so callers check first. Null for an account outside the
// chat.
Json Messages::view(const MessageRow& row, const std::string& accountId) {
  std::optional<Reader> reader = readerOf(chats_, accounts_, row.chatId, accountId);
  return reader ? messageView(db_, row, *reader, media_) : Json();
}

// Builds the event once per account, because body, status and reactions differ between the two.
// The origin's connection is passed only with its own account; send() gives it, as that connection
// already has the message in its ack.
void Messages::toMembers(const MessageRow& row, std::string_view type, const Actor* origin) {
  std::optional<std::string> other = chats_.otherMember(row.chatId, row.senderId);
  for (const std::string& account : {row.senderId, other.value_or(std::string())}) {
    // The empty name stands for a chat with no other member to tell.
    if (account.empty()) continue;
    Json out = event(type);
    out["message"] = view(row, account);
    outlet_.toAccount(account, out,
                      origin && origin->accountId == account ? origin->connection : nullptr);
  }
}

// Does no checking: membership, blocks, kind and attachment are for the caller to settle first.
// The message counts as written in the language the sender reads in at this moment, and a later
// change of that setting does not alter it.
MessageRow Messages::store(const std::string& senderId, const std::string& chatId,
                           const std::optional<std::string>& clientId, const std::string& body,
                           const std::optional<std::string>& replyTo, const std::string& kind,
                           const std::optional<std::string>& mediaId,
                           const std::optional<Json>& timer) {
  std::optional<Account> sender = accounts_.byId(senderId);
  Db::Transaction tx(db_);
  MessageRow row;
  row.id = newId();
  row.chatId = chatId;
  // Both numbers are drawn inside the transaction that inserts the row, so counters and message
  // are committed together.
  row.seq = chats_.nextSeq(chatId);
  row.rev = chats_.nextRev(chatId);
  row.createdRev = row.rev;
  row.senderId = senderId;
  row.kind = kind;
  row.mediaId = mediaId;
  row.body = body;
  row.lang = sender ? sender->readLang() : "en";
  row.replyTo = replyTo;
  row.createdAt = isoTime(clock_.nowMs());
  // The fourth parameter fills rev and created_rev alike, which is how sync later tells a new
  // message from a changed one.
  db_.query(
         "INSERT INTO messages (id, chat_id, seq, rev, created_rev, sender_id, client_id, kind, "
         "body, lang, reply_to, created_at, media_id) VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6, ?7, ?8, "
         "?9, ?10, ?11, ?12)")
      .bind(1, row.id)
      .bind(2, row.chatId)
      .bind(3, row.seq)
      .bind(4, row.rev)
      .bind(5, row.senderId)
      .bind(6, clientId)
      .bind(7, row.kind)
      .bind(8, row.body)
      .bind(9, row.lang)
      .bind(10, row.replyTo)
      .bind(11, row.createdAt)
      .bind(12, row.mediaId)
      .run();
  if (timer) {
    // Only the timer is given; the state messageView reads begins at the column's default.
    db_.query("INSERT INTO secrets (message_id, timer) VALUES (?1, ?2)")
        .bind(1, row.id)
        .bind(2, timer->dump())
        .run();
  }
  tx.commit();
  return row;
}

// Each request ends in one "message.refused" or one "message.ack" to the sending connection, which
// is what lets its outbox drop the entry or show an error. Checks run before anything is written,
// so a refusal leaves no trace.
void Messages::send(const Actor& actor, const ClientMessageSend& send) {
  auto refuse = [&](const char* reason) {
    Json out = event("message.refused");
    out["clientId"] = send.clientId;
    out["chatId"] = send.chatId;
    out["reason"] = reason;
    outlet_.toConnection(actor.connection, out);
  };
  if (send.clientId.empty() || send.clientId.size() > kMaxClientId) return refuse("invalid");

  // A re-send of a message already stored (after a reconnect the outbox sends again what
  // was not acknowledged): acknowledge it again, store nothing.
  auto existing =
      db_.query("SELECT " MESSAGE_COLUMNS " FROM messages WHERE sender_id = ?1 AND client_id = ?2");
  if (existing.bind(1, actor.accountId).bind(2, send.clientId).next()) {
    MessageRow row = messageFrom(existing);
    existing.run();
    Json ack = event("message.ack");
    ack["clientId"] = send.clientId;
    ack["message"] = view(row, actor.accountId);
    outlet_.toConnection(actor.connection, ack);
    // The ack comes first, to tie the clientId to its message; the removal after it then has an id
    // the client knows.
    if (row.deleted || hiddenFor(db_, row.id, actor.accountId))
      outlet_.toConnection(actor.connection, removedEvent(row.id));
    return;
  }
  existing.run();

  const std::optional<std::string> otherId = chats_.otherMember(send.chatId, actor.accountId);
  if (!otherId) return refuse("not_found");
  if (chats_.blocks().between(actor.accountId, *otherId)) return refuse("blocked");
  if (send.sticker || send.gif || send.giphy || send.ready) return refuse("unsupported");
  std::optional<Json> timer;
  if (send.timer) {
    // "once", or the seconds a timed item stays open.
    const Json& value = send.timer->value;
    const bool once = value == "once";
    // The type is tested before get<double>(), which throws on a value that is not a number.
    const bool seconds =
        value.is_number() && value.get<double>() >= 1 && value.get<double>() <= 86'400;
    if (!once && !seconds) return refuse("invalid");
    // Fractions are cut off after the range check: 1.9 is kept as 1, while 0.5 was refused as
    // below 1.
    timer = once ? value : Json(static_cast<std::int64_t>(value.get<double>()));
  }
  std::string kind = "text";
  if (send.media) {
    // An upload of the sender's for this chat, not yet carried by another message; it may be
    // still on its way (its media reads "uploading" until it completes).
    std::optional<std::string> attachable =
        media_ ? media_->attachableKind(send.media->id, actor.accountId, send.chatId)
               : std::nullopt;
    if (!attachable) return refuse("invalid");
    // The kind comes from the upload and not from the client, so the message cannot claim to be
    // something its file is not.
    kind = *attachable;
  }
  // Only a photo or a video can be view-once.
  if (timer && kind != "photo" && kind != "video") return refuse("invalid");
  if (std::optional<std::string> problem = bodyProblem(send.body)) {
    // A caption may be empty.
    if (!send.media || *problem != "empty") return refuse(problem->c_str());
  }
  if (send.replyTo) {
    std::optional<MessageRow> replied = loadMessage(db_, *send.replyTo);
    // A reply must stay within its chat. A quoted message that has since been deleted is still
    // accepted, as its row remains.
    if (!replied || replied->chatId != send.chatId) return refuse("bad_reply");
  }

  MessageRow row = store(actor.accountId, send.chatId, send.clientId, send.body, send.replyTo, kind,
                         send.media ? std::optional(send.media->id) : std::nullopt, timer);
  Json ack = event("message.ack");
  ack["clientId"] = send.clientId;
  ack["message"] = view(row, actor.accountId);
  // Sent before the broadcast, so the sending connection can match its pending entry before any
  // other event about the message.
  outlet_.toConnection(actor.connection, ack);
  toMembers(row, "message.new", &actor);
}

// Posting without a client request: there is no clientId, so two equal calls make two messages,
// and failure is an empty result and not an event. A timer is stored as given; the caller passes
// one only with a photo or a video.
std::optional<std::string> Messages::post(const std::string& senderId, const std::string& chatId,
                                          const std::string& body,
                                          const std::optional<std::string>& mediaId,
                                          const std::optional<Json>& timer) {
  // A blocked chat takes nothing, the scripted peer's messages included.
  const std::optional<std::string> otherId = chats_.otherMember(chatId, senderId);
  if (!otherId || chats_.blocks().between(senderId, *otherId)) return std::nullopt;
  std::string kind = "text";
  if (mediaId) {
    std::optional<std::string> attachable =
        media_ ? media_->attachableKind(*mediaId, senderId, chatId) : std::nullopt;
    if (!attachable) return std::nullopt;
    kind = *attachable;
  } else if (bodyProblem(body)) {
    return std::nullopt;
  }
  MessageRow row = store(senderId, chatId, std::nullopt, body, std::nullopt, kind, mediaId, timer);
  toMembers(row, "message.new");
  return row.id;
}

std::optional<std::string> Messages::postSticker(const std::string& senderId,
                                                 const std::string& chatId,
                                                 const std::string& stickerId) {
  const std::optional<std::string> otherId = chats_.otherMember(chatId, senderId);
  // The sticker is looked up before storing, as messageView needs it to fill the message.
  if (!otherId || chats_.blocks().between(senderId, *otherId) || !readySticker(stickerId))
    return std::nullopt;
  MessageRow row = store(senderId, chatId, std::nullopt, "", std::nullopt, "sticker");
  db_.query("INSERT INTO message_stickers (message_id, sticker_id) VALUES (?1, ?2)")
      .bind(1, row.id)
      .bind(2, stickerId)
      .run();
  // Has to follow the insert above, since the views are built from message_stickers.
  toMembers(row, "message.new");
  return row.id;
}

// Blocks are not consulted, unlike in post(), so a call still leaves its line in a blocked chat.
// The caller counts as the sender.
std::optional<std::string> Messages::postCall(const std::string& callerId,
                                              const std::string& chatId, const CallLineDto& line) {
  if (!chats_.otherMember(chatId, callerId)) return std::nullopt;
  MessageRow row = store(callerId, chatId, std::nullopt, "", std::nullopt, "call");
  Query insert = db_.query(
      "INSERT INTO call_lines (message_id, call_id, video, outcome, duration_ms) VALUES (?1, ?2, "
      "?3, ?4, ?5)");
  insert.bind(1, row.id).bind(2, line.callId).bind(3, line.video).bind(4, line.outcome.value);
  // Left unbound, the parameter is NULL in SQLite, which messageView reads as no duration.
  if (line.durationMs) insert.bind(5, *line.durationMs);
  insert.run();
  toMembers(row, "message.new");
  return row.id;
}

// For changes kept outside the messages table, such as a translation hold: the new revision makes
// sync send the message again, and both members get its current view at once.
void Messages::touch(const std::string& messageId) {
  std::optional<MessageRow> row = loadMessage(db_, messageId);
  if (!row) return;
  Db::Transaction tx(db_);
  row->rev = chats_.nextRev(row->chatId);
  db_.query("UPDATE messages SET rev = ?2 WHERE id = ?1").bind(1, row->id).bind(2, row->rev).run();
  tx.commit();
  toMembers(*row, "message.updated");
}

Json Messages::viewOf(const std::string& messageId, const std::string& accountId) {
  std::optional<MessageRow> row = visible(messageId, accountId);
  return row ? view(*row, accountId) : Json();
}

void Messages::mediaChanged(const std::string& mediaId) {
  // Collected before any update, so the loop does not write to the table while the query is still
  // reading it.
  std::vector<MessageRow> rows;
  auto q =
      db_.query("SELECT " MESSAGE_COLUMNS " FROM messages WHERE media_id = ?1 AND deleted = 0");
  for (q.bind(1, mediaId); q.next();) rows.push_back(messageFrom(q));
  // A voice message without words of its own reads as its transcript.
  const std::optional<std::string> transcript =
      media_ ? media_->transcriptText(mediaId) : std::nullopt;
  for (MessageRow& row : rows) {
    Db::Transaction tx(db_);
    row.rev = chats_.nextRev(row.chatId);
    // Fills an empty body once; from then on the body has text, so a later change of the media
    // leaves it alone. Being stored as the body, the transcript is translated like written words.
    if (transcript && row.kind == "voice" && row.body.empty()) row.body = *transcript;
    db_.query("UPDATE messages SET rev = ?2, body = ?3 WHERE id = ?1")
        .bind(1, row.id)
        .bind(2, row.rev)
        .bind(3, row.body)
        .run();
    tx.commit();
    toMembers(row, "message.updated");
  }
}

void Messages::edit(const Actor& actor, const ClientMessageEdit& edit) {
  std::optional<MessageRow> row = visible(edit.id, actor.accountId);
  if (!row || row->senderId != actor.accountId || row->kind != "text")
    return skip(edit.kType, "not the sender's text message");
  if (bodyProblem(edit.body)) return skip(edit.kType, "not a text that can be sent");
  // An edit that changes nothing draws no revision and does not mark the message as edited.
  if (row->body == edit.body) return;
  Db::Transaction tx(db_);
  row->rev = chats_.nextRev(row->chatId);
  row->body = edit.body;
  row->editedAt = isoTime(clock_.nowMs());
  db_.query("UPDATE messages SET body = ?2, edited_at = ?3, rev = ?4 WHERE id = ?1")
      .bind(1, row->id)
      .bind(2, row->body)
      .bind(3, row->editedAt)
      .bind(4, row->rev)
      .run();
  tx.commit();
  toMembers(*row, "message.updated");
}

// Each member has at most one reaction to a message. With a heart in place, a heart or no emoji
// removes it and a thumb replaces it.
void Messages::react(const Actor& actor, const ClientMessageReact& react) {
  std::optional<MessageRow> row = visible(react.id, actor.accountId);
  if (!row) return skip(react.kType, "no such message");
  if (react.emoji && (react.emoji->empty() || react.emoji->size() > kMaxEmoji))
    return skip(react.kType, "not an emoji");
  std::optional<std::string> current =
      db_.query("SELECT emoji FROM reactions WHERE message_id = ?1 AND account_id = ?2")
          .bind(1, row->id)
          .bind(2, actor.accountId)
          .textOrNone();
  Db::Transaction tx(db_);
  // The same emoji again takes the reaction back.
  if (!react.emoji || react.emoji == current) {
    // Nothing to take back: leaves before a revision is drawn, so no update goes out.
    if (!current) return;
    db_.query("DELETE FROM reactions WHERE message_id = ?1 AND account_id = ?2")
        .bind(1, row->id)
        .bind(2, actor.accountId)
        .run();
  } else {
    db_.query(
           "INSERT OR REPLACE INTO reactions (message_id, account_id, emoji) VALUES (?1, ?2, ?3)")
        .bind(1, row->id)
        .bind(2, actor.accountId)
        .bind(3, *react.emoji)
        .run();
  }
  row->rev = chats_.nextRev(row->chatId);
  db_.query("UPDATE messages SET rev = ?2 WHERE id = ?1").bind(1, row->id).bind(2, row->rev).run();
  tx.commit();
  toMembers(*row, "message.updated");
}

// Scope "both" empties the message for everyone and is for its sender only; "me" hides it from the
// asking account. Either way the row stays, so its seq and revision go on serving sync and
// history.
void Messages::remove(const Actor& actor, const ClientMessageDelete& del) {
  auto refuse = [&](const char* reason) {
    Json out = event("message.delete.refused");
    out["id"] = del.id;
    out["reason"] = reason;
    outlet_.toConnection(actor.connection, out);
  };
  // Loaded directly and not through visible(), which would turn a message already gone into
  // "not_found" and leave the client waiting with it.
  std::optional<MessageRow> row = loadMessage(db_, del.id);
  if (!row || !chats_.otherMember(row->chatId, actor.accountId)) return refuse("not_found");
  const bool both = del.scope == "both";
  if (!both && del.scope != "me") return refuse("invalid");
  // A sender who hid a message from itself can still delete it for both, so hidden counts as gone
  // only for scope "me".
  if (row->deleted || (!both && hiddenFor(db_, row->id, actor.accountId))) {
    // Already gone: say so again, so a client that asked twice settles.
    outlet_.toConnection(actor.connection, removedEvent(row->id));
    return;
  }
  if (both && (row->senderId != actor.accountId || row->kind == "system"))
    return refuse("not_allowed");

  Db::Transaction tx(db_);
  const std::int64_t rev = chats_.nextRev(row->chatId);
  if (both) {
    // Nothing of a message deleted for both is kept but the fact that it was there.
    db_.query("UPDATE messages SET deleted = 1, body = '', rev = ?2 WHERE id = ?1")
        .bind(1, row->id)
        .bind(2, rev)
        .run();
    db_.query("DELETE FROM reactions WHERE message_id = ?1").bind(1, row->id).run();
  } else {
    db_.query("INSERT INTO hidden (message_id, account_id) VALUES (?1, ?2)")
        .bind(1, row->id)
        .bind(2, actor.accountId)
        .run();
    // The new revision is for the account's other devices, which learn of the removal by sync. The
    // other member's sync gets the message once more as an update, with nothing in it changed.
    db_.query("UPDATE messages SET rev = ?2 WHERE id = ?1").bind(1, row->id).bind(2, rev).run();
  }
  tx.commit();
  // Goes to the asking connection as well, as no other answer confirms the deletion.
  outlet_.toAccount(actor.accountId, removedEvent(row->id));
  if (both) {
    if (std::optional<std::string> other = chats_.otherMember(row->chatId, actor.accountId))
      outlet_.toAccount(*other, removedEvent(row->id));
  }
}

void Messages::delivered(const Actor& actor, const ClientMessageDelivered& delivered) {
  std::optional<MessageRow> row = visible(delivered.id, actor.accountId);
  if (!row || row->senderId == actor.accountId) return;
  // False when the position did not move, so repeated or late reports bring no second receipt. The
  // position covers all messages up to this seq, not just the one named.
  if (!chats_.raiseDelivered(row->chatId, actor.accountId, row->seq)) return;
  Json receipt = event("receipt");
  receipt["chatId"] = row->chatId;
  receipt["id"] = row->id;
  receipt["status"] = "delivered";
  outlet_.toAccount(row->senderId, receipt);
}

void Messages::read(const Actor& actor, const ClientChatRead& read) {
  std::optional<std::string> other = chats_.otherMember(read.chatId, actor.accountId);
  // Read before raiseRead, because the check further down needs the delivered position from before
  // this request.
  std::optional<Member> before = chats_.member(read.chatId, actor.accountId);
  if (!other || !before) return skip(read.kType, "not a member");
  const std::int64_t last = db_.query("SELECT last_seq FROM chats WHERE id = ?1")
                                .bind(1, read.chatId)
                                .intOrNone()
                                .value_or(0);
  // A client asking for 50 in a chat that ends at 42 gets 42; otherwise messages still to come
  // would count as read on arrival.
  const std::int64_t seq = std::min(read.seq, last);
  if (!chats_.raiseRead(read.chatId, actor.accountId, seq)) return;

  // The account's other devices clear their unread marks by this, with the capped seq and not the
  // one asked for.
  Json mine = event("chat.read.mine");
  mine["chatId"] = read.chatId;
  mine["seq"] = seq;
  outlet_.toAccount(actor.accountId, mine, actor.connection);

  // The other person learns of it through their newest message up to there; a reader who
  // keeps reads private only lets it count as delivered.
  std::optional<Account> reader = accounts_.byId(actor.accountId);
  const bool showSeen = reader && reader->showSeen();
  // With reads kept private and delivery already at 10, reading up to 8 tells the sender nothing
  // new; reading up to 12 goes out as "delivered".
  if (!showSeen && seq <= before->deliveredSeq) return;
  // The receipt names a message the other person still sees, so one they hid or deleted is passed
  // over for the next older. When none is left there is nothing to mark.
  std::optional<std::string> id =
      db_.query(
             "SELECT id FROM messages WHERE chat_id = ?1 AND sender_id = ?2 AND seq <= ?3 AND "
             "deleted = 0 AND NOT EXISTS (SELECT 1 FROM hidden h WHERE h.message_id = "
             "messages.id AND h.account_id = ?2) ORDER BY seq DESC LIMIT 1")
          .bind(1, read.chatId)
          .bind(2, *other)
          .bind(3, seq)
          .textOrNone();
  if (!id) return;
  Json receipt = event("receipt");
  receipt["chatId"] = read.chatId;
  receipt["id"] = *id;
  receipt["status"] = showSeen ? "read" : "delivered";
  outlet_.toAccount(*other, receipt);
}

// Passed on and forgotten: nothing is stored and no revision drawn, so a member who is away never
// hears of it.
void Messages::typing(const Actor& actor, const ClientTyping& typing) {
  std::optional<std::string> other = chats_.otherMember(typing.chatId, actor.accountId);
  if (!other) return skip(typing.kType, "not a member");
  Json out = event("typing");
  out["chatId"] = typing.chatId;
  out["userId"] = actor.accountId;
  outlet_.toAccount(*other, out);
}

// Serves two requests that differ in the unclear flag. Both lift a hold on the translation and
// send the message out again, so its text is translated anew in the view.
void Messages::retranslate(const Actor& actor, const std::string& id, bool unclear) {
  std::optional<MessageRow> row = visible(id, actor.accountId);
  if (!row) return skip(unclear ? "message.unclear" : "message.retranslate", "no such message");
  if (unclear) {
    // The client asks without knowing the other person's choice for sure; the rule that
    // their words go to no AI against it holds here.
    std::optional<std::string> otherId = chats_.otherMember(row->chatId, actor.accountId);
    std::optional<Account> other = otherId ? accounts_.byId(*otherId) : std::nullopt;
    if (!other || !json::readFlag(json::field(json::field(other->me, "consent"), "ai")))
      return skip("message.unclear", "the other person's AI consent is off");
  }
  Db::Transaction tx(db_);
  db_.query("DELETE FROM translation_holds WHERE message_id = ?1").bind(1, row->id).run();
  row->rev = chats_.nextRev(row->chatId);
  // Once set, the flag stays: a plain retranslation later does not clear it.
  row->unclear = row->unclear || unclear;
  db_.query("UPDATE messages SET rev = ?2, unclear = ?3 WHERE id = ?1")
      .bind(1, row->id)
      .bind(2, row->rev)
      .bind(3, row->unclear)
      .run();
  tx.commit();
  toMembers(*row, "message.updated");
}

bool Messages::holdTranslation(const std::string& id, const std::string& state) {
  // The same two states the table's CHECK allows, tested here so that a wrong one gives false and
  // not a database error.
  if (state != "pending" && state != "failed") return false;
  std::optional<MessageRow> row = loadMessage(db_, id);
  if (!row || row->deleted) return false;
  db_.query("INSERT OR REPLACE INTO translation_holds (message_id, state) VALUES (?1, ?2)")
      .bind(1, id)
      .bind(2, state)
      .run();
  // The hold is in place before this, so the update sent out already shows the held state;
  // retranslate() lifts it again.
  touch(id);
  return true;
}

}  // namespace mirelvoss::localservice
