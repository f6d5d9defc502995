/*
 * Builds and reads in-app paths without keeping any state: the builders encode the value they are
 * given, the readers take theirs from a Location.
 */
#include "app/features/shell/routes.h"

namespace mirelvoss {

QString AppRoutes::chat(QStringView chatId) {
  return QStringLiteral("/home/chat/") + encodePathComponent(chatId);
}

QString AppRoutes::chatProfile(QStringView chatId) {
  return chat(chatId) + QStringLiteral("/profile");
}

QString AppRoutes::lockedCall(QStringView callId) {
  return QStringLiteral("/call?lock=") + encodeQueryComponent(callId);
}

std::optional<QString> AppRoutes::lockedCallOf(const Location& location) {
  return location.query(u"lock");
}

QString Routes::legal(QStringView slug) {
  return QStringLiteral("/legal/") + encodePathComponent(slug);
}

std::optional<QString> chatIdOf(const Location& location) {
  const QStringList segments = location.segments();
  const qsizetype at = segments.indexOf(QStringLiteral("chat"));
  // "/home/chat" ends here as its "chat" is last, while "/home/chat/7/profile" goes on to give
  // "7".
  if (at < 0 || at + 1 >= segments.size()) return std::nullopt;
  return segments[at + 1];
}

bool isUsableId(QStringView id) {
  // The size counts UTF-16 units, so a character outside the basic plane takes two of the 256.
  if (id.isEmpty() || id.size() > 256) return false;
  for (QChar c : id) {
    if (c.category() == QChar::Other_Control) return false;
  }
  return true;
}

}  // namespace mirelvoss
