#include "app/features/chat/bubble/bubble_text.h"

#include <algorithm>
#include <cmath>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTimer>

namespace mirelvoss {
namespace {

// QTextLayout breaks lines only at the Unicode line separator.
QString shownText(QString text) {
  text.replace(QChar('\n'), QChar::LineSeparator);
  return text;
}

constexpr int kUnbounded = 1 << 22;

// Texts up to this length are one block; a message typed here is never longer than 4,096.
constexpr qsizetype kOneBlockUpTo = 8192;
constexpr qsizetype kBlock = 4096;
// A block ends after the last line break or space in its last part, when there is one.
constexpr qsizetype kBreakWithin = 1024;
// A text cut to a number of lines needs no more than this many characters for each line.
constexpr qsizetype kPerLineAtMost = 2048;

// Where a block that starts at start ends in text (a line break there is left out of both).
qsizetype blockEnd(const QString& text, qsizetype start) {
  qsizetype end = start + kBlock;
  if (end >= text.size()) return text.size();
  for (qsizetype at = end - 1; at > end - kBreakWithin; --at) {
    if (text[at] == QChar::LineSeparator) return at;
  }
  for (qsizetype at = end - 1; at > end - kBreakWithin; --at) {
    if (text[at].isSpace()) return at + 1;
  }
  // Anywhere else, but never inside a character or before its marks.
  while (end > start + 1 && (text[end].isLowSurrogate() || text[end].isMark())) --end;
  return end;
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
  blocks_.clear();
  laid_ = Laid{};
  natural_.reset();
  updateGeometry();
  update();
}

TextShape BubbleText::shapeOf(const Block& block) const {
  const Qt::LayoutDirection direction = direction_.value_or(layoutDirection());
  // The layout aligns literally: the start of a right-to-left paragraph is its right.
  return {.font = font(),
          .lineHeight = lineHeight_,
          .direction = direction,
          .alignment = QStyle::visualAlignment(direction, alignment_),
          .underlined = block.underlined};
}

const std::vector<BubbleText::Block>& BubbleText::blocks() const {
  if (!blocks_.empty()) return blocks_;
  QString text = shownText(text_);
  // Lines past the last one shown are never laid out.
  if (maxLines_ > 0 && text.size() > maxLines_ * kPerLineAtMost) {
    text.truncate(maxLines_ * kPerLineAtMost);
  }
  const auto add = [&](qsizetype start, qsizetype end) {
    Block block{start, text.mid(start, end - start), 0, {}};
    block.hash = qHash(block.text);
    for (const Link& link : links_) {
      const qsizetype from = std::max<qsizetype>(link.start, start);
      const qsizetype to = std::min<qsizetype>(link.start + link.length, end);
      if (from < to) block.underlined.emplace_back(int(from - start), int(to - from));
    }
    blocks_.push_back(std::move(block));
  };
  if (maxLines_ > 0 || text.size() <= kOneBlockUpTo) {
    add(0, text.size());
    return blocks_;
  }
  for (qsizetype start = 0; start < text.size();) {
    const qsizetype end = blockEnd(text, start);
    add(start, end);
    start = end < text.size() && text[end] == QChar::LineSeparator ? end + 1 : end;
  }
  return blocks_;
}

void BubbleText::retop(Laid& laid) const {
  laid.tops.assign(laid.heights.size() + 1, 0);
  for (std::size_t i = 0; i < laid.heights.size(); ++i) {
    laid.tops[i + 1] = laid.tops[i] + laid.heights[i];
  }
}

const BubbleText::Laid& BubbleText::laidAt(int width) const {
  width = std::max(width, 1);
  if (laid_.width == width) return laid_;
  TextLayouts& layouts = TextLayouts::shared();
  const std::vector<Block>& parts = blocks();
  Laid laid;
  laid.width = width;
  laid.blocks.resize(parts.size());
  laid.heights.resize(parts.size());
  const auto layOut = [&](std::size_t i) {
    laid.blocks[i] = layouts.get(parts[i].text, shapeOf(parts[i]), width, parts[i].hash);
    laid.heights[i] = laid.blocks[i]->height;
  };
  layOut(0);
  if (maxLines_ > 0 && laid.blocks[0]->layout->lineCount() > maxLines_) {
    // Keep the lines before the last allowed one; that one takes the rest, cut to fit.
    const Block& all = parts[0];
    const int cut = laid.blocks[0]->layout->lineAt(maxLines_ - 1).textStart();
    QString rest = all.text.mid(cut);
    rest.replace(QChar::LineSeparator, QChar(' '));
    const QString last = QFontMetricsF(font()).elidedText(rest, Qt::ElideRight, width);
    laid.blocks[0] = layouts.get(all.text.left(cut) + last, shapeOf(all), width);
    laid.heights[0] = laid.blocks[0]->height;
  }
  if (parts.size() > 1) {
    // The last block carries the time; the others are laid out once drawn, or were before.
    layOut(parts.size() - 1);
    const double perUnit = laid.heights[0] / double(std::max<qsizetype>(parts[0].text.size(), 1));
    for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
      laid.blocks[i] = layouts.find(parts[i].text, shapeOf(parts[i]), width, parts[i].hash);
      laid.heights[i] =
          laid.blocks[i] ? laid.blocks[i]->height : std::ceil(perUnit * double(parts[i].text.size()));
    }
  }
  retop(laid);
  laid_ = std::move(laid);
  return laid_;
}

bool BubbleText::layOutBetween(Laid& laid, double top, double bottom) const {
  const std::vector<Block>& parts = blocks();
  bool moved = false;
  for (std::size_t i = 0; i < laid.blocks.size(); ++i) {
    if (laid.tops[i + 1] <= top || laid.tops[i] >= bottom || laid.blocks[i]) continue;
    laid.blocks[i] =
        TextLayouts::shared().get(parts[i].text, shapeOf(parts[i]), laid.width, parts[i].hash);
    moved = moved || laid.blocks[i]->height != laid.heights[i];
    laid.heights[i] = laid.blocks[i]->height;
  }
  if (moved) retop(laid);
  return moved;
}

QSize BubbleText::sizeHint() const {
  if (!natural_) {
    const std::vector<Block>& parts = blocks();
    // A text of many blocks fills any width it is given.
    natural_ = parts.size() > 1 ? double(kUnbounded)
                                : TextLayouts::shared().naturalWidth(parts[0].text,
                                                                     shapeOf(parts[0]),
                                                                     parts[0].hash);
  }
  const int width = int(std::ceil(*natural_));
  return {width, heightForWidth(width)};
}

int BubbleText::heightForWidth(int width) const {
  return int(std::ceil(laidAt(width).height()));
}

QRectF BubbleText::lastLineAt(int width) const {
  const Laid& laid = laidAt(width);
  const LaidText& last = *laid.blocks.back();
  const int lines = last.layout->lineCount();
  if (text_.isEmpty() || lines == 0) return QRectF(0, 0, width, std::ceil(laid.height()));
  const QRectF natural = last.layout->lineAt(lines - 1).naturalTextRect();
  const auto [top, height] = last.rows.back();
  return QRectF(natural.left(), laid.tops[laid.blocks.size() - 1] + top, natural.width(), height);
}

std::optional<QString> BubbleText::linkAt(const QPoint& point) const {
  if (links_.empty()) return std::nullopt;
  const Laid& laid = laidAt(width());
  const std::vector<Block>& parts = blocks();
  for (std::size_t b = 0; b < laid.blocks.size(); ++b) {
    if (point.y() < laid.tops[b] || point.y() >= laid.tops[b + 1] || !laid.blocks[b]) continue;
    const LaidText& block = *laid.blocks[b];
    const double y = point.y() - laid.tops[b];
    for (int i = 0; i < block.layout->lineCount(); ++i) {
      const auto [top, height] = block.rows[i];
      if (y < top || y >= top + height) continue;
      const QTextLine line = block.layout->lineAt(i);
      const QRectF natural = line.naturalTextRect();
      if (point.x() < natural.left() || point.x() > natural.right()) return std::nullopt;
      const qsizetype at =
          parts[b].start + line.xToCursor(point.x(), QTextLine::CursorOnCharacter);
      for (const Link& link : links_) {
        if (at >= link.start && at < link.start + link.length) return link.address;
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void BubbleText::paintEvent(QPaintEvent* event) {
  const QRectF area(event->rect());
  laidAt(width());
  Laid& laid = laid_;
  const double before = laid.height();
  // Blocks come into view laid out; what they move below is drawn where they put it.
  for (int round = 0; round < 4 && layOutBetween(laid, area.top(), area.bottom()); ++round) {
  }
  if (laid.height() != before) {
    // The row takes the measured height after this frame.
    QTimer::singleShot(0, this, [this] { updateGeometry(); });
  }
  QPainter painter(this);
  painter.setPen(shownColour());
  // Only the lines in the damaged area: a long text is far taller than the window.
  for (std::size_t b = 0; b < laid.blocks.size(); ++b) {
    if (laid.tops[b + 1] <= area.top() || laid.tops[b] >= area.bottom() || !laid.blocks[b]) {
      continue;
    }
    // The clip is in the painter's coordinates, as the position is.
    laid.blocks[b]->layout->draw(&painter, QPointF(0, laid.tops[b]), {}, area);
  }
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
