#include "app/core/theme/session_look.h"

namespace mirelvoss {

const Provider<SessionLook> sessionLookProvider("sessionLook", [](Ref) { return SessionLook{}; });

}  // namespace mirelvoss
