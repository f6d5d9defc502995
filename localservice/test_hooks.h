#pragma once
// Test routes of the account's standing, its notices, the update offer and misbehaving routes
// (only with testRoutes, beside the others under /api/test, localservice/service.h):
//   POST /api/test/access {"email", "access"}: the account's standing, an AccessDto object
//     ({"kind": "ok"} lifts a restriction; "closed" with a reason; "suspended" with until
//     and reason; any other kind is kept as it is);
//   POST /api/test/notice {"email", "notice": [kinds]}: the notices due for the account;
//   POST /api/test/update {"version"?, "build"?, "minimumBuild"?, "file"?, "installer"?
//     (base64), "published"?, "size"?, "sha256"?} offers an update (UpdateOffer),
//     {"off": true} withdraws it;
//   POST /api/test/route {"path", "method"?, "delayMs"?, "status"?, "error"?, "times"?}:
//     answers to that path (and method) wait delayMs, or are status with {"error": error,
//     by default "injected"}, for the next `times` requests (default: until changed);
//     neither delay nor status clears it;
//   POST /api/test/translation {"messageId", "state": "pending" | "failed"}: the message's
//     translation is held back, until "message.retry", "message.retranslate" or
//     "message.unclear" asks for it again (localservice/messages.h);
//   POST /api/test/ai {"email", "on"}: the account's consent to AI processing.

#include <optional>
#include <string>
#include <vector>

#include <QStringList>

#include "app/gen/wire.h"
#include "localservice/http_server.h"

namespace mirelvoss::localservice {

class Accounts;
class Downloads;
class Messages;

struct RouteFault {
  std::string path;    // "/api/blocks"
  std::string method;  // empty: any
  int delayMs = 0;
  int status = 0;
  std::string error = "injected";
  int times = -1;  // -1: until changed
};

class RouteFaults {
 public:
  void set(RouteFault fault);
  // The fault for this request, counted; none when there is none.
  std::optional<RouteFault> take(const HttpRequest& request);

 private:
  std::vector<RouteFault> faults_;
};

class TestHooks {
 public:
  TestHooks(Accounts& accounts, Messages& messages, Downloads& downloads, RouteFaults& faults)
      : accounts_(accounts), messages_(messages), downloads_(downloads), faults_(faults) {}

  // The answer of one of these routes (the segments after "test"); none for another route.
  // Fails with ApiError.
  std::optional<HttpResponse> handle(const QString& route, const Json& body);

 private:
  Accounts& accounts_;
  Messages& messages_;
  Downloads& downloads_;
  RouteFaults& faults_;
};

}  // namespace mirelvoss::localservice
