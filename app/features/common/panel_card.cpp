/*
 * Paints a rounded card ground in the surface's panel colour and asks for a repaint on each look
 * change.
 */
#include "app/features/common/panel_card.h"

#include <QPainter>

#include "app/core/theme/theme_scope.h"

namespace mirelvoss {

PanelCard::PanelCard(const char* objectName, qreal radius, QWidget* parent)
    : QWidget(parent), radius_(radius) {
  setObjectName(QString::fromLatin1(objectName));
  followLook(this, [this](const AppTheme&) { update(); });
}

void PanelCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // Read while painting, so the follower above needs no more than update().
  p.setBrush(lookOf(this).colours().panel);
  p.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

}  // namespace mirelvoss
