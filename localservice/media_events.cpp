/*
 * Answers the clients' media events and drives view-once items from sealed to opened to expired.
 * The state and the end of an opening are kept in the secrets table, while ends_ holds only the
 * running timers, which the constructor rebuilds from that table. Every way to the end, whether a
 * timer, a close, a late open or a restart, goes through expire(). Each request reads the item
 * anew through item(), so no copy of its state is kept between events.
 */
#include "localservice/media_events.h"

#include "app/gen/json_text.h"
#include "localservice/chats.h"
#include "localservice/db.h"
#include "localservice/ids.h"
#include "localservice/message_view.h"
#include "localservice/messages.h"
#include "localservice/uploads.h"

namespace mirelvoss::localservice {

namespace {

// The fields are copied after the name is set, so a field that is itself called "type" would
// replace it.
Json typed(std::string_view type, const Json& fields) {
  Json out{{"type", std::string(type)}};
  for (const auto& [key, value] : fields.items()) out[key] = value;
  return out;
}

// The seconds a timed item stays open; none for a view-once one.
std::optional<std::int64_t> secondsOf(const Json& timer) {
  // A timer that is not a number gives none, and open() then falls back on kOnceOpenMs. Fractions
  // are cut: 10.9 becomes 10.
  if (!timer.is_number()) return std::nullopt;
  return static_cast<std::int64_t>(timer.get<double>());
}

}  // namespace

MediaEvents::MediaEvents(Db& db, Chats& chats, Uploads& uploads, Messages& messages, Outlet& outlet,
                         Clock& clock)
    : db_(db),
      chats_(chats),
      uploads_(uploads),
      messages_(messages),
      outlet_(outlet),
      clock_(clock) {
  // Openings that ended while the service was down are over; the others end on time.
  std::vector<Item> open;
  // The items are gathered before any is handled, because expire() updates the very table this
  // query is stepping through.
  auto q = db_.query("SELECT message_id FROM secrets WHERE state = 'opened'");
  while (q.next()) {
    if (std::optional<Item> found = item(q.text(0))) open.push_back(*found);
  }
  for (const Item& found : open) {
    // An opened item without a stored end counts as ended at 0 and expires at once.
    const std::int64_t left = found.untilMs.value_or(0) - clock_.nowMs();
    if (left <= 0) {
      expire(found);
    } else {
      // The timer keeps only the id and looks the item up again when it fires; if the message was
      // deleted in the meantime, nothing happens.
      ends_[found.messageId] = clock_.singleShot(left, [this, id = found.messageId] {
        if (std::optional<Item> due = item(id)) expire(*due);
      });
    }
  }
}

MediaEvents::~MediaEvents() = default;

// Gives nothing for a message that is deleted, has no media or has no row in secrets, so callers
// treat all three as no view-once item.
std::optional<MediaEvents::Item> MediaEvents::item(const std::string& messageId) const {
  auto q = db_.query(
      "SELECT m.id, m.chat_id, m.sender_id, m.media_id, m.kind, s.timer, s.state, s.until_ms "
      "FROM secrets s JOIN messages m ON m.id = s.message_id "
      "WHERE s.message_id = ?1 AND m.deleted = 0 AND m.media_id IS NOT NULL");
  if (!q.bind(1, messageId).next()) return std::nullopt;
  Item found{.messageId = q.text(0),
             .chatId = q.text(1),
             .senderId = q.text(2),
             .mediaId = q.text(3),
             .kind = q.text(4),
             .timer = decodeJson(q.text(5)),
             .state = q.text(6),
             .untilMs = std::nullopt};
  // A missing end has to stay empty, as reading it as a number would lose the difference; expire()
  // sets it to NULL.
  if (!q.isNull(7)) found.untilMs = q.integer(7);
  return found;
}

// Finds only the message id itself and leaves the rest to item(), so a deleted message gives
// nothing here either.
std::optional<MediaEvents::Item> MediaEvents::itemOfMedia(const std::string& mediaId) const {
  std::optional<std::string> messageId =
      db_.query(
             "SELECT s.message_id FROM secrets s JOIN messages m ON m.id = s.message_id "
             "WHERE m.media_id = ?1")
          .bind(1, mediaId)
          .textOrNone();
  return messageId ? item(*messageId) : std::nullopt;
}

// Unlike item(), this also counts deleted messages, so media of a deleted view-once message is not
// taken for ordinary media.
bool MediaEvents::isSecret(const std::string& mediaId) const {
  return db_
      .query(
          "SELECT 1 FROM secrets s JOIN messages m ON m.id = s.message_id "
          "WHERE m.media_id = ?1")
      .bind(1, mediaId)
      .next();
}

// Needs all of it at once: an opening that still runs, a reader who is not the sender, and
// membership of the chat. The end is compared with the clock as well, so a timer that fires late
// does not lengthen the opening.
bool MediaEvents::isOpenFor(const std::string& mediaId, const std::string& accountId) const {
  std::optional<Item> found = itemOfMedia(mediaId);
  return found && found->state == "opened" && found->senderId != accountId &&
         found->untilMs.value_or(0) > clock_.nowMs() &&
         chats_.otherMember(found->chatId, accountId);
}

// Kept in memory only, so a restart clears it. Repeating a call with the same value changes
// nothing.
void MediaEvents::setAgeCheck(const std::string& accountId, bool owed) {
  if (owed) {
    ageChecks_.insert(accountId);
  } else {
    ageChecks_.erase(accountId);
  }
}

// Answers in the order in which ids first appear. Repeats are skipped, and an id for which
// uploads_ gives this account no item is left out without an error. Such an id still counts
// towards kMostSigned, which bounds the lookups and not just the answers.
void MediaEvents::sign(const Actor& actor, const ClientMediaSign& event) {
  ServerMediaSigned answer;
  std::set<std::string> seen;
  for (const std::string& id : event.ids) {
    if (seen.size() >= kMostSigned) break;
    if (!seen.insert(id).second) continue;
    if (std::optional<Json> item = uploads_.signedItem(id, actor.accountId))
      answer.items.push_back(ServerMediaSignedItem::fromJson(*item));
  }
  outlet_.toConnection(actor.connection, typed(ServerMediaSigned::kType, answer.toJson()));
}

void MediaEvents::open(const Actor& actor, const ClientMediaOpen& event) {
  auto gone = [&](std::optional<std::string> reason = std::nullopt) {
    ServerMediaGone answer{.messageId = event.messageId, .reason = std::nullopt};
    if (reason) answer.reason = ServerMediaGoneReason{*reason};
    outlet_.toConnection(actor.connection, typed(ServerMediaGone::kType, answer.toJson()));
  };
  // Someone else's message, one without a view-once item, and one that is over look alike.
  std::optional<Item> found = item(event.messageId);
  if (!found || found->senderId == actor.accountId ||
      !chats_.otherMember(found->chatId, actor.accountId) ||
      hiddenFor(db_, found->messageId, actor.accountId))
    return gone();
  // Comes after the checks above, so this reason is told only to someone the item was sent to.
  if (ageChecks_.contains(actor.accountId)) return gone("age_check");
  if (uploads_.state(found->mediaId) != "ready") return gone();
  const std::int64_t now = clock_.nowMs();
  // The end may have passed before its timer has run. The item is then expired here instead of
  // being served once more.
  if (found->state == "opened" && found->untilMs.value_or(0) <= now) {
    expire(*found);
    return gone();
  }
  if (found->state != "sealed" && found->state != "opened") return gone();

  // Only the first open starts the clock. Opening again while the item is open skips this block
  // and gets an address with the same end.
  if (found->state == "sealed") {
    const std::optional<std::int64_t> seconds = secondsOf(found->timer);
    // With a timer of 10, an open at 1,000,000 ends at 1,010,000; without a number it ends
    // 1,800,000 ms later, at 2,800,000.
    found->untilMs = now + (seconds ? *seconds * 1000 : kOnceOpenMs);
    found->state = "opened";
    // The end is stored as an instant and not as a duration, so that the constructor can work out
    // what is left after a restart.
    db_.query("UPDATE secrets SET state = 'opened', until_ms = ?2 WHERE message_id = ?1")
        .bind(1, found->messageId)
        .bind(2, *found->untilMs)
        .run();
    ends_[found->messageId] =
        clock_.singleShot(*found->untilMs - now, [this, id = found->messageId] {
          if (std::optional<Item> due = item(id)) expire(*due);
        });
    messages_.touch(found->messageId);
  }
  // The caption as the reader reads it.
  const Json view = messages_.viewOf(found->messageId, actor.accountId);
  ServerMediaOpened answer;
  answer.messageId = found->messageId;
  // The address gets the same end as the opening, so it does not outlast it.
  answer.url = uploads_.secretAddress(found->mediaId, *found->untilMs);
  answer.caption = json::field(view, "body").is_string()
                       ? json::field(view, "body").get<std::string>()
                       : std::string();
  if (json::field(view, "original").is_string())
    answer.captionOriginal = json::field(view, "original").get<std::string>();
  answer.until = isoTime(*found->untilMs);
  answer.loop = found->kind == "video";
  outlet_.toConnection(actor.connection, typed(ServerMediaOpened::kType, answer.toJson()));
}

// Anything that is not an open item of this reader is ignored without an answer. A second close
// therefore does nothing, and a sealed item cannot be closed before it was opened.
void MediaEvents::close(const Actor& actor, const ClientMediaClose& event) {
  std::optional<Item> found = item(event.messageId);
  if (!found || found->state != "opened" || found->senderId == actor.accountId ||
      !chats_.otherMember(found->chatId, actor.accountId))
    return;
  expire(*found);
}

// Erasing does nothing when no timer was kept, as for items found over at start. The state is
// written before the files go, so an item whose bytes are removed is not still marked as opened.
void MediaEvents::expire(const Item& found) {
  ends_.erase(found.messageId);
  db_.query("UPDATE secrets SET state = 'expired', until_ms = NULL WHERE message_id = ?1")
      .bind(1, found.messageId)
      .run();
  // Nobody may see it again: its bytes go.
  uploads_.dropFiles(found.mediaId);
  messages_.touch(found.messageId);
}

}  // namespace mirelvoss::localservice
