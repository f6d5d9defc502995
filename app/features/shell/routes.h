#pragma once
// The in-app locations other screens build: a chat, its profile, a call shown over the lock
// screen, a legal document. Every value from outside (an id, a slug) is percent-encoded, so
// it stays one path segment or one query value whatever it holds.

#include <optional>

#include <QString>
#include <QStringView>

#include "base/router/location.h"

namespace mirelvoss {

class AppRoutes {
 public:
  // "/home/chat/" + the id encoded as a path segment.
  static QString chat(QStringView chatId);
  // chat(chatId) + "/profile".
  static QString chatProfile(QStringView chatId);
  // "/call?lock=" + the id encoded as a query value.
  static QString lockedCall(QStringView callId);
  // The value of the location's "lock" parameter, or none.
  static std::optional<QString> lockedCallOf(const Location& location);
};

class Routes {
 public:
  // "/legal/" + the slug encoded as a path segment (a slug of letters, digits and "-" stays as
  // it is).
  static QString legal(QStringView slug);
};

// The chat of a location: the decoded segment after the first segment "chat"; none when there
// is no such segment or it is the last one.
std::optional<QString> chatIdOf(const Location& location);

// Whether an id taken from a location may go into a request path (encoded): 1 to 256
// characters, none of them a control character.
bool isUsableId(QStringView id);

}  // namespace mirelvoss
