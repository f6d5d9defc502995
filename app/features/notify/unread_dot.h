#pragma once
// Whether any chat of the chat list has unread messages, for the tray's dot: derived from the
// chat list the store keeps (false while there is none). A stand-in until the chat list
// publishes the same flag itself.

#include "base/provider.h"

namespace mirelvoss {

extern const Provider<bool> trayUnreadProvider;

}  // namespace mirelvoss
