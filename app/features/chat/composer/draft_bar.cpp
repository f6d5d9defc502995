/*
 * Lays out two text lines and a close button over a rounded panel that the widget paints itself.
 * set() keeps the texts in title_ and label_, and elide() derives from them what the two labels
 * show, again after each resize. The labels take font and colours from the theme in styleLine(),
 * while the panel and its accent line read the look anew at each paint.
 */
#include "app/features/chat/composer/draft_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/chat/composer/composer_buttons.h"
#include "app/features/chat/composer/composer_metrics.h"

namespace mirelvoss {

namespace {

void styleLine(QLabel* line, int px, bool bold) {
  followLook(line, [line, px, bold](const AppTheme& theme) {
    QFont f = theme.font;
    f.setPixelSize(px);
    f.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    line->setFont(f);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, bold ? theme.colours().ink : theme.colours().muted);
    line->setPalette(palette);
  });
}

}  // namespace

DraftBar::DraftBar(std::function<void()> onClose, QWidget* parent) : QWidget(parent) {
  using namespace composer;
  setObjectName("composer-draft-bar");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kBarPadding + kBarLine, kBarPadding / 2, kBarPadding / 2,
                          kBarPadding / 2);
  row->setSpacing(kBarPadding);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(2);
  titleLine_ = new QLabel;
  titleLine_->setObjectName("composer-draft-title");
  // Plain text, so a name or message with markup characters shows them as typed.
  titleLine_->setTextFormat(Qt::PlainText);
  styleLine(titleLine_, kBarTitleSize, true);
  labelLine_ = new QLabel;
  labelLine_->setObjectName("composer-draft-label");
  labelLine_->setTextFormat(Qt::PlainText);
  styleLine(labelLine_, kBarLabelSize, false);
  for (QLabel* line : {titleLine_, labelLine_}) {
    // With an ignored width hint a long text cannot widen the bar, and the cut text set by elide()
    // does not feed back into the width it was measured for.
    line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lines->addWidget(line);
  }
  row->addLayout(lines, 1);
  close_ = new ComposerButton(ComposerGlyph::close, kBarClose, kBarCloseGlyph, false);
  close_->setObjectName("composer-draft-close");
  close_->setToolTip(t(locale(), "common.cancel"));
  close_->setAccessibleName(close_->toolTip());
  connect(close_, &QAbstractButton::clicked, this, [onClose = std::move(onClose)] {
    if (onClose) onClose();
  });
  row->addWidget(close_, 0, Qt::AlignVCenter);
  // paintEvent() looks the colours up itself, so a repaint is enough when the look changes.
  followLook(this, [this](const AppTheme&) { update(); });
}

void DraftBar::set(const QString& title, const QString& label) {
  title_ = title;
  // A label of several lines shows its first one.
  label_ = label.section(QLatin1Char('\n'), 0, 0);
  // Screen readers get the title and first label line without the ellipsis.
  titleLine_->setAccessibleName(title_);
  labelLine_->setAccessibleName(label_);
  elide();
}

void DraftBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  elide();
}

// Cuts from the kept texts and not from what the labels show, so a bar that grows wider gets its
// words back.
void DraftBar::elide() {
  const auto fit = [](QLabel* line, const QString& text) {
    const int width = std::max(0, line->width());
    line->setText(line->fontMetrics().elidedText(text, Qt::ElideRight, width));
  };
  fit(titleLine_, title_);
  fit(labelLine_, label_);
}

void DraftBar::paintEvent(QPaintEvent*) {
  const Look look = lookOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(look.colours().panel);
  p.drawRoundedRect(QRectF(rect()), composer::kBarRadius, composer::kBarRadius);
  // The accent line on the start edge, inside the rounded panel.
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), composer::kBarRadius, composer::kBarRadius);
  p.setClipPath(clip);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // Right to left, the line starts its own thickness before the right edge and so ends exactly on
  // it.
  const int x = rtl ? width() - composer::kBarLine : 0;
  p.fillRect(QRect(x, 0, composer::kBarLine, height()), look.appAccent);
}

}  // namespace mirelvoss

#include "moc_draft_bar.cpp"
