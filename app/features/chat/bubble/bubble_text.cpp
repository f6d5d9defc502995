#include "app/features/chat/bubble/bubble_text.h"

#include <algorithm>
#include <cmath>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTextOption>

namespace mirelvoss {
namespace {

// QTextLayout breaks lines only at the Unicode line separator.
QString shownText(QString text) {
  text.replace(QChar('\n'), QChar::LineSeparator);
  return text;
}

constexpr int kUnbounded = 1 << 22;

// Breaking at word boundaries, Qt scans a word that does not fit a line to its end for every
// line it fills, so a run without spaces costs the square of its length. Longer runs than
// this make the paragraph break anywhere, which costs its length.
constexpr qsizetype kLongestWord = 1024;

bool hasLongWord(const QString& text) {
  qsizetype run = 0;
  for (QChar c : text) {
    run = c.isSpace() ? 0 : run + 1;
    if (run > kLongestWord) return true;
  }
  return false;
}

}  // namespace

BubbleText::BubbleText(QWidget* parent) : MetaLine(parent) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAttribute(Qt::WA_TranslucentBackground);
}

BubbleText::~BubbleText() = default;

void BubbleText::setText(const QString& text) {
  setSpans({{text, false}});
}

void BubbleText::setSpans(std::vector<TextSpan> spans) {
  QString text;
  std::vector<Link> links;
  for (const TextSpan& span : spans) {
    if (span.link) links.push_back({int(text.size()), int(span.text.size()), span.text});
    text += span.text;
  }
  if (text == text_ && links.size() == links_.size() &&
      std::equal(links.begin(), links.end(), links_.begin(), [](const Link& a, const Link& b) {
        return a.start == b.start && a.length == b.length;
      })) {
    return;
  }
  text_ = std::move(text);
  links_ = std::move(links);
  setMouseTracking(!links_.empty());
  if (links_.empty()) unsetCursor();
  changed();
}

std::vector<QString> BubbleText::links() const {
  std::vector<QString> out;
  for (const Link& link : links_) out.push_back(link.address);
  return out;
}

void BubbleText::setColour(const QColor& colour) {
  if (colour_ == colour) return;
  colour_ = colour;
  update();
}

void BubbleText::setInkOpacity(double opacity) {
  if (inkOpacity_ == opacity) return;
  inkOpacity_ = opacity;
  update();
}

QColor BubbleText::shownColour() const {
  if (colour_.isValid()) return colour_;
  QColor ink = palette().color(QPalette::WindowText);
  ink.setAlphaF(ink.alphaF() * inkOpacity_);
  return ink;
}

void BubbleText::setLineHeight(double factor) {
  if (lineHeight_ == factor) return;
  lineHeight_ = factor;
  changed();
}

void BubbleText::setTextDirection(std::optional<Qt::LayoutDirection> direction) {
  if (direction_ == direction) return;
  direction_ = direction;
  changed();
}

void BubbleText::setAlignment(Qt::Alignment alignment) {
  if (alignment_ == alignment) return;
  alignment_ = alignment;
  changed();
}

void BubbleText::setMaxLines(int lines) {
  if (maxLines_ == lines) return;
  maxLines_ = lines;
  changed();
}

void BubbleText::changed() {
  laid_ = Laid{};
  natural_.reset();
  updateGeometry();
  update();
}

void BubbleText::layOut(Laid& laid, const QString& text, int width) const {
  laid.layout = std::make_unique<QTextLayout>(text, font());
  QTextOption option;
  option.setWrapMode(hasLongWord(text) ? QTextOption::WrapAnywhere
                                        : QTextOption::WrapAtWordBoundaryOrAnywhere);
  const Qt::LayoutDirection direction = direction_.value_or(layoutDirection());
  option.setTextDirection(direction);
  // The layout aligns literally: the start of a right-to-left paragraph is its right.
  option.setAlignment(QStyle::visualAlignment(direction, alignment_));
  laid.layout->setTextOption(option);
  QList<QTextLayout::FormatRange> formats;
  for (const Link& link : links_) {
    if (link.start >= text.size()) break;
    QTextLayout::FormatRange range;
    range.start = link.start;
    range.length = std::min(link.length, int(text.size()) - link.start);
    range.format.setFontUnderline(true);
    formats.push_back(range);
  }
  laid.layout->setFormats(formats);

  const double pixels = QFontInfo(font()).pixelSize();
  laid.rows.clear();
  laid.naturalWidth = 0;
  double y = 0;
  laid.layout->beginLayout();
  for (QTextLine line = laid.layout->createLine(); line.isValid();
       line = laid.layout->createLine()) {
    line.setLineWidth(width);
    const double slot = std::max(pixels * lineHeight_, line.height());
    line.setPosition(QPointF(0, y + (slot - line.height()) / 2));
    laid.rows.emplace_back(y, slot);
    laid.naturalWidth = std::max(laid.naturalWidth, line.naturalTextWidth());
    y += slot;
  }
  laid.layout->endLayout();
  laid.height = y;
  laid.width = width;
}

const BubbleText::Laid& BubbleText::laidAt(int width) const {
  width = std::max(width, 1);
  if (laid_.width == width && laid_.layout) return laid_;
  const QString text = shownText(text_);
  layOut(laid_, text, width);
  if (maxLines_ > 0 && laid_.layout->lineCount() > maxLines_) {
    // Keep the lines before the last allowed one; that one takes the rest, cut to fit.
    const int cut = laid_.layout->lineAt(maxLines_ - 1).textStart();
    QString rest = text.mid(cut);
    rest.replace(QChar::LineSeparator, QChar(' '));
    const QString last = QFontMetricsF(font()).elidedText(rest, Qt::ElideRight, width);
    layOut(laid_, text.left(cut) + last, width);
  }
  return laid_;
}

QSize BubbleText::sizeHint() const {
  if (!natural_) {
    Laid wide;
    layOut(wide, shownText(text_), kUnbounded);
    natural_ = wide.naturalWidth;
  }
  const int width = int(std::ceil(*natural_));
  return {width, heightForWidth(width)};
}

int BubbleText::heightForWidth(int width) const {
  return int(std::ceil(laidAt(width).height));
}

QRectF BubbleText::lastLineAt(int width) const {
  const Laid& laid = laidAt(width);
  const int lines = laid.layout->lineCount();
  if (text_.isEmpty() || lines == 0) return QRectF(0, 0, width, std::ceil(laid.height));
  const QRectF natural = laid.layout->lineAt(lines - 1).naturalTextRect();
  const auto [top, height] = laid.rows.back();
  return QRectF(natural.left(), top, natural.width(), height);
}

std::optional<QString> BubbleText::linkAt(const QPoint& point) const {
  if (links_.empty()) return std::nullopt;
  const Laid& laid = laidAt(width());
  for (int i = 0; i < laid.layout->lineCount(); ++i) {
    const auto [top, height] = laid.rows[i];
    if (point.y() < top || point.y() >= top + height) continue;
    const QTextLine line = laid.layout->lineAt(i);
    const QRectF natural = line.naturalTextRect();
    if (point.x() < natural.left() || point.x() > natural.right()) return std::nullopt;
    const int at = line.xToCursor(point.x(), QTextLine::CursorOnCharacter);
    for (const Link& link : links_) {
      if (at >= link.start && at < link.start + link.length) return link.address;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

void BubbleText::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setPen(shownColour());
  // Only the lines in the damaged area: a long text is far taller than the window.
  laidAt(width()).layout->draw(&painter, QPointF(0, 0), {}, QRectF(event->rect()));
}

void BubbleText::mouseMoveEvent(QMouseEvent* event) {
  if (links_.empty()) return MetaLine::mouseMoveEvent(event);
  if (linkAt(event->position().toPoint())) {
    setCursor(Qt::PointingHandCursor);
  } else {
    unsetCursor();
  }
  event->ignore();
}

void BubbleText::mousePressEvent(QMouseEvent* event) {
  pressed_.reset();
  if (event->button() == Qt::LeftButton) pressed_ = linkAt(event->position().toPoint());
  // A press beside the links belongs to the bubble (menu, long press, double click).
  if (pressed_) {
    event->accept();
  } else {
    event->ignore();
  }
}

void BubbleText::mouseReleaseEvent(QMouseEvent* event) {
  const std::optional<QString> pressed = std::exchange(pressed_, std::nullopt);
  if (!pressed) return event->ignore();
  if (event->button() == Qt::LeftButton && linkAt(event->position().toPoint()) == pressed &&
      onLink) {
    onLink(*pressed);
  }
  event->accept();
}

void BubbleText::leaveEvent(QEvent* event) {
  if (!links_.empty()) unsetCursor();
  MetaLine::leaveEvent(event);
}

void BubbleText::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange) {
    changed();
  }
  MetaLine::changeEvent(event);
}

}  // namespace mirelvoss

#include "moc_bubble_text.cpp"
