#include "app/features/chat/bubble/reactions.h"

#include <QPainter>

#include "app/core/theme/fonts.h"
#include "app/features/chat/bubble/bubble_metrics.h"

namespace mirelvoss {
namespace {

constexpr int kPillPadX = 8;
constexpr int kPillPadY = 3;
constexpr int kReactionSize = 16;
constexpr double kPillOpacity = 0.12;

}  // namespace

QString reactionText(const MessageDtoReaction& reaction) {
  const auto text = [](const std::optional<std::string>& emoji) {
    return emoji ? QString::fromStdString(*emoji) : QString();
  };
  if (reaction.mine && reaction.theirs && *reaction.mine == *reaction.theirs) {
    return text(reaction.mine) + QStringLiteral("2");
  }
  return text(reaction.theirs) + text(reaction.mine);
}

BubbleReactions::BubbleReactions(QWidget* parent) : MetaLine(parent), text_(new BubbleText(this)) {
  setObjectName("bubble-reactions");
  setAttribute(Qt::WA_TranslucentBackground);
  // Colour emoji before Archivo's own symbols, so hearts and flags are not drawn as outlines.
  QFont font = Fonts::archivo(400, 100);
  QStringList families = Fonts::families();
  families.removeAll(QStringLiteral("Noto Color Emoji"));
  families.prepend(QStringLiteral("Noto Color Emoji"));
  font.setFamilies(families);
  font.setPixelSize(kReactionSize);
  text_->setFont(font);
  text_->setLineHeight(1.0);
  text_->setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void BubbleReactions::setReaction(const MessageDtoReaction& reaction) {
  text_->setText(reactionText(reaction));
  const QSize inner = text_->sizeHint();
  text_->setGeometry(kPillPadX, kPillPadY, inner.width(), inner.height());
  updateGeometry();
  update();
}

QSize BubbleReactions::sizeHint() const {
  return text_->sizeHint() + QSize(2 * kPillPadX, 2 * kPillPadY);
}

void BubbleReactions::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(bubble::faded(palette().color(QPalette::WindowText), kPillOpacity));
  const QRectF pill = QRectF(rect());
  painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
}

}  // namespace mirelvoss

#include "moc_reactions.cpp"
