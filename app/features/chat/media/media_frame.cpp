/*
 * Lays out and paints the frame that pictures sit in. A ratio, usually from bubbleRatio(), turns
 * each width into a height; the layers are child widgets, placed when added and again on every
 * resize, and stacked in the order they were added. The frame paints just the backdrop beneath
 * them and does not clip them, so a layer rounds its own corners, for which fillRounded() serves.
 * A MediaTag covers the whole frame as a layer and works out where its pill goes inside it.
 */
#include "app/features/chat/media/media_frame.h"

#include <cmath>

#include <QPainterPath>
#include <QResizeEvent>

#include "app/features/chat/media/media_metrics.h"

namespace mirelvoss {

double bubbleRatio(std::optional<std::int64_t> width, std::optional<std::int64_t> height) {
  // Sizes that are absent, zero or negative are caught before the division. A 1920 by 1080 picture
  // keeps 1.78, a 1080 by 2400 one (0.45) is raised to 7/11, and a 3000 by 1000 one (3.0) is
  // lowered to 2.
  if (!width || !height || *width <= 0 || *height <= 0) return media::kDefaultRatio;
  return std::clamp(double(*width) / double(*height), media::kLeastRatio, media::kMostRatio);
}

std::optional<MediaImage> mediaImage(const std::shared_ptr<MediaFetch>& fetch,
                                     const std::string& mediaId,
                                     const std::optional<std::string>& url) {
  if (!fetch || !url) return std::nullopt;
  return MediaImage(fetch, MediaTarget{mediaId, *url, false});
}

// The image is painted as a brush rather than through a clip, so antialiasing smooths the curved
// edge. A brush repeats, so an image smaller than the rectangle would show as tiles.
void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QImage& image) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // The pattern starts at the rectangle; its pixels are device pixels.
  const double dpr = image.devicePixelRatio();
  // The copy is set to ratio 1 so that the transform alone does the scaling. At a ratio of 2, a
  // 448 by 336 image is scaled by 0.5 and covers a 224 by 168 rectangle exactly. The translation
  // comes first in the calls, which keeps the offset itself unscaled.
  QImage texture = image;
  texture.setDevicePixelRatio(1.0);
  QBrush brush(texture);
  QTransform transform;
  transform.translate(rect.x(), rect.y());
  if (dpr != 1.0) transform.scale(1 / dpr, 1 / dpr);
  brush.setTransform(transform);
  painter.setBrush(brush);
  if (radius > 0) {
    painter.drawRoundedRect(rect, radius, radius);
  } else {
    painter.drawRect(rect);
  }
  painter.restore();
}

MediaFrame::MediaFrame(double ratio, QWidget* parent) : QWidget(parent), ratio_(ratio) {
  setObjectName(QStringLiteral("media-frame"));
  setAttribute(Qt::WA_TranslucentBackground);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void MediaFrame::addLayer(QWidget* layer) {
  // A layer its maker hid (an upload ring with no upload of mine to show) stays hidden.
  const bool hidden = layer->isHidden() && layer->testAttribute(Qt::WA_WState_ExplicitShowHide);
  // Reparenting hides the layer, so its wish was read beforehand. A widget never yet shown also
  // answers isHidden(), which is why the explicit flag is tested with it.
  layer->setParent(this);
  place(layer);
  layer->setVisible(!hidden);
}

int MediaFrame::heightForWidth(int width) const {
  // The ratio divides, so it must be above zero. At 4/3 a width of 224 gives a height of 168.
  return static_cast<int>(std::lround(width / ratio_));
}

QSize MediaFrame::sizeHint() const {
  return {media::kBubbleWidth, heightForWidth(media::kBubbleWidth)};
}

void MediaFrame::place(QWidget* layer) {
  const QSizePolicy policy = layer->sizePolicy();
  // Both directions must be Fixed: setFixedSize() alone leaves the policy as it was and the layer
  // would not be centred. A 44 badge in a 224 by 168 frame lands at 90, 62.
  if (policy.horizontalPolicy() == QSizePolicy::Fixed &&
      policy.verticalPolicy() == QSizePolicy::Fixed) {
    const QSize size = layer->sizeHint();
    layer->setGeometry(
        QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
  } else {
    layer->setGeometry(rect());
  }
}

void MediaFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Children can also be objects that are not widgets, which the cast skips.
  for (QObject* child : children()) {
    if (auto* layer = qobject_cast<QWidget*>(child)) place(layer);
  }
}

void MediaFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(media::backdrop());
  painter.drawRoundedRect(QRectF(rect()), media::kFrameRadius, media::kFrameRadius);
}

MediaTag::MediaTag(const QString& text, Position position, QWidget* parent)
    : QWidget(parent), text_(text), position_(position) {
  setObjectName(position == top ? QStringLiteral("media-tag-top")
                                : QStringLiteral("media-tag-bottom"));
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Both pill() and paintEvent() take this font, so the text is measured as it is drawn.
QFont MediaTag::font() const {
  QFont font = QWidget::font();
  if (position_ == top) {
    font.setPixelSize(media::kTopTagTextSize);
    font.setWeight(QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, media::kTopTagSpacing);
  } else {
    font.setPixelSize(media::kTagTextSize);
    font.setWeight(QFont::DemiBold);
  }
  return font;
}

QRect MediaTag::pill() const {
  const QFontMetrics metrics(font());
  const QSize size(metrics.horizontalAdvance(text_) + 2 * media::kTagPadX,
                   metrics.height() + 2 * media::kTagPadY);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // For text 30 wide and 13 high the pill is 42 by 17. In a 224 by 168 frame it starts at x 6, or
  // at 176 when the layout runs right to left, and a bottom pill has y 145.
  const int x = rtl ? width() - media::kTagInset - size.width() : media::kTagInset;
  const int y = position_ == top ? media::kTagInset : height() - media::kTagInset - size.height();
  return QRect(QPoint(x, y), size);
}

void MediaTag::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRect box = pill();
  painter.setPen(Qt::NoPen);
  painter.setBrush(media::pill());
  painter.drawRoundedRect(QRectF(box), box.height() / 2.0, box.height() / 2.0);
  painter.setFont(font());
  painter.setPen(media::foreground());
  painter.drawText(box, Qt::AlignCenter, text_);
}

}  // namespace mirelvoss

#include "moc_media_frame.cpp"
