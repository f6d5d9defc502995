/*
 * Answers a search within one chat by folding the query and each stored text alike and comparing
 * them in memory; the SQL just narrows and orders the rows. handle() takes a request through its
 * gates in order (method, session, chat membership, rate, then the body), and page() walks the
 * messages from newest to oldest until it has enough hits or has looked at enough rows. The seq of
 * the last row looked at becomes the cursor for the next page. The search times behind the rate
 * limit are kept in memory, per account.
 */
#include "localservice/search_routes.h"

#include <limits>
#include <optional>

#include <QRegularExpression>

#include "base/clock.h"
#include "localservice/api_error.h"
#include "localservice/api_routes.h"
#include "localservice/chats.h"
#include "localservice/db.h"
#include "localservice/message_view.h"

namespace mirelvoss::localservice {

namespace {

constexpr int kShortestQuery = 2;  // code points
constexpr int kLongestQuery = 100;

// Trimmed, every run of white space one space, lower case: how the client compares queries.
QString searchFolded(const QString& text) {
  static const QRegularExpression spaces(QStringLiteral("\\s+"),
                                         QRegularExpression::UseUnicodePropertiesOption);
  // Both ends are trimmed before the runs are replaced, so no space is left at the edges: "  Hello
  // \n World " becomes "hello world".
  return text.trimmed().replace(spaces, QStringLiteral(" ")).toLower();
}

}  // namespace

// The messages with words that the account still sees, below a seq; a view-once item's
// caption is seen only while it is open, so it is not searched.
#define SEARCHABLE_MESSAGES                                                                    \
  "FROM messages WHERE chat_id = ?1 AND seq < ?3 AND deleted = 0 AND body != '' AND kind NOT " \
  "IN ('system', 'call') AND NOT EXISTS (SELECT 1 FROM hidden h WHERE h.message_id = "         \
  "messages.id AND h.account_id = ?2) AND NOT EXISTS (SELECT 1 FROM secrets s WHERE "          \
  "s.message_id = messages.id)"

SearchRoutes::SearchRoutes(Db& db, Accounts& accounts, Chats& chats, const ApiRoutes& api,
                           Clock& clock)
    : db_(db), accounts_(accounts), chats_(chats), api_(api), clock_(clock) {}

// The method is not looked at, so that another method on this path gets its 405 from handle().
// handle() relies on the four segments checked here when it reads the chat id from the third.
bool SearchRoutes::owns(const HttpRequest& request) {
  const QStringList& path = request.segments;
  return path.size() == 4 && path[0] == QLatin1String("api") && path[1] == QLatin1String("chats") &&
         path[3] == QLatin1String("search");
}

HttpResponse SearchRoutes::handle(const HttpRequest& request) {
  try {
    if (request.method != "POST") throw ApiError(405, "method_not_allowed");
    const std::string accountId = api_.appUserOf(request);
    const std::string chatId = request.segments[2].toStdString();
    // Another account's chat and a chat that does not exist look the same.
    if (!chats_.otherMember(chatId, accountId)) throw ApiError(404, "not_found");
    // The limit is checked before the body is read, so requests with a bad query go through it as
    // well.
    if (!withinLimit(searches_[accountId], clock_.nowMs(), kSearchWindowMs, kSearchBurst))
      throw ApiError(429, "rate_limited");

    const Json body = bodyOf(request);
    const Json& q = json::field(body, "q");
    if (!q.is_string()) throw ApiError(400, "invalid");
    std::int64_t before = std::numeric_limits<std::int64_t>::max();
    if (const Json& cursor = json::field(body, "before"); !cursor.is_null()) {
      if (!cursor.is_number_integer() || cursor.get<std::int64_t>() < 1)
        throw ApiError(400, "invalid");
      before = cursor.get<std::int64_t>();
    }
    const QString query = searchFolded(QString::fromStdString(q.get<std::string>()));
    // Counted after folding and in code points: "  a  " has length 1 and is too short, and an
    // emoji stored as two UTF-16 units counts as one.
    const qsizetype length = query.toUcs4().size();
    if (length < kShortestQuery) throw ApiError(400, "query_short");
    if (length > kLongestQuery) throw ApiError(400, "query_long");
    return HttpResponse::json(200, page(chatId, accountId, query, before));
  } catch (const ApiError& error) {
    return HttpResponse::error(error.status(), error.code());
  }
}

Json SearchRoutes::page(const std::string& chatId, const std::string& accountId,
                        const QString& query, std::int64_t before) {
  std::optional<Reader> reader = readerOf(chats_, accounts_, chatId, accountId);
  if (!reader) throw ApiError(404, "not_found");
  Json hits = Json::array();
  std::optional<std::int64_t> lowest;
  int scanned = 0;
  auto rows = db_.query("SELECT id, seq, sender_id, body, lang " SEARCHABLE_MESSAGES
                        " ORDER BY seq DESC LIMIT ?4");
  // The LIMIT bounds the rows looked at, not the hits, which keeps the cost of a rare word fixed.
  for (rows.bind(1, chatId).bind(2, accountId).bind(3, before).bind(4, kSearchScan); rows.next();) {
    ++scanned;
    // Set before the match is tested, so that misses move the cursor too; 200 rows without a hit
    // still lead on to older ones.
    lowest = rows.integer(1);
    if (!searchFolded(QString::fromStdString(rows.text(3))).contains(query)) continue;
    // A received message in another language is shown translated: the words matched are
    // those of its original.
    const bool translated = rows.text(2) != accountId && rows.text(4) != reader->lang;
    hits.push_back(Json{{"id", rows.text(0)},
                        {"seq", *lowest},
                        {"in", std::string(translated ? "original" : "body")}});
    if (int(hits.size()) == kSearchPage) break;
  }

  Json next;
  // When neither bound was reached the rows ran out: 37 rows with 4 hits leave next null.
  const bool cut = int(hits.size()) == kSearchPage || scanned == kSearchScan;
  // A bound can also be met by the very last message. The probe with lowest as the new upper end
  // tells these cases apart, so a chat of exactly 200 searchable messages offers no empty second
  // page.
  if (cut && lowest &&
      db_.query("SELECT 1 " SEARCHABLE_MESSAGES " LIMIT 1")
          .bind(1, chatId)
          .bind(2, accountId)
          .bind(3, *lowest)
          .next())
    next = *lowest;
  return Json{{"hits", std::move(hits)}, {"next", std::move(next)}};
}

#undef SEARCHABLE_MESSAGES

}  // namespace mirelvoss::localservice
