/*
 * Takes a complaint form through its field checks, counts the sender's recent rows against a limit
 * and stores what passes. The first field that fails ends the request, so the answer names one
 * field even when several are bad. The complaints table doubles as the rate counter: no count is
 * kept in memory, and a refused request adds no row and so does not use up the allowance.
 */
#include "localservice/complaints.h"

#include <QRegularExpression>
#include <QString>

#include "app/gen/api.h"
#include "base/clock.h"
#include "localservice/api_error.h"
#include "localservice/api_routes.h"
#include "localservice/db.h"
#include "localservice/ids.h"

namespace mirelvoss::localservice {

namespace {

constexpr const char* kComplaintTypes[] = {"report", "decision", "privacy", "imageNotRemoved",
                                           "other"};
// One hour, measured back from each request rather than restarted on the clock hour.
constexpr std::int64_t kComplaintWindowMs = 3'600'000;

HttpResponse fieldRefused(const char* field) {
  return HttpResponse::json(400, Json{{"error", "invalid"}, {"field", field}});
}

// The trimmed text of a string member, or none when it is not one.
std::optional<QString> trimmedText(const Json& body, const char* key) {
  const Json& value = json::field(body, key);
  if (!value.is_string()) return std::nullopt;
  return QString::fromStdString(value.get<std::string>()).trimmed();
}

}  // namespace

Complaints::Complaints(Db& db, Clock& clock) : db_(db), clock_(clock) {}

HttpResponse Complaints::file(const std::string& sender, const HttpRequest& request) {
  const Json body = bodyOf(request);
  static const QRegularExpression emailPattern(
      QStringLiteral("^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+$"));
  const std::optional<QString> email = trimmedText(body, "email");
  if (!email || email->size() > kMaxEmail || !emailPattern.match(*email).hasMatch())
    return fieldRefused("email");
  const Json& type = json::field(body, "type");
  // Compared untrimmed and case-sensitively, so "Report" or " report" is refused.
  if (!type.is_string() || std::find(std::begin(kComplaintTypes), std::end(kComplaintTypes),
                                     type.get<std::string>()) == std::end(kComplaintTypes))
    return fieldRefused("type");
  const std::optional<QString> text = trimmedText(body, "body");
  // Measured after trimming, so a text of spaces alone counts as empty.
  if (!text || text->isEmpty() || text->size() > kMaxBody) return fieldRefused("body");
  const std::optional<QString> lang = trimmedText(body, "lang");
  if (!lang || lang->isEmpty() || lang->size() > 35) return fieldRefused("lang");

  const std::int64_t now = clock_.nowMs();
  // With kPerHour at 5, a sixth complaint within the hour gets 429. The comparison is strict, so a
  // row exactly 3,600,000 ms old no longer counts.
  const std::int64_t recent =
      db_.query("SELECT COUNT(*) FROM complaints WHERE sender = ?1 AND created_ms > ?2")
          .bind(1, sender)
          .bind(2, now - kComplaintWindowMs)
          .intOrNone()
          .value_or(0);
  if (recent >= kPerHour) return HttpResponse::error(429, "rate_limited");

  const std::string id = newId();
  db_.query(
         "INSERT INTO complaints (id, sender, email, type, body, lang, created_ms) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
      .bind(1, id)
      .bind(2, sender)
      .bind(3, email->toStdString())
      .bind(4, type.get<std::string>())
      .bind(5, text->toStdString())
      .bind(6, lang->toStdString())
      .bind(7, now)
      .run();
  // Privacy questions go to their own desk; a picture still up is looked at first.
  const std::string sentKey = type == "privacy"           ? "complaint.sent.privacy"
                              : type == "imageNotRemoved" ? "complaint.sent.expedited"
                                                          : "complaint.sent";
  return HttpResponse::json(200, ComplaintResponse{.id = id, .sentKey = {sentKey}}.toJson());
}

}  // namespace mirelvoss::localservice
