#pragma once
// The one log of the application: a debug line per event, "mirelvoss <area>: <text>", with
// the session cookie's value blanked wherever it occurs. Nothing is written to disk.

#include <QString>

namespace mirelvoss {

// Areas are short lower-case words: api, socket, session, store, media, voice, call,
// notify, device, secrets, tray, window, screen, account.
void appLog(const QString& area, const QString& text);

// The text with every "pc_session=<value>" turned into "pc_session=<hidden>"; the value
// runs up to a semicolon, a comma, white space or the end.
QString redactSecrets(const QString& text);

}  // namespace mirelvoss
