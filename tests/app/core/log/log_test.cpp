/*
 * Checks that secrets are blanked before a log line is written. One table drives redactSecrets()
 * directly; the other test swaps in its own Qt message handler, calls appLog() and compares the
 * finished lines. The handler is process-wide, so the previous one is put back before the results
 * are compared.
 */
#include "app/core/log/log.h"

#include <gtest/gtest.h>
#include <QStringList>
#include <QtGlobal>

namespace mirelvoss {
namespace {

TEST(RedactSecrets, BlanksOnlyTheSessionCookiesValue) {
  struct Case {
    const char* text;
    const char* redacted;
  };
  // A cookie value ends at a semicolon, a comma or white space, and an empty one is hidden too.
  // The name is matched by case and needs no word start: "other_pc_session=" is hidden,
  // "PC_SESSION=" is not.
  const Case cases[] = {
      {"cookie: pc_session=abc123; Path=/; HttpOnly",
       "cookie: pc_session=<hidden>; Path=/; HttpOnly"},
      {"pc_session= next", "pc_session=<hidden> next"},
      {"ends with pc_session=", "ends with pc_session=<hidden>"},
      {"pc_session=a,pc_session=b", "pc_session=<hidden>,pc_session=<hidden>"},
      {"pc_session=x\tpc_session=y\nz", "pc_session=<hidden>\tpc_session=<hidden>\nz"},
      {"PC_SESSION=abc pc_sessionx=abc", "PC_SESSION=abc pc_sessionx=abc"},
      {"other_pc_session=abc", "other_pc_session=<hidden>"},
      {"authorization: Device k3y abc\nnext", "authorization: <hidden>\nnext"},
      {"Authorization=Device k3y; pc_session=s", "Authorization=<hidden>; pc_session=<hidden>"},
      {R"({"authorization": "Device k3y", "x": 1})", R"({"authorization": "<hidden>", "x": 1})"},
      {"no secrets here", "no secrets here"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redactSecrets(QString::fromUtf8(c.text)), QString::fromUtf8(c.redacted)) << c.text;
  }
}

QStringList captured;

void capture(QtMsgType, const QMessageLogContext&, const QString& message) {
  captured.append(message);
}

TEST(AppLog, WritesOneRedactedLineWithItsArea) {
  captured.clear();
  QtMessageHandler previous = qInstallMessageHandler(capture);
  appLog("socket", "open");
  appLog("api", "sent Cookie: pc_session=s3cr3t");
  // Only the message is redacted; the area is written as given.
  appLog("pc_session=area", "x");
  qInstallMessageHandler(previous);
  EXPECT_EQ(captured, (QStringList{"mirelvoss socket: open",
                                   "mirelvoss api: sent Cookie: pc_session=<hidden>",
                                   "mirelvoss pc_session=area: x"}));
}

}  // namespace
}  // namespace mirelvoss
