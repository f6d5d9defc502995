/*
 * Checks a report about a message or a person, stores it, and returns its id with the key of the
 * text to show. The steps in file run from the form of the body through the reporter's access to
 * the target and the rate limits to the insert and an optional block. A refusal throws ApiError
 * before the report is written. The limits count stored reports, so refused ones do not use them
 * up.
 */
#include "localservice/reports.h"

#include <algorithm>
#include <iterator>

#include <QString>

#include "app/gen/api.h"
#include "base/clock.h"
#include "localservice/api_error.h"
#include "localservice/chats.h"
#include "localservice/db.h"
#include "localservice/ids.h"

namespace mirelvoss::localservice {

namespace {

// file checks a reason against this list before kSerious, so a serious reason must stand in both
// or it is refused.
constexpr const char* kReasons[] = {"child",  "myImage", "otherImage",    "threat", "hate",
                                    "terror", "fraud",   "impersonation", "spam",   "other"};
// The reasons that a person may need help with at once; they are looked at first.
constexpr const char* kSerious[] = {"child", "myImage", "otherImage", "threat", "terror"};
// A key outside the list for its kind is refused, so "block" on a message or "myImage" on a person
// gives 400.
constexpr const char* kMessageKeys[] = {"kind", "messageId", "reason", "details", "myImage"};
constexpr const char* kUserKeys[] = {"kind", "chatId", "userId", "reason", "details", "block"};

constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kDayMs = 24 * kHourMs;

bool among(const auto& list, const std::string& value) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// The result refers into body, which must outlive it.
const std::string& idIn(const Json& body, const char* key) {
  const Json& value = json::field(body, key);
  if (!value.is_string() || value.get_ref<const std::string&>().empty())
    throw ApiError(400, "invalid");
  return value.get_ref<const std::string&>();
}

}  // namespace

Reports::Reports(Db& db, Chats& chats, Clock& clock) : db_(db), chats_(chats), clock_(clock) {}

int Reports::countSince(const std::string& reporterId, std::int64_t sinceMs,
                        bool seriousOnly) const {
  // With serious >= 1 only flagged rows match, with >= 0 all do, so one statement serves both
  // limits. A report made exactly at sinceMs is not counted.
  return static_cast<int>(
      db_.query("SELECT COUNT(*) FROM reports WHERE reporter_id = ?1 AND created_ms > ?2 AND "
                "serious >= ?3")
          .bind(1, reporterId)
          .bind(2, sinceMs)
          .bind(3, seriousOnly ? 1 : 0)
          .intOrNone()
          .value_or(0));
}

Json Reports::file(const std::string& reporterId, const Json& body) {
  const Json& kind = json::field(body, "kind");
  // A kind that is not a string equals neither word and ends in the 400 below.
  const bool message = kind == "message";
  if (!message && kind != "user") throw ApiError(400, "invalid");
  for (const auto& [key, value] : body.items()) {
    if (!(message ? among(kMessageKeys, key) : among(kUserKeys, key)))
      throw ApiError(400, "invalid");
  }
  const Json& reason = json::field(body, "reason");
  if (!reason.is_string() || !among(kReasons, reason.get<std::string>()))
    throw ApiError(400, "invalid");
  std::optional<std::string> details;
  if (json::has(body, "details")) {
    const Json& value = json::field(body, "details");
    // The length is counted in UTF-16 units, not bytes: "é" counts as 1 although it takes two
    // bytes in UTF-8, and most emoji count as 2.
    if (!value.is_string() || QString::fromStdString(value.get<std::string>()).size() > kMaxDetails)
      throw ApiError(400, "invalid");
    details = value.get<std::string>();
  }
  // A report of one's own picture says so: the flag and the reason go together.
  if (message && (json::field(body, "myImage") == true) != (reason == "myImage"))
    throw ApiError(400, "invalid");
  const Json& block = json::field(body, "block");
  if (!block.is_null() && !block.is_boolean()) throw ApiError(400, "invalid");

  std::string target;
  if (message) {
    // Only a message of one of the reporter's chats that the reporter still sees.
    target = idIn(body, "messageId");
    const bool visible =
        db_.query(
               "SELECT 1 FROM messages m JOIN members mb ON mb.chat_id = m.chat_id "
               "AND mb.account_id = ?2 WHERE m.id = ?1 AND m.deleted = 0 AND NOT EXISTS "
               "(SELECT 1 FROM hidden h WHERE h.message_id = m.id AND h.account_id = ?2)")
            .bind(1, target)
            .bind(2, reporterId)
            .next();
    // An unknown message, a deleted or hidden one and one from a stranger's chat all get the same
    // answer, which does not tell them apart.
    if (!visible) throw ApiError(404, "not_found");
  } else {
    target = idIn(body, "userId");
    // The chat and the person must belong together: the reporter's counterpart in that chat has to
    // be the reported user.
    if (chats_.otherMember(idIn(body, "chatId"), reporterId) != target)
      throw ApiError(404, "not_found");
  }

  const bool serious = among(kSerious, reason.get<std::string>());
  const std::int64_t now = clock_.nowMs();
  // A serious report must pass both limits, and this one answers first when both are reached. The
  // new report is not stored yet, so the count holds earlier ones only.
  if (serious && countSince(reporterId, now - kDayMs, true) >= kSeriousPerDay)
    throw ApiError(429, "too_many_serious");
  if (countSince(reporterId, now - kHourMs, false) >= kPerHour) throw ApiError(429, "rate_limited");

  const std::string id = newId();
  db_.query(
         "INSERT INTO reports (id, reporter_id, kind, target, reason, details, serious, "
         "created_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
      .bind(1, id)
      .bind(2, reporterId)
      .bind(3, message ? "message" : "user")
      .bind(4, target)
      .bind(5, reason.get<std::string>())
      .bind(6, details)
      .bind(7, serious)
      .bind(8, now)
      .run();
  // Only a report about a person can carry "block", so target is an account id here.
  if (block == true) chats_.blocks().set(reporterId, target, true, now);

  std::string sentKey = "report.sent";
  // "myImage" is also serious, so it has to be tested first or a message would get
  // "report.sentSerious". A person reported for it goes on to "report.sent.personSerious".
  if (reason == "myImage" && message) {
    sentKey = "report.sent.myImage";
  } else if (serious) {
    sentKey = message ? "report.sentSerious" : "report.sent.personSerious";
  }
  return ReportResponse{.id = id, .sentKey = {sentKey}}.toJson();
}

}  // namespace mirelvoss::localservice
