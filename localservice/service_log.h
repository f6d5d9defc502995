#pragma once
// The service's console: one line per event, "localservice <area>: <text>", on standard
// error. Texts that come from outside pass through logSafe first, so a client cannot forge
// lines. Cookies and session tokens are never logged; sign-in codes are, on purpose: the
// console stands in for the mail the service would send.

#include <QString>

namespace mirelvoss::localservice {

void serviceLog(const QString& area, const QString& text);

// Outside text made fit for one log line: control characters become "?", and anything past
// 80 characters is cut and marked with "…".
QString logSafe(QString text);

}  // namespace mirelvoss::localservice
