#pragma once
// The one way to the service's HTTPS interface. Every call resolves its path against the
// base address, sends the session cookie, bounds each of its two waits (for the answer's head,
// then for its body) with a time-out, takes a session cookie that the answer sets or deletes
// into the session store, reads a 2xx answer with the caller's reader and turns every failure
// into ApiException. 401 answers, and 403 answers with "consent_required", are also published
// on refused() (after the call has failed), which makes the session check itself again.
//
//   MeDto me = co_await api->get<MeDto>("/api/me", readRecord<MeDto>);
//   co_await api->send<OkResponse>("POST", "/api/auth/request", body, readRecord<OkResponse>);
//   co_await api->putBytes<Json>(path, UploadBody::of(file, length), readAny, onSent);
//   Rows rows = co_await api->getList<Rows>("/api/chats", "chats", readRows);
//
// A reader gets the decoded body, JSON null for an empty one; a json::FormatError it throws
// fails the call with "bad_response".

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include "app/core/session/store/session_store.h"
#include "app/gen/api.h"
#include "base/clock.h"
#include "base/provider.h"

class QNetworkReply;

namespace mirelvoss {

// The one error of the HTTPS client.
class ApiException : public std::exception {
 public:
  // error: the service's own code, "network" (status 0), "bad_response", "session_storage",
  // "http_<status>", or "unexpected" (made by callers); body: the JSON object of a non-2xx
  // answer.
  ApiException(QString error, int status, std::optional<Json> body = std::nullopt);

  static ApiException network() { return ApiException(QStringLiteral("network"), 0); }

  const QString& error() const { return error_; }
  int status() const { return status_; }
  const std::optional<Json>& body() const { return body_; }
  // "ApiException(<error>, <status>)"
  QString toString() const { return QString::fromStdString(what_); }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  QString error_;
  int status_;
  std::optional<Json> body_;
  std::string what_;
};

template <class T>
using Reader = std::function<T(const Json&)>;
// The reader of an answer whose list is handed over as texts (Api::getList): the items of the
// list are null in the answer, and `items` holds the text of each, in order.
template <class T>
using ListReader = std::function<T(const Json& answer, const std::vector<std::string_view>& items)>;

// The reader of a wire record, and the reader that takes any answer as it is.
template <class R>
R readRecord(const Json& value) {
  return R::fromJson(value);
}
inline Json readAny(const Json& value) {
  return value;
}
// Told the number of bytes handed over so far.
using OnSent = std::function<void(qint64 sent)>;

// The raw body of a PUT: a readable device positioned at its first byte, and how many bytes
// to send. The device is read as the connection takes the bytes, never whole.
struct UploadBody {
  std::shared_ptr<QIODevice> device;
  qint64 length = 0;

  static UploadBody bytes(QByteArray data);
  static UploadBody of(std::shared_ptr<QIODevice> device, qint64 length) {
    return {std::move(device), length};
  }
};

// True once a reply's head (or its end) arrived, false when the time-out ran out first.
QCoro::Task<bool> replyHead(QNetworkReply* reply, Clock& clock, std::int64_t timeoutMs);

class Api : public QObject, public std::enable_shared_from_this<Api> {
  Q_OBJECT

 public:
  static constexpr std::int64_t kTimeoutMs = 30'000;
  static constexpr std::int64_t kUploadTimeoutMs = 120'000;
  static constexpr std::int64_t kDeviceTimeoutMs = 3'000;
  static constexpr std::int64_t kSignOutTimeoutMs = 10'000;
  static constexpr qint64 kSliceSize = 65'536;
  // Far above any real answer; a longer one is not read and counts as not JSON.
  static constexpr qint64 kMaxAnswerBytes = 8 * 1024 * 1024;

  static std::shared_ptr<Api> create(QUrl base, std::shared_ptr<SessionStore> store,
                                     std::shared_ptr<QNetworkAccessManager> client,
                                     Clock& clock = SystemClock::instance());

  template <class T>
  QCoro::Task<T> get(QString path, Reader<T> parse, bool reportRefusal = true) {
    return send<T>(QStringLiteral("GET"), std::move(path), std::nullopt, std::move(parse),
                   reportRefusal);
  }
  // As get, for an answer with a long list (the member `list` of the answer's object) whose
  // items the reader mostly saw before: a 2xx answer's items are checked as JSON but not
  // decoded, and handed over as their texts.
  template <class T>
  QCoro::Task<T> getList(QString path, std::string list, ListReader<T> parse) {
    Call call;
    call.method = "GET";
    call.path = std::move(path);
    call.list = std::move(list);
    return parsed<T>(std::move(call), [parse = std::move(parse)](const Answer& answer) {
      return parse(answer.body, answer.items);
    });
  }
  // method is upper-cased; body is sent as JSON when given.
  template <class T>
  QCoro::Task<T> send(QString method, QString path, std::optional<Json> body, Reader<T> parse,
                      bool reportRefusal = true) {
    Call call;
    call.method = method.toUpper().toLatin1();
    call.path = std::move(path);
    call.body = std::move(body);
    call.reportRefusal = reportRefusal;
    return parsed<T>(std::move(call), answerReader(std::move(parse)));
  }
  // A PUT of raw bytes, with 120 s for each wait; onSent hears of every 64 KiB slice taken.
  template <class T>
  QCoro::Task<T> putBytes(QString path, UploadBody bytes, Reader<T> parse, OnSent onSent = {}) {
    Call call;
    call.method = "PUT";
    call.path = std::move(path);
    call.bytes = std::move(bytes);
    call.onSent = std::move(onSent);
    call.timeoutMs = kUploadTimeoutMs;
    return parsed<T>(std::move(call), answerReader(std::move(parse)));
  }

  // The toast text of a notice, proved by the device key instead of the session.
  QCoro::Task<NativeNoticeResponse> postAsDevice(NativeNotice notice, QString deviceKey);
  // Clears the stored session; tells the service in the background with the old cookie.
  QCoro::Task<void> signOut();
  // No refusals are published after this.
  void close() { closed_ = true; }

  QString toString() const { return QStringLiteral("Api(") + base_.toString() + ')'; }

 signals:
  void refused(const mirelvoss::ApiException& refusal);

 private:
  struct Call {
    QByteArray method;
    QString path;
    std::optional<Json> body;
    bool reportRefusal = true;
    std::optional<UploadBody> bytes;
    std::optional<QString> cookie;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    OnSent onSent;
    bool takeSession = true;
    std::optional<std::int64_t> timeoutMs;
    bool withSession = true;
    // The list of a 2xx answer handed over as texts (getList); none when empty.
    std::string list;
  };
  // A 2xx answer whose body is JSON. With a list asked for, its items are null in body and
  // their texts (in text) are in items.
  struct Answer {
    int status = 0;
    Json body;
    QByteArray text;
    std::vector<std::string_view> items;
  };
  template <class T>
  using AnswerReader = std::function<T(const Answer&)>;
  template <class T>
  static AnswerReader<T> answerReader(Reader<T> parse) {
    return [parse = std::move(parse)](const Answer& answer) { return parse(answer.body); };
  }

  Api(QUrl base, std::shared_ptr<SessionStore> store, std::shared_ptr<QNetworkAccessManager> client,
      Clock& clock);

  QCoro::Task<Answer> exchange(Call call);
  QCoro::Task<void> takeSession(const QByteArray& header, const Call& call, int status);
  void publish(const ApiException& refusal);
  // Logs a reader's rejection of a 2xx answer and fails the call.
  [[noreturn]] void unexpectedAnswer(const Call& call, int status, const char* message);

  template <class T>
  QCoro::Task<T> parsed(Call call, AnswerReader<T> parse) {
    auto self = shared_from_this();
    Answer answer = co_await exchange(call);
    std::string rejection;
    try {
      co_return parse(answer);
    } catch (const json::FormatError& e) {
      rejection = e.what();
    }
    unexpectedAnswer(call, answer.status, rejection.c_str());
  }

  QUrl base_;
  std::shared_ptr<SessionStore> store_;
  std::shared_ptr<QNetworkAccessManager> client_;
  Clock& clock_;
  bool closed_ = false;
};

// The path as logged: at most its first two segments, without ids or query.
QString areaOf(const QString& path);

// The process's one HTTP client; it keeps no cookies of its own and follows no redirects.
extern const Provider<std::shared_ptr<QNetworkAccessManager>> httpClientProvider;
// The Api over the configured base address, the session store and the HTTP client.
extern const Provider<std::shared_ptr<Api>> apiProvider;

}  // namespace mirelvoss
