#pragma once
// The language tag of the desktop's locale (en_US, ar_EG, ...): the interface's language while
// no account chooses one. The root reads it again when the platform reports a locale change.

#include <QString>

#include "base/provider.h"

namespace mirelvoss {

extern const Provider<QString> platformLanguageProvider;

}  // namespace mirelvoss
