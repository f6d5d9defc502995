#pragma once
// The line icons of the message menu's entries, drawn in one colour so they need no icon
// theme.

#include <QColor>
#include <QPainter>
#include <QRectF>

#include "app/features/chat/menu/menu_entries.h"

namespace mirelvoss {

// Draws the icon into the box (drawn for 24 by 24 and scaled); rtl mirrors the reply arrow.
void paintMenuIcon(QPainter& painter, const QRectF& box, MenuIcon icon, const QColor& colour,
                   bool rtl);

}  // namespace mirelvoss
