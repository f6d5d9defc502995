/*
 * Stores chats and their memberships and answers questions about them from one account's side.
 * Lookups for an account go through its own row in members, so someone outside a chat matches no
 * row and gets an empty answer. The chat row holds the counters for revisions and message numbers,
 * and each member row holds the positions reached in those numbers. list brings the two together:
 * it compares a member's read position with the message numbers to count what is unread.
 */
#include "localservice/chats.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

#include "app/gen/api.h"
#include "base/clock.h"
#include "localservice/accounts.h"
#include "localservice/api_error.h"
#include "localservice/db.h"
#include "localservice/ids.h"
#include "localservice/translate.h"

namespace mirelvoss::localservice {

namespace {

// The messages one account still sees: not deleted, and not deleted for it alone. A row's
// rowid tells which of two messages of the same millisecond came later.
constexpr const char* kLastVisible =
    "SELECT seq, created_at, rowid FROM messages WHERE chat_id = ?1 AND deleted = 0 AND NOT EXISTS "
    "(SELECT 1 FROM hidden h WHERE h.message_id = messages.id AND h.account_id = ?2) "
    "ORDER BY seq DESC LIMIT 1";
// Own messages never count as unread. With a read position of 5, the other's message 6, an own
// message 7 and the other's deleted message 8 give 1.
constexpr const char* kUnread =
    "SELECT COUNT(*) FROM messages WHERE chat_id = ?1 AND sender_id <> ?2 AND seq > ?3 AND "
    "deleted = 0 AND NOT EXISTS "
    "(SELECT 1 FROM hidden h WHERE h.message_id = messages.id AND h.account_id = ?2)";

// Gives an empty string for a value that is not a string, so a profile field of the wrong type
// reads like an empty one.
std::string text(const Json& me, const char* key) {
  const Json& value = json::field(me, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

Chats::Chats(Db& db, Accounts& accounts, Clock& clock)
    : db_(db), accounts_(accounts), clock_(clock), blocks_(db) {}

std::string Chats::open(const std::string& accountA, const std::string& accountB) {
  if (accountA == accountB) throw ApiError(400, "invalid");
  // Joining members to itself finds a chat that has both accounts, whichever of them is named
  // first, so open(a, b) and open(b, a) give the same chat.
  auto existing = db_.query(
      "SELECT a.chat_id FROM members a JOIN members b ON a.chat_id = b.chat_id "
      "WHERE a.account_id = ?1 AND b.account_id = ?2");
  existing.bind(1, accountA).bind(2, accountB);
  if (existing.next()) return existing.text(0);

  const std::string id = newId();
  // The chat and its two members are written as one unit. A chat with a single member would be
  // found neither by the query above nor by otherMember, and the next open would make another.
  Db::Transaction tx(db_);
  db_.query("INSERT INTO chats (id, created_at) VALUES (?1, ?2)")
      .bind(1, id)
      .bind(2, isoTime(clock_.nowMs()))
      .run();
  for (const std::string& account : {accountA, accountB}) {
    db_.query("INSERT INTO members (chat_id, account_id) VALUES (?1, ?2)")
        .bind(1, id)
        .bind(2, account)
        .run();
  }
  tx.commit();
  // Called after the commit, so the listener can already read the chat. An existing chat returned
  // earlier and is not reported again.
  if (opened_) opened_(accountA, accountB);
  return id;
}

// Doubles as the membership check: none means that the chat is unknown or that the account is not
// in it.
std::optional<std::string> Chats::otherMember(const std::string& chatId,
                                              const std::string& accountId) const {
  auto row = db_.query(
      "SELECT o.account_id FROM members m JOIN members o "
      "ON o.chat_id = m.chat_id AND o.account_id <> m.account_id "
      "WHERE m.chat_id = ?1 AND m.account_id = ?2");
  row.bind(1, chatId).bind(2, accountId);
  if (!row.next()) return std::nullopt;
  return row.text(0);
}

std::optional<Member> Chats::member(const std::string& chatId, const std::string& accountId) const {
  auto row = db_.query(
      "SELECT read_seq, delivered_seq FROM members WHERE chat_id = ?1 AND account_id = ?2");
  row.bind(1, chatId).bind(2, accountId);
  if (!row.next()) return std::nullopt;
  return Member{row.integer(0), row.integer(1)};
}

std::vector<std::string> Chats::partners(const std::string& accountId) const {
  std::vector<std::string> ids;
  // DISTINCT names a person once even if several chats are shared with them.
  auto rows = db_.query(
      "SELECT DISTINCT o.account_id FROM members m JOIN members o "
      "ON o.chat_id = m.chat_id AND o.account_id <> m.account_id WHERE m.account_id = ?1");
  for (rows.bind(1, accountId); rows.next();) ids.push_back(rows.text(0));
  return ids;
}

Json Chats::list(const std::string& accountId) const {
  struct Row {
    ChatSummary summary;
    std::string otherId;
    // What came later among chats whose newest change has the same time: the newest message's
    // rowid (0 without one), then the chat's.
    std::int64_t lastMessage = 0;
    std::int64_t made = 0;
  };
  std::vector<Row> rows;
  auto chats = db_.query(
      "SELECT c.id, c.created_at, m.read_seq, o.account_id, c.rowid FROM members m "
      "JOIN chats c ON c.id = m.chat_id "
      "JOIN members o ON o.chat_id = m.chat_id AND o.account_id <> m.account_id "
      "WHERE m.account_id = ?1");
  for (chats.bind(1, accountId); chats.next();) {
    Row row;
    row.summary.id = chats.text(0);
    // The chat's creation time stands in until a visible message replaces it below, so a chat that
    // is empty, or whose messages are all deleted or hidden for this account, still has a place in
    // the order.
    row.summary.lastAt = chats.text(1);
    row.summary.readSeq = chats.integer(2);
    row.otherId = chats.text(3);
    row.made = chats.integer(4);
    rows.push_back(std::move(row));
  }
  for (Row& row : rows) {
    ChatSummary& summary = row.summary;
    auto last = db_.query(kLastVisible);
    // Because deleted and hidden messages are passed over, removing the newest one moves the chat
    // back to the time of the one before. The two members can therefore see the same chat at
    // different places.
    if (last.bind(1, summary.id).bind(2, accountId).next()) {
      summary.lastSeq = last.integer(0);
      summary.lastAt = last.text(1);
      row.lastMessage = last.integer(2);
    }
    summary.unread = db_.query(kUnread)
                         .bind(1, summary.id)
                         .bind(2, accountId)
                         .bind(3, summary.readSeq)
                         .intOrNone()
                         .value_or(0);
    // When the account is not found, the chat stays in the list with its other person left at the
    // defaults.
    if (std::optional<Account> other = accounts_.byId(row.otherId)) {
      summary.other = ChatSummaryOther{
          .id = other->id, .username = other->username, .displayName = other->displayName()};
    }
    // Only the reader's own block is shown. A block from the other side is not revealed here or in
    // profile.
    summary.blocked = blocks_.has(accountId, row.otherId);
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    // Greater-than puts the newest first. If two chats share the same lastAt and their newest
    // messages have rowids 12 and 9, the one with 12 leads; if neither has a message, both hold 0
    // and the chat made later leads.
    return std::tie(a.summary.lastAt, a.lastMessage, a.made) >
           std::tie(b.summary.lastAt, b.lastMessage, b.made);
  });
  ChatsResponse response;
  for (Row& row : rows) response.chats.push_back(std::move(row.summary));
  return response.toJson();
}

std::optional<Json> Chats::profile(const std::string& chatId, const std::string& accountId) const {
  std::optional<std::string> otherId = otherMember(chatId, accountId);
  if (!otherId) return std::nullopt;
  std::optional<Account> me = accounts_.byId(accountId);
  std::optional<Account> other = accounts_.byId(*otherId);
  if (!me || !other) return std::nullopt;

  ChatProfileDto profile;
  profile.id = chatId;
  const std::string bio = text(other->me, "bio");
  // The bio is translated into the reader's language only when the two reading languages differ
  // and there is text. The original then goes along in bioOriginal; otherwise bio holds it as
  // written and bioOriginal stays empty.
  const bool foreign = other->readLang() != me->readLang();
  profile.other = ChatProfileDtoOther{
      .id = other->id,
      .username = other->username,
      .displayName = other->displayName(),
      .bio = foreign && !bio.empty() ? translated(bio, me->readLang()) : bio,
      .bioOriginal = foreign && !bio.empty() ? std::optional<std::string>(bio) : std::nullopt};
  profile.readLang = me->readLang();
  profile.theirReadLang = other->readLang();
  profile.peerVoice = VoiceChoice::fromJson(json::field(other->me, "voice"));
  // Consent is kept per account, not per chat, so each side's flag comes from that person's own
  // data.
  profile.aiConsent.mine = json::readFlag(json::field(json::field(me->me, "consent"), "ai"));
  profile.aiConsent.theirs = json::readFlag(json::field(json::field(other->me, "consent"), "ai"));
  profile.muted = db_.query("SELECT muted FROM members WHERE chat_id = ?1 AND account_id = ?2")
                      .bind(1, chatId)
                      .bind(2, accountId)
                      .intOrNone()
                      .value_or(0) != 0;
  profile.blocked = blocks_.has(accountId, other->id);
  return profile.toJson();
}

bool Chats::setMuted(const std::string& chatId, const std::string& accountId, bool muted) {
  db_.query("UPDATE members SET muted = ?3 WHERE chat_id = ?1 AND account_id = ?2")
      .bind(1, chatId)
      .bind(2, accountId)
      .bind(3, muted)
      .run();
  // SQLite counts the rows an UPDATE matched, even when the value stays the same. Muting a muted
  // chat therefore gives true, and false means there is no such member.
  return db_.changes() > 0;
}

bool Chats::raiseDelivered(const std::string& chatId, const std::string& accountId,
                           std::int64_t seq) {
  // The comparison sits in the UPDATE itself, so a late or repeated report cannot lower the
  // position: at 7, a report of 5 or 7 matches no row and gives false.
  db_.query(
         "UPDATE members SET delivered_seq = ?3 WHERE chat_id = ?1 AND account_id = ?2 "
         "AND delivered_seq < ?3")
      .bind(1, chatId)
      .bind(2, accountId)
      .bind(3, seq)
      .run();
  return db_.changes() > 0;
}

bool Chats::raiseRead(const std::string& chatId, const std::string& accountId, std::int64_t seq) {
  // What has been read has also been delivered, so both positions move together. From read 4 and
  // delivered 6, a seq of 9 makes both 9, while a seq of 5 gives read 5 and leaves delivered at 6.
  db_.query(
         "UPDATE members SET read_seq = ?3, delivered_seq = MAX(delivered_seq, ?3) "
         "WHERE chat_id = ?1 AND account_id = ?2 AND read_seq < ?3")
      .bind(1, chatId)
      .bind(2, accountId)
      .bind(3, seq)
      .run();
  return db_.changes() > 0;
}

// An unknown chat updates no row and gives 0, whereas a chat that exists gives its raised count.
std::int64_t Chats::nextRev(const std::string& chatId) {
  db_.query("UPDATE chats SET rev = rev + 1 WHERE id = ?1").bind(1, chatId).run();
  return rev(chatId);
}

std::int64_t Chats::rev(const std::string& chatId) const {
  return db_.query("SELECT rev FROM chats WHERE id = ?1").bind(1, chatId).intOrNone().value_or(0);
}

// Counts in the chat's row rather than from the highest stored message, so a number is not given
// out again when messages go. Read positions and the unread count rely on these numbers only
// rising. An unknown chat gives 0.
std::int64_t Chats::nextSeq(const std::string& chatId) {
  db_.query("UPDATE chats SET last_seq = last_seq + 1 WHERE id = ?1").bind(1, chatId).run();
  return db_.query("SELECT last_seq FROM chats WHERE id = ?1")
      .bind(1, chatId)
      .intOrNone()
      .value_or(0);
}

}  // namespace mirelvoss::localservice
