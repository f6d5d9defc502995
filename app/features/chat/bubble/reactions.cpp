/*
 * Turns a message's reactions into two labels, emoji and count, and draws a rounded pill behind
 * them. setReaction runs the data through reactionText and fills both labels. Fonts and spacing
 * are set once in the constructor, and the fixed size policy keeps the pill at the size its row
 * layout asks for.
 */
#include "app/features/chat/bubble/reactions.h"

#include <QHBoxLayout>
#include <QPainter>

#include "app/core/theme/fonts.h"
#include "app/features/chat/bubble/bubble_metrics.h"

namespace mirelvoss {
namespace {

constexpr int kPillPadX = 8;
constexpr int kPillPadY = 3;
constexpr int kReactionSize = 16;
constexpr double kPillOpacity = 0.12;
constexpr int kPillGap = 4;

}  // namespace

// An absent side adds nothing. Both 👍 gives 👍 and "2"; theirs 👍 with mine 🎉 gives 👍🎉 and no count;
// neither gives two empty strings.
ReactionText reactionText(const MessageDtoReaction& reaction) {
  const auto text = [](const std::optional<std::string>& emoji) {
    return emoji ? QString::fromStdString(*emoji) : QString();
  };
  if (reaction.mine && reaction.theirs && *reaction.mine == *reaction.theirs) {
    return {text(reaction.mine), QStringLiteral("2")};
  }
  return {text(reaction.theirs) + text(reaction.mine), {}};
}

BubbleReactions::BubbleReactions(QWidget* parent)
    : MetaLine(parent), emoji_(new BubbleText), count_(new BubbleText) {
  setObjectName("bubble-reactions");
  setAttribute(Qt::WA_TranslucentBackground);
  // Colour emoji before Archivo's own symbols, so hearts and flags are not drawn as outlines;
  // the count keeps the text font (the emoji font has digits of its own).
  QFont font = Fonts::archivo(400, 100);
  QStringList families = Fonts::families();
  // Removed before it is prepended, so the family stands in the list once, at the front.
  families.removeAll(QStringLiteral("Noto Color Emoji"));
  families.prepend(QStringLiteral("Noto Color Emoji"));
  font.setFamilies(families);
  font.setPixelSize(kReactionSize);
  emoji_->setFont(font);
  QFont digits;
  digits.setPixelSize(kReactionSize - 3);
  digits.setWeight(QFont::DemiBold);
  count_->setFont(digits);
  count_->setInkOpacity(bubble::kSecondaryOpacity);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kPillPadX, kPillPadY, kPillPadX, kPillPadY);
  row->setSpacing(kPillGap);
  for (BubbleText* text : {emoji_, count_}) {
    text->setLineHeight(1.0);
    // Mouse events on the labels go to the pill, which so behaves as one piece.
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(text, 0, Qt::AlignVCenter);
  }
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void BubbleReactions::setReaction(const MessageDtoReaction& reaction) {
  const ReactionText text = reactionText(reaction);
  emoji_->setText(text.emoji);
  count_->setText(text.count);
  // A hidden label takes neither room nor spacing in the row, so a lone emoji is not followed by
  // the 4 px gap.
  count_->setVisible(!text.count.isEmpty());
  updateGeometry();
  update();
}

QString BubbleReactions::text() const {
  return emoji_->text() + count_->text();
}

void BubbleReactions::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(bubble::faded(palette().color(QPalette::WindowText), kPillOpacity));
  const QRectF pill = QRectF(rect());
  // Half the height as radius makes both ends semicircles at whatever height the labels give.
  painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
}

}  // namespace mirelvoss

#include "moc_reactions.cpp"
