// The reads of the realtime protocol: sync by revision, older history, one quoted message,
// back-translations and the glossary.
#include <algorithm>
#include <vector>

#include <QString>

#include "base/clock.h"
#include "localservice/accounts.h"
#include "localservice/chats.h"
#include "localservice/db.h"
#include "localservice/ids.h"
#include "localservice/messages.h"
#include "localservice/translate.h"

namespace mirelvoss::localservice {

namespace {

// Compared with QString::size(), so a character outside the basic plane counts as two.
constexpr int kMaxTerm = 100;  // UTF-16 code units of a glossary source text

// The messages of a chat that one account still sees, as a condition on "messages".
#define VISIBLE_TO_2                                                                         \
  "deleted = 0 AND NOT EXISTS (SELECT 1 FROM hidden h WHERE h.message_id = messages.id AND " \
  "h.account_id = ?2)"

// The seq at and below which every message of the chat is gone for the account (deleted for
// both, or hidden from it): up to the first message it still sees, or the whole chat when it
// sees none. 0 while the chat's first message still shows.
std::int64_t clearedSeq(Db& db, const std::string& chatId, const std::string& accountId) {
  // An aggregate always gives one row, and MIN over no rows is NULL, which COALESCE passes over.
  // With seqs 1 to 5 and 1 and 2 hidden, the first seen is 3 and the answer 2; with all five gone
  // it is 5; in an empty chat 0. A gap after a message that still shows does not count.
  auto rows = db.query(
      "SELECT COALESCE((SELECT MIN(seq) - 1 FROM messages WHERE chat_id = ?1 AND " VISIBLE_TO_2
      "), (SELECT MAX(seq) FROM messages WHERE chat_id = ?1), 0)");
  rows.bind(1, chatId).bind(2, accountId);
  return rows.next() ? rows.integer(0) : 0;
}

Json messageEvent(std::string_view type, Json message) {
  return Json{{"type", std::string(type)}, {"message", std::move(message)}};
}

}  // namespace

// Sends one event per message and then "sync.done", which carries the cursor to ask from next. The
// client may take that cursor only after the events before it, so "sync.done" has to stay last.
void Messages::sync(const Actor& actor, const ClientSync& sync) {
  std::optional<Reader> reader = readerOf(chats_, accounts_, sync.chatId, actor.accountId);
  if (!reader) return skip(sync.kType, "not a member");
  const std::int64_t chatRev = chats_.rev(sync.chatId);
  auto send = [&](const Json& out) { outlet_.toConnection(actor.connection, out); };

  std::int64_t rev = chatRev;
  bool more = false;
  // A client without a cursor, or with one this chat never reached, gets the whole chat:
  // every live message, named, so that it drops whatever else it holds.
  const bool full = sync.afterRev <= 0 || sync.afterRev > chatRev;
  if (full) {
    // The whole chat goes out in one run, without a page limit, so "more" stays false and the
    // cursor is the chat's own revision. Gone messages are left out by the query, not named as
    // removed.
    auto rows = db_.query("SELECT " MESSAGE_COLUMNS
                          " FROM messages WHERE chat_id = ?1 AND " VISIBLE_TO_2 " ORDER BY seq");
    for (rows.bind(1, sync.chatId).bind(2, actor.accountId); rows.next();)
      send(messageEvent("message.new", messageView(db_, messageFrom(rows), *reader, media_)));
  } else {
    std::vector<MessageRow> changed;
    // Deleted and hidden rows are not filtered out here, because the client may still hold them
    // and has to be told. A row has only its latest rev, so a message changed five times since the
    // cursor comes once, in its present state. One row over the page is asked for, just to learn
    // whether more follow.
    auto rows = db_.query("SELECT " MESSAGE_COLUMNS
                          " FROM messages WHERE chat_id = ?1 AND rev > ?2 ORDER BY rev LIMIT ?3");
    for (rows.bind(1, sync.chatId).bind(2, sync.afterRev).bind(3, kSyncPage + 1); rows.next();)
      changed.push_back(messageFrom(rows));
    if (changed.size() > static_cast<std::size_t>(kSyncPage)) {
      changed.resize(kSyncPage);
      more = true;
      // The cursor stops at the last row that is really sent; the chat's revision here would make
      // the client pass over the rows left for the next page.
      rev = changed.back().rev;
    }
    for (const MessageRow& row : changed) {
      // With a cursor of 10, a message made at 8 and edited at 12 goes as an update, and one made
      // at 11 and edited at 12 as new. One made at 11 and deleted at 12 is not mentioned at all.
      const bool known = row.createdRev <= sync.afterRev;
      if (row.deleted || hiddenFor(db_, row.id, actor.accountId)) {
        // Gone: only a client that had it needs telling.
        if (known) send(Json{{"type", "message.removed"}, {"id", row.id}});
      } else {
        send(messageEvent(known ? "message.updated" : "message.new",
                          messageView(db_, row, *reader, media_)));
      }
    }
  }

  Json done = event("sync.done");
  done["chatId"] = sync.chatId;
  done["rev"] = rev;
  done["more"] = more;
  done["full"] = full;
  // Lets a client drop old messages in one step, up to this seq, without a removal event for each.
  done["clearedSeq"] = clearedSeq(db_, sync.chatId, actor.accountId);
  done["readSeq"] = reader->mine.readSeq;
  // A member who keeps reads private shows as 0 here, the same rule messageView applies to the
  // status of each message.
  done["receipts"] = {{"delivered", reader->theirs.deliveredSeq},
                      {"read", reader->theirsShowSeen ? reader->theirs.readSeq : 0}};
  send(done);
}

// Answers with the visible messages just below beforeSeq, oldest first. A client that wants to
// reach a certain message, such as a quoted one, gives untilSeq to get a longer page.
void Messages::history(const Actor& actor, const ClientHistory& history) {
  std::optional<Reader> reader = readerOf(chats_, accounts_, history.chatId, actor.accountId);
  if (!reader) return skip(history.kType, "not a member");
  std::int64_t limit = kHistoryPage;
  // From 500 back to 420 is 80 messages, counting 420 and not 500. The clamp lifts a smaller or
  // negative distance to a normal page and cuts a larger one at kHistoryMost. Messages the account
  // no longer sees do not use up the limit, so gaps never make the page fall short of untilSeq.
  if (history.untilSeq)
    limit = std::clamp<std::int64_t>(history.beforeSeq - *history.untilSeq, limit, kHistoryMost);

  std::vector<MessageRow> page;
  // Descending order makes LIMIT keep the messages nearest to beforeSeq; ascending would give the
  // start of the chat instead.
  auto rows = db_.query("SELECT " MESSAGE_COLUMNS
                        " FROM messages WHERE chat_id = ?1 AND seq < ?3 AND " VISIBLE_TO_2
                        " ORDER BY seq DESC LIMIT ?4");
  for (rows.bind(1, history.chatId)
           .bind(2, actor.accountId)
           .bind(3, history.beforeSeq)
           .bind(4, limit);
       rows.next();)
    page.push_back(messageFrom(rows));
  std::reverse(page.begin(), page.end());

  // Asked with a query of its own, so a page that happens to end at the chat's first visible
  // message says false. An empty page means nothing visible lies below beforeSeq, so false is
  // right there too.
  bool more = false;
  if (!page.empty()) {
    more = db_.query("SELECT 1 FROM messages WHERE chat_id = ?1 AND seq < ?3 AND " VISIBLE_TO_2)
               .bind(1, history.chatId)
               .bind(2, actor.accountId)
               .bind(3, page.front().seq)
               .next();
  }
  Json messages = Json::array();
  for (const MessageRow& row : page) messages.push_back(messageView(db_, row, *reader, media_));
  Json out = event("history");
  out["chatId"] = history.chatId;
  // Echoed so that the client can tell which of its requests this answers.
  out["beforeSeq"] = history.beforeSeq;
  out["messages"] = std::move(messages);
  out["more"] = more;
  outlet_.toConnection(actor.connection, out);
}

void Messages::fetch(const Actor& actor, const ClientMessageFetch& fetch) {
  Json out = event("message.fetched");
  out["id"] = fetch.id;
  std::optional<MessageRow> row = visible(fetch.id, actor.accountId);
  // A message that is missing, deleted, hidden or in another's chat gives the same null, so the
  // answer does not tell these apart.
  out["message"] = row ? view(*row, actor.accountId) : Json();
  outlet_.toConnection(actor.connection, out);
}

// Works from the text as written, not from the translation shown. A message without text, such as
// a photo with no caption, answers "failed" with no body.
void Messages::back(const Actor& actor, const ClientMessageBack& back) {
  Json out = event("message.back");
  out["id"] = back.id;
  std::optional<MessageRow> row = visible(back.id, actor.accountId);
  std::optional<Account> reader = accounts_.byId(actor.accountId);
  if (row && reader && !row->body.empty()) {
    out["status"] = "done";
    out["body"] = backTranslated(row->body, reader->readLang());
  } else {
    out["status"] = "failed";
  }
  outlet_.toConnection(actor.connection, out);
}

// The id settles the order of terms made at the same moment, so the list does not shuffle between
// two reads.
Json Messages::glossaryEvent(const std::string& chatId) {
  Json terms = Json::array();
  auto rows = db_.query(
      "SELECT id, chat_id, source_lang, source, target_lang, target, created_by, created_at "
      "FROM glossary WHERE chat_id = ?1 ORDER BY created_at, id");
  for (rows.bind(1, chatId); rows.next();) {
    terms.push_back(Json{{"id", rows.text(0)},
                         {"chatId", rows.text(1)},
                         {"sourceLang", rows.text(2)},
                         {"source", rows.text(3)},
                         {"targetLang", rows.text(4)},
                         {"target", rows.text(5)},
                         {"createdBy", rows.text(6)},
                         {"createdAt", rows.text(7)}});
  }
  Json out = event("glossary.terms");
  out["chatId"] = chatId;
  out["terms"] = std::move(terms);
  return out;
}

void Messages::glossaryList(const Actor& actor, const ClientGlossaryList& list) {
  // Used as a membership test: there is another member only for an account that is in the chat
  // itself.
  if (!chats_.otherMember(list.chatId, actor.accountId)) return skip(list.kType, "not a member");
  outlet_.toConnection(actor.connection, glossaryEvent(list.chatId));
}

// Adds a term from the adder's language to the other member's. The client gets either
// "glossary.failed" or the new list, which also serves as the confirmation.
void Messages::glossaryAdd(const Actor& actor, const ClientGlossaryAdd& add) {
  std::optional<Reader> reader = readerOf(chats_, accounts_, add.chatId, actor.accountId);
  if (!reader) return skip(add.kType, "not a member");
  const QString source = QString::fromStdString(add.source).trimmed();
  bool taken = false;
  auto sources = db_.query("SELECT source FROM glossary WHERE chat_id = ?1");
  for (sources.bind(1, add.chatId); sources.next() && !taken;) {
    // Compared in Qt and not in SQL, as SQLite by itself folds case for ASCII letters only.
    // Languages are not looked at, so a source already listed by either member, for any pair, is
    // taken.
    taken = QString::fromStdString(sources.text(0)).compare(source, Qt::CaseInsensitive) == 0;
  }
  if (source.isEmpty() || source.size() > kMaxTerm || taken) {
    Json out = event("glossary.failed");
    out["chatId"] = add.chatId;
    // The text as it was sent, not the trimmed one, so the client can find its own entry.
    out["source"] = add.source;
    outlet_.toConnection(actor.connection, out);
    return;
  }
  const std::string text = source.toStdString();
  db_.query(
         "INSERT INTO glossary (id, chat_id, source_lang, source, target_lang, target, "
         "created_by, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
      .bind(1, newId())
      .bind(2, add.chatId)
      .bind(3, reader->lang)
      .bind(4, text)
      .bind(5, reader->otherLang)
      .bind(6, add.target ? *add.target : translated(text, reader->otherLang))
      .bind(7, actor.accountId)
      .bind(8, isoTime(clock_.nowMs()))
      .run();
  // Both members learn the new list.
  const Json terms = glossaryEvent(add.chatId);
  // One event serves both, as the terms hold nothing that depends on the reader.
  for (const std::string& account : {reader->id, reader->otherId})
    outlet_.toAccount(account, terms);
}

}  // namespace mirelvoss::localservice
