/*
 * Turns a stored row into the record one member is sent, so the same message gives two different
 * records. readerOf gathers who is looking, both reading languages and both members' receipt
 * positions; messageView then adds translation, status, reactions and whatever side tables hold
 * for the row. Nothing here writes to the database, and translations are worked out anew at each
 * view, so a change of language shows the next time a message is sent out.
 */
#include "localservice/message_view.h"

#include "app/gen/json_text.h"
#include "app/gen/protocol.h"
#include "localservice/accounts.h"
#include "localservice/db.h"
#include "localservice/stickers.h"
#include "localservice/translate.h"

namespace mirelvoss::localservice {

// Reads by position, so the query must select MESSAGE_COLUMNS as it stands. A column added to the
// macro goes at its end, with a new index here; put in the middle, it would shift every field
// after it.
MessageRow messageFrom(const Query& row) {
  return MessageRow{.id = row.text(0),
                    .chatId = row.text(1),
                    .seq = row.integer(2),
                    .rev = row.integer(3),
                    .createdRev = row.integer(4),
                    .senderId = row.text(5),
                    .kind = row.text(6),
                    .body = row.text(7),
                    .lang = row.text(8),
                    .replyTo = row.optText(9),
                    .createdAt = row.text(10),
                    .editedAt = row.optText(11),
                    .deleted = row.integer(12) != 0,
                    .unclear = row.integer(13) != 0,
                    .mediaId = row.optText(14)};
}

// Deleted rows are returned too; callers that must not show them check the flag or go through
// Messages::visible.
std::optional<MessageRow> loadMessage(Db& db, const std::string& id) {
  auto row = db.query("SELECT " MESSAGE_COLUMNS " FROM messages WHERE id = ?1");
  if (!row.bind(1, id).next()) return std::nullopt;
  return messageFrom(row);
}

bool hiddenFor(Db& db, const std::string& messageId, const std::string& accountId) {
  return db.query("SELECT 1 FROM hidden WHERE message_id = ?1 AND account_id = ?2")
      .bind(1, messageId)
      .bind(2, accountId)
      .next();
}

std::optional<Reader> readerOf(Chats& chats, Accounts& accounts, const std::string& chatId,
                               const std::string& accountId) {
  std::optional<std::string> otherId = chats.otherMember(chatId, accountId);
  if (!otherId) return std::nullopt;
  std::optional<Account> me = accounts.byId(accountId);
  std::optional<Account> other = accounts.byId(*otherId);
  std::optional<Member> mine = chats.member(chatId, accountId);
  std::optional<Member> theirs = chats.member(chatId, *otherId);
  // A missing account or membership on either side gives no reader, so callers can treat it just
  // like an account outside the chat.
  if (!me || !other || !mine || !theirs) return std::nullopt;
  return Reader{.id = accountId,
                .lang = me->readLang(),
                .otherId = *otherId,
                .otherLang = other->readLang(),
                .mine = *mine,
                .theirs = *theirs,
                .theirsShowSeen = other->showSeen()};
}

Json messageView(Db& db, const MessageRow& row, const Reader& reader, const MediaViews* media) {
  const bool own = row.senderId == reader.id;
  MessageDto dto;
  dto.id = row.id;
  dto.seq = row.seq;
  dto.rev = row.rev;
  dto.chatId = row.chatId;
  dto.senderId = row.senderId;
  dto.kind = {row.kind};
  dto.replyTo = row.replyTo;
  dto.editedAt = row.editedAt;
  dto.createdAt = row.createdAt;
  dto.unclear = row.unclear;

  // The reader of a received message reads it in their language; the sender sees what the
  // other person was given beside the text as written.
  const std::string& target = own ? reader.otherLang : reader.lang;
  bool translates = !row.body.empty() && row.lang != target;
  dto.translationStatus = {translates ? "done" : "none"};
  if (translates) {
    // A held translation is not there yet (or failed): both read the text as written.
    auto hold = db.query("SELECT state FROM translation_holds WHERE message_id = ?1");
    if (hold.bind(1, row.id).next()) {
      dto.translationStatus = {hold.text(0)};
      translates = false;
    }
  }
  if (own) {
    dto.body = row.body;
    if (translates) dto.original = translated(row.body, target);
  } else {
    dto.body = translates ? translated(row.body, target) : row.body;
    if (translates) dto.original = row.body;
  }

  if (own) {
    // With the other person's readSeq at 5 and deliveredSeq at 7, an own message 5 is "read", 6
    // and 7 "delivered" and 8 "sent". If they keep reads private, 5 too stays "delivered".
    const bool read = reader.theirsShowSeen && row.seq <= reader.theirs.readSeq;
    dto.status = {read ? "read" : row.seq <= reader.theirs.deliveredSeq ? "delivered" : "sent"};
  } else {
    // Never "sent": a message being shown to its reader has reached them.
    dto.status = {row.seq <= reader.mine.readSeq ? "read" : "delivered"};
  }

  auto reactions = db.query("SELECT account_id, emoji FROM reactions WHERE message_id = ?1");
  for (reactions.bind(1, row.id); reactions.next();) {
    (reactions.text(0) == reader.id ? dto.reaction.mine : dto.reaction.theirs) = reactions.text(1);
  }
  // Without a source of media, or for a deleted message, the record names no attachment. Voice
  // details are asked for even when no media record was found.
  if (row.mediaId && media && !row.deleted) {
    if (std::optional<Json> view = media->mediaView(*row.mediaId))
      dto.media = MediaDto::fromJson(std::move(*view));
    media->addVoice(*row.mediaId, own, dto);
  }
  auto sticker = db.query("SELECT sticker_id FROM message_stickers WHERE message_id = ?1");
  if (sticker.bind(1, row.id).next() && !row.deleted) dto.ready = readySticker(sticker.text(0));
  auto call =
      db.query("SELECT call_id, video, outcome, duration_ms FROM call_lines WHERE message_id = ?1");
  if (call.bind(1, row.id).next()) {
    // A NULL duration stays absent and is not turned into 0 ms.
    dto.call = Nullable<CallLineDto>{
        CallLineDto{.callId = call.text(0),
                    .video = call.integer(1) != 0,
                    .outcome = {call.text(2)},
                    .durationMs = call.isNull(3) ? std::nullopt : std::optional(call.integer(3))}};
  }
  // A view-once item's media is reached only through "media.open": its message carries no
  // address of it.
  auto secret = db.query("SELECT timer, state FROM secrets WHERE message_id = ?1");
  if (secret.bind(1, row.id).next() && !row.deleted) {
    SecretDto part;
    // The column holds JSON text, as Messages::store dumped it, so "once" is kept with its quotes
    // and has to be decoded.
    part.timer = SecretDtoTimer::fromJson(decodeJson(secret.text(0)));
    part.media = {row.kind};
    part.state = {secret.text(1)};
    part.ready = dto.media && dto.media->state == "ready";
    dto.secret = part;
    if (dto.media) {
      // Runs after the media record is filled in, or the addresses would come back. The record
      // itself stays, so the client still knows the state of the item.
      dto.media->url = dto.media->thumbUrl = dto.media->downloadUrl = std::nullopt;
      dto.media->urlsExpireAt = std::nullopt;
    }
  }
  return dto.toJson();
}

}  // namespace mirelvoss::localservice
