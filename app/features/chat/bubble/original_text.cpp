/*
 * Stacks two text pieces in a column, heading over text, and paints a one-pixel rule in the space
 * kept free above them. The constructor fixes fonts, opacity and direction once. Painting reads
 * the palette each time, so the rule takes the text colour in force at that moment.
 */
#include "app/features/chat/bubble/original_text.h"

#include <QPainter>
#include <QVBoxLayout>

#include "app/core/theme/fonts.h"
#include "app/features/chat/bubble/bubble_metrics.h"
#include "app/features/chat/bubble/bubble_text.h"
#include "app/features/chat/format/text_rules.h"
#include "app/features/common/look.h"

namespace mirelvoss {
namespace {

constexpr int kRuleMargin = 5;  // above the rule, and again below it
constexpr double kHeadingSpacing = 0.8;

}  // namespace

OriginalText::OriginalText(const QString& heading, const QString& text, QWidget* parent)
    : QWidget(parent), heading_(new BubbleText), text_(new BubbleText) {
  setObjectName("bubble-original");
  const QString lang = langOf(this);
  QFont headingFont = Fonts::archivo(600, 75);
  headingFont.setPixelSize(bubble::kOriginalHeadingSize);
  headingFont.setLetterSpacing(QFont::AbsoluteSpacing, Fonts::letterSpacing(lang, kHeadingSpacing));
  heading_->setFont(headingFont);
  heading_->setText(upperIn(lang, heading));
  heading_->setInkOpacity(bubble::kSecondaryOpacity);
  heading_->setLineHeight(1.3);
  QFont textFont = font();
  textFont.setPixelSize(bubble::kOriginalTextSize);
  text_->setFont(textFont);
  text_->setText(text);
  text_->setTextDirection(textDir(text));
  text_->setInkOpacity(bubble::kSecondaryOpacity);
  auto* column = new QVBoxLayout(this);
  // 5 px above the rule, 1 px for it and 5 px below: the column starts at y = 11, clear of the
  // rule that paintEvent draws at y = 5. Both places use kRuleMargin and have to agree.
  column->setContentsMargins(0, 2 * kRuleMargin + 1, 0, 0);
  column->setSpacing(0);
  column->addWidget(heading_);
  column->addWidget(text_);
}

void OriginalText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(
      QRect(0, kRuleMargin, width(), 1),
      bubble::faded(palette().color(QPalette::WindowText), bubble::kOriginalRuleOpacity));
}

}  // namespace mirelvoss

#include "moc_original_text.cpp"
