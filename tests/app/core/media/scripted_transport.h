#pragma once
// An upload transport for tests that need to script the service's answers exactly or hold a
// request in flight. By default it behaves like a small service: open gives "m1" and the
// part size, parts are kept, the status lists them, completion answers 409 with what it holds
// until every part is there. Scripted answers go first, per request key:
//
//   "open", "status", "part <n>", "complete", "delete"
//
//   ScriptedTransport t;
//   t.script["part 2"] = {{std::nullopt, 0}, {std::nullopt, 503}};   // then the default
//   t.holdKeys.insert("open");   // the open waits until t.release()
//
// A part's body is read from its device as a connection would, 64 KiB at a time, reporting
// each slice; a device that fails gives the answer of a broken connection (status 0).

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <QIODevice>

#include "app/core/media/upload_transport.h"
#include "base/shared_future.h"

namespace mirelvoss::test {

class ScriptedTransport final : public UploadTransport {
 public:
  struct Call {
    std::string key;
    QString method;
    QString path;
    std::optional<Json> body;
    QByteArray bytes;  // a part's body as read
  };

  std::int64_t partSize = 4;
  std::string mediaId = "m1";
  std::int64_t size = 0;  // taken from the open request
  std::set<int> held;
  std::vector<Call> calls;
  std::map<std::string, std::deque<UploadAnswer>> script;
  std::set<std::string> holdKeys;

  void release() {
    auto waiting = std::exchange(holds_, {});
    for (Completer<void>& hold : waiting) hold.complete();
  }
  int heldRequests() const { return static_cast<int>(holds_.size()); }

  // The keys of the calls so far, in order: "open", "part 1", ...
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const Call& call : calls) out.push_back(call.key);
    return out;
  }

  QCoro::Task<UploadAnswer> json(QString method, QString path, std::optional<Json> body) override {
    std::string key = method == QLatin1String("DELETE")           ? "delete"
                      : method == QLatin1String("GET")            ? "status"
                      : path.endsWith(QLatin1String("/complete")) ? "complete"
                                                                  : "open";
    calls.push_back(Call{key, method, path, body, {}});
    co_await holdIf(key);
    co_return answer(key, body);
  }

  QCoro::Task<UploadAnswer> part(QString path, UploadBody bytes, OnSent onSent) override {
    const int n = path.section(u'/', -1).toInt();
    std::string key = "part " + std::to_string(n);
    Call call{key, QStringLiteral("PUT"), path, std::nullopt, {}};
    bool broken = false;
    while (call.bytes.size() < bytes.length) {
      QByteArray slice =
          bytes.device->read(std::min<qint64>(65'536, bytes.length - call.bytes.size()));
      if (slice.isEmpty()) {
        broken = true;
        break;
      }
      call.bytes += slice;
      if (onSent) onSent(call.bytes.size());
    }
    calls.push_back(call);
    co_await holdIf(key);
    if (broken) co_return UploadAnswer{std::nullopt, 0};
    co_return answer(key, std::nullopt);
  }

 private:
  QCoro::Task<void> holdIf(const std::string& key) {
    if (!holdKeys.contains(key)) co_return;
    Completer<void> hold;
    holds_.push_back(hold);
    SharedFuture<void> released = hold.future();
    co_await released;
  }

  UploadAnswer answer(const std::string& key, const std::optional<Json>& body) {
    auto scripted = script.find(key);
    if (scripted != script.end() && !scripted->second.empty()) {
      UploadAnswer next = scripted->second.front();
      scripted->second.pop_front();
      if (next.status == 200 && key.starts_with("part ")) held.insert(std::stoi(key.substr(5)));
      return next;
    }
    if (key == "open") {
      size = body ? json::field(*body, "size").get<std::int64_t>() : 0;
      return {Json{{"mediaId", mediaId}, {"partSize", partSize}, {"parts", 0}}, 200};
    }
    if (key == "status") return {Json{{"received", heldList()}}, 200};
    if (key == "complete") {
      const std::int64_t parts = std::max<std::int64_t>(1, (size + partSize - 1) / partSize);
      if (static_cast<std::int64_t>(held.size()) >= parts)
        return {Json{{"ok", true}, {"state", "ready"}, {"mime", "x"}}, 200};
      return {Json{{"error", "parts_missing"}, {"received", heldList()}}, 409};
    }
    if (key.starts_with("part ")) {
      held.insert(std::stoi(key.substr(5)));
      return {Json{{"ok", true}}, 200};
    }
    return {Json{{"ok", true}}, 200};
  }

  Json heldList() const {
    Json list = Json::array();
    for (int n : held) list.push_back(n);
    return list;
  }

  std::vector<Completer<void>> holds_;
};

}  // namespace mirelvoss::test
