#pragma once
// The own profile's photo sheet: a modal sheet at the bottom of the window with "choose from
// the gallery" and, when the account has a photo, "remove photo".

#include <QString>
#include <QWidget>

#include "base/shared_future.h"

namespace mirelvoss {

// "pick", "remove", or empty when the sheet was dismissed (Escape, a click on the barrier).
SharedFuture<QString> photoSheet(QWidget* context, bool hasPhoto);

}  // namespace mirelvoss
