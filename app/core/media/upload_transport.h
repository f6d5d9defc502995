#pragma once
// The HTTPS side of uploads: every call of an upload goes through a transport that turns
// each outcome into an answer (body, status) instead of an error.
//
//   UploadAnswer a = co_await transport->json("POST", "/api/media/uploads", body);
//   if (a.status == 200) ... a.body ...;   // any 2xx is 200; 0 means there was no answer
//
// ApiUploadTransport is the one over the HTTPS client; tests put scripted ones in its place.

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

#include "app/core/net/api.h"
#include "app/gen/wire.h"

namespace mirelvoss {

struct UploadAnswer {
  std::optional<Json> body;  // the decoded reply, when there was one
  int status = 0;            // 200 for any success, the refusal's status, 0 for no answer
};

class UploadTransport {
 public:
  virtual ~UploadTransport() = default;
  // A JSON call: "GET" without a body, any other method with the optional body.
  virtual QCoro::Task<UploadAnswer> json(QString method, QString path,
                                         std::optional<Json> body) = 0;
  // The PUT of one part's raw bytes; onSent hears how many were taken so far.
  virtual QCoro::Task<UploadAnswer> part(QString path, UploadBody bytes, OnSent onSent) = 0;
};

class ApiUploadTransport final : public UploadTransport {
 public:
  explicit ApiUploadTransport(std::shared_ptr<Api> api) : api_(std::move(api)) {}

  // A failure of the exchange becomes its status and body (status 0 and no body when there
  // was no answer); any other error reaches the caller.
  QCoro::Task<UploadAnswer> json(QString method, QString path, std::optional<Json> body) override;
  QCoro::Task<UploadAnswer> part(QString path, UploadBody bytes, OnSent onSent) override;

 private:
  std::shared_ptr<Api> api_;
};

// "/api/media/uploads/<id>" with the id encoded as a URI component, and what follows it.
QString uploadPath(const std::string& mediaId, const QString& rest = {});

}  // namespace mirelvoss
