#pragma once
// The one log of the application: a debug line per event, "mirelvoss <area>: <text>", with
// the session cookie's and authorization values blanked wherever they occur. Nothing is written to disk.

#include <QString>

namespace mirelvoss {

// Areas are short lower-case words, named once here.
namespace logarea {
inline constexpr char kApi[] = "api";
inline constexpr char kSocket[] = "socket";
inline constexpr char kSession[] = "session";
inline constexpr char kStore[] = "store";
inline constexpr char kMedia[] = "media";
inline constexpr char kVoice[] = "voice";
inline constexpr char kCall[] = "call";
inline constexpr char kNotify[] = "notify";
inline constexpr char kDevice[] = "device";
inline constexpr char kSecrets[] = "secrets";
inline constexpr char kTray[] = "tray";
inline constexpr char kWindow[] = "window";
inline constexpr char kScreen[] = "screen";
inline constexpr char kAccount[] = "account";
inline constexpr char kSafety[] = "safety";
}  // namespace logarea

void appLog(const QString& area, const QString& text);

// The text with every "pc_session=<value>" turned into "pc_session=<hidden>" (the value
// runs up to a semicolon, a comma, white space or the end), and every authorization value
// ("authorization: Device <key>") into "<hidden>".
QString redactSecrets(const QString& text);

}  // namespace mirelvoss
