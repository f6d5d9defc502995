#pragma once
// The frame every picture of a chat is drawn in: a fixed ratio (its height follows its
// width), corners of radius 14, a dark backdrop, and layers stacked inside it; and the small
// text pills on it (a video's length, the GIF mark). Also the ratio rule and the image of a
// media address.
//
//   auto* frame = new MediaFrame(bubbleRatio(media.width, media.height));
//   frame->addLayer(new Still(...));                  // stretched to the frame
//   frame->addLayer(new MediaTag("0:42", MediaTag::bottom));
//   frame->addLayer(ring);                            // fixed size: centred

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QImage>
#include <QPainter>
#include <QWidget>

#include "app/core/media/media_image.h"

namespace mirelvoss {

class MediaFetch;

// Width over height: 4/3 without a usable size, else clamped to 7/11 .. 2.
double bubbleRatio(std::optional<std::int64_t> width, std::optional<std::int64_t> height);

// The image of one of the media's addresses; none without a fetch service or an address.
std::optional<MediaImage> mediaImage(const std::shared_ptr<MediaFetch>& fetch,
                                     const std::string& mediaId,
                                     const std::optional<std::string>& url);

// Fills the rounded rectangle with the image (already the size of rect), smooth edges.
void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QImage& image);

class MediaFrame : public QWidget {
  Q_OBJECT

 public:
  explicit MediaFrame(double ratio, QWidget* parent = nullptr);

  double ratio() const { return ratio_; }
  // Takes the layer as a child, on top of those before, and shows it unless it was hidden. A
  // layer with a fixed size policy is centred at its size hint; any other fills the frame.
  void addLayer(QWidget* layer);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place(QWidget* layer);

  double ratio_;
};

// A pill of light text on a translucent dark ground, 6 from the start edge and the bottom
// (a video's length) or the top (the GIF mark).
class MediaTag : public QWidget {
  Q_OBJECT

 public:
  enum Position { bottom, top };
  MediaTag(const QString& text, Position position, QWidget* parent = nullptr);
  const QString& text() const { return text_; }
  // The pill's rectangle in the tag's (the frame's) coordinates.
  QRect pill() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont font() const;

  QString text_;
  Position position_;
};

}  // namespace mirelvoss
