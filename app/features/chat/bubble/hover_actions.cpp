/*
 * Builds the row of round buttons shown beside a bubble and paints their glyphs by hand.
 * HoverActions decides once, in its constructor, whether a reply button goes before the menu
 * button. Each click handler holds its own copy of the message and a share of the context, and
 * reaches the app only through the optional callbacks in context->actions. Nothing here updates a
 * finished row, so a changed message needs a new HoverActions.
 */
#include "app/features/chat/bubble/hover_actions.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "app/core/i18n/t.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/chat/bubble/bubble_metrics.h"

namespace mirelvoss {

bool canReply(const MessageDto& message) {
  return message.kind.value != "system" && message.kind.value != "call" && !message.held;
}

HoverButton::HoverButton(Glyph glyph, QWidget* parent) : QAbstractButton(parent), glyph_(glyph) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  // paintEvent() reads the colours afresh, so a new look needs no more than a repaint.
  followLook(this, [this](const AppTheme&) { update(); });
}

QSize HoverButton::sizeHint() const {
  return {bubble::kHoverButton, bubble::kHoverButton};
}

void HoverButton::paintEvent(QPaintEvent*) {
  const SurfaceColours& colours = lookOf(this).colours();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (underMouse()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(bubble::faded(colours.muted, 0.16));
    painter.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
  }
  const QPointF c = QRectF(rect()).center();
  painter.setPen(QPen(colours.muted, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  if (glyph_ == Glyph::more) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.muted);
    // With i at -1, 0 and 1 the dots sit 5 px left of the centre, on it and 5 px right of it.
    for (int i = -1; i <= 1; ++i) painter.drawEllipse(c + QPointF(i * 5, 0), 1.6, 1.6);
    return;
  }
  // A reply arrow: a hook pointing back, towards the start.
  const double s = layoutDirection() == Qt::RightToLeft ? -1 : 1;
  QPainterPath arrow;
  // s mirrors x alone: the tip lies at x = -7 left to right and at +7 right to left, at the same
  // height.
  arrow.moveTo(c + QPointF(s * -2, -6));
  arrow.lineTo(c + QPointF(s * -7, -1.5));
  arrow.lineTo(c + QPointF(s * -2, 3));
  painter.drawPath(arrow);
  QPainterPath shaft;
  shaft.moveTo(c + QPointF(s * -7, -1.5));
  shaft.lineTo(c + QPointF(s * 2, -1.5));
  shaft.quadTo(c + QPointF(s * 7, -1.5), c + QPointF(s * 7, 6));
  painter.drawPath(shaft);
}

HoverActions::HoverActions(const ChatMessage& message, std::shared_ptr<const BubbleContext> context,
                           QWidget* parent)
    : QWidget(parent) {
  setObjectName("hover-actions");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(bubble::kHoverEnds, 0, bubble::kHoverEnds, 0);
  row->setSpacing(0);
  if (canReply(message.message)) {
    auto* reply = new HoverButton(HoverButton::Glyph::reply);
    reply->setObjectName("hover-reply");
    reply->setToolTip(t(locale(), "msgMenu.reply"));
    reply->setAccessibleName(reply->toolTip());
    // Captured by value, as the click comes long after the constructor's references have ended.
    connect(reply, &QAbstractButton::clicked, this, [context, message] {
      if (context->actions.reply) context->actions.reply(message);
    });
    row->addWidget(reply);
  }
  auto* more = new HoverButton(HoverButton::Glyph::more);
  more->setObjectName("hover-menu");
  more->setToolTip(t(locale(), "msgMenu.title"));
  more->setAccessibleName(more->toolTip());
  connect(more, &QAbstractButton::clicked, this, [context, message] {
    // No point is given, as with a long press in MessageLine; a secondary click there passes one.
    if (context->actions.openMenu) context->actions.openMenu(message, std::nullopt);
  });
  row->addWidget(more);
}

}  // namespace mirelvoss

#include "moc_hover_actions.cpp"
