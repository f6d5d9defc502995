/*
 * Builds the bodies a media bubble can hold, apart from the GIF: picture, sticker, file row and
 * the line for media that is gone, with the text helpers they share. A constructor sets up what
 * the message already tells; PictureBody and StickerBody then receive addresses through
 * setAddress(), which chooses the source of their Still. A ready sticker gets its source in the
 * constructor and ignores later addresses, and a FileBox takes none. The upload ring goes on top
 * of the picture's layers, or inside the file row's tile.
 */
#include "app/features/chat/media/media_parts.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "app/core/config/config.h"
#include "app/core/i18n/t.h"
#include "app/core/media/media_fetch.h"
#include "app/core/media/plain_picture.h"
#include "app/features/chat/format/format.h"
#include "app/features/chat/format/size_label.h"
#include "app/features/chat/format/text_rules.h"
#include "app/features/chat/media/media_frame.h"
#include "app/features/chat/media/media_metrics.h"
#include "app/features/chat/media/still.h"
#include "app/features/chat/media/upload_ring.h"
#include "app/features/common/look.h"

namespace mirelvoss {

namespace {

// A round dark badge with a play triangle.
class PlayBadge : public QWidget {
 public:
  PlayBadge() {
    setObjectName(QStringLiteral("play-badge"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // MediaFrame centres a layer only when both policies are Fixed, and it does so at the size
    // hint, so the policy, the fixed size and sizeHint() have to agree.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(media::kPlayBadge, media::kPlayBadge);
  }
  QSize sizeHint() const override { return {media::kPlayBadge, media::kPlayBadge}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(media::pill());
    painter.drawEllipse(QRectF(rect()));
    const double s = width();
    QPainterPath play;
    // At size 44 the triangle runs from x 17.6 to 30.8 and from y 13.2 to 30.8. Its centre of mass
    // lies at 22, the middle of the badge, though its box sits a little to the right.
    play.moveTo(s * 0.40, s * 0.30);
    play.lineTo(s * 0.70, s * 0.50);
    play.lineTo(s * 0.40, s * 0.70);
    play.closeSubpath();
    painter.setBrush(media::foreground());
    painter.drawPath(play);
  }
};

// The file row's tile: a rounded square in the text colour with a document glyph, under the
// upload ring.
class FileTile : public QWidget {
 public:
  explicit FileTile(UploadRing* ring) {
    setObjectName(QStringLiteral("file-tile"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(media::kFileTile, media::kFileTile);
    // The tile takes ownership of the ring. FileBox makes the ring with size 40, the same as the
    // tile, so it belongs at the origin.
    ring->setParent(this);
    ring->move(0, 0);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = palette().color(QPalette::WindowText);
    QColor fill = ink;
    // The ink's own alpha is multiplied, not replaced, so a translucent text colour gives an
    // equally weaker tile.
    fill.setAlphaF(fill.alphaF() * media::kFileTileOpacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), media::kFileTileRadius, media::kFileTileRadius);
    // A page with a folded corner.
    const double g = media::kFileGlyph;
    // With a glyph size of 22 the page is 15.84 by 22, placed at 12.08, 9 in the 40 tile, and the
    // fold measures 6.16.
    const QRectF page((width() - g * 0.72) / 2, (height() - g) / 2, g * 0.72, g);
    const double fold = g * 0.28;
    QPainterPath outline;
    outline.moveTo(page.topLeft());
    outline.lineTo(page.right() - fold, page.top());
    outline.lineTo(page.right(), page.top() + fold);
    outline.lineTo(page.bottomRight());
    outline.lineTo(page.bottomLeft());
    outline.closeSubpath();
    QPen pen(ink, 1.6);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
    // The outline already has the slanted edge; these two strokes, down and then right, close the
    // folded triangle.
    painter.drawPolyline(QPolygonF({QPointF(page.right() - fold, page.top()),
                                    QPointF(page.right() - fold, page.top() + fold),
                                    QPointF(page.right(), page.top() + fold)}));
  }
};

// A null container gives a null service, which mediaImage() turns into no image, so callers need
// no check of their own.
std::shared_ptr<MediaFetch> fetchOf(ProviderContainer* container) {
  return container != nullptr ? container->read(mediaFetchProvider) : nullptr;
}

}  // namespace

void fadeText(QWidget* text, double opacity) {
  // At paint time, so the text keeps following the colour of the bubble it is put in.
  auto* effect = new QGraphicsOpacityEffect(text);
  effect->setOpacity(opacity);
  // The widget owns the effect, and setting another one deletes the one before.
  text->setGraphicsEffect(effect);
}

namespace {

bool isBidiControl(char16_t c) {
  // The first range holds the embeddings, the overrides and their pop, the second the isolates and
  // theirs. The plain direction marks U+200E and U+200F lie outside both and stay in the name.
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

// Strips the name's own direction controls before wrapping it in an isolate. Left in, a pop
// isolate would close the wrapper early, and an override could draw the name backwards, so that
// "gpj.exe" reads as "exe.jpg". The result is two characters longer than the cleaned name: "a.pdf"
// becomes 7.
QString isolatedFileName(const QString& name) {
  QString clean;
  clean.reserve(name.size() + 2);
  clean += QChar(0x2068);  // first strong isolate
  for (QChar c : name) {
    if (!isBidiControl(c.unicode())) clean += c;
  }
  clean += QChar(0x2069);  // pop directional isolate
  return clean;
}

GoneLine::GoneLine(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setObjectName(QStringLiteral("media-gone"));
  setWordWrap(true);
  QFont font = this->font();
  font.setItalic(true);
  setFont(font);
  // Words the interface adds run in its direction.
  setLayoutDirection(locale().textDirection());
  setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
}

PictureBody::PictureBody(ProviderContainer* container, ChatMessage item,
                         std::shared_ptr<ChatLive> live, QWidget* parent)
    : QWidget(parent), container_(container), item_(std::move(item)) {
  setObjectName(QString::fromStdString("media-picture-" + item_.key));
  setAttribute(Qt::WA_TranslucentBackground);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // The message must have a media: it is read here and in setAddress() without a check, and
  // MediaBody makes a PictureBody only after testing for it.
  const MediaDto& m = *item_.message.media;
  const QLocale l = locale();
  frame_ = new MediaFrame(bubbleRatio(m.width, m.height), this);
  // There is no source yet; the blurhash is all the still has until setAddress() is called.
  still_ = new Still(std::nullopt, Still::cover, t(l, mediaLabelKey(item_.message.kind.value)),
                     m.blurhash);
  frame_->addLayer(still_);
  badge_ = new PlayBadge;
  frame_->addLayer(badge_);
  // This has to follow addLayer(), which shows a layer that nobody has hidden. setAddress()
  // decides later whether the badge appears.
  badge_->hide();
  if (item_.message.kind == "video" && m.durationMs) {
    frame_->addLayer(new MediaTag(durationLabel(*m.durationMs), MediaTag::bottom));
  }
  // The ring is added last so that it lies above the still, the badge and the length.
  frame_->addLayer(new UploadRing(container_, item_, std::move(live), media::kRingInPicture));
}

// Chooses the still anew on each call: the thumbnail if there is one, else, for a photo, the
// item's own file and then the full address. A video without a thumbnail gets no source, since
// neither its file nor its address is a picture, and an empty source replaces the former one.
void PictureBody::setAddress(const std::optional<MediaAddress>& address) {
  const MediaDto& m = *item_.message.media;
  const bool video = item_.message.kind == "video";
  std::shared_ptr<MediaFetch> fetch = fetchOf(container_);
  std::optional<StillSource> source;
  if (address && address->thumbUrl) {
    if (auto image = mediaImage(fetch, m.id, address->thumbUrl)) source = StillSource::of(*image);
  } else if (!video) {
    if (item_.file) {
      source = StillSource::file(*item_.file);
    } else if (auto image = mediaImage(fetch, m.id, address ? address->url : std::nullopt)) {
      source = StillSource::of(*image);
    }
  }
  still_->setSource(std::move(source));
  // The badge stands for a video that can be opened, from an address or from the item's file; a
  // thumbnail alone does not bring it up.
  badge_->setVisible(video && ((address && address->url) || item_.file));
}

bool PictureBody::playBadge() const {
  // Asked relative to the frame, so the answer holds even while the chat is not on screen.
  return badge_->isVisibleTo(frame_);
}

int PictureBody::heightForWidth(int width) const {
  return frame_->heightForWidth(width);
}

QSize PictureBody::sizeHint() const {
  return frame_->sizeHint();
}

void PictureBody::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // No layout manages the frame, so it has to follow the body's size by hand.
  frame_->setGeometry(rect());
}

// Resolves a ready sticker's address against the API base and returns it only if it keeps the
// base's scheme, host and port, carries no user info and has a path under /ready/. A value such as
// "/ready/a.webp" passes, while one starting with two slashes and another host name is refused.
std::optional<QUrl> StickerBody::readyAddress(const QUrl& base, const std::string& url) {
  const QUrl relative(QString::fromStdString(url), QUrl::StrictMode);
  if (!relative.isValid() || base.isEmpty()) return std::nullopt;
  const QUrl address = base.resolved(relative);
  // Filling in the default port makes an address that leaves it out equal to one that spells out
  // 443 under https.
  const auto port = [](const QUrl& u) { return u.port(u.scheme() == u"https" ? 443 : 80); };
  // The path is compared fully decoded, so an escaped dot or slash counts as the character it
  // stands for in the tests below.
  const QString path = address.path(QUrl::FullyDecoded);
  if (address.scheme() != base.scheme() ||
      address.host().compare(base.host(), Qt::CaseInsensitive) != 0 ||
      port(address) != port(base) || !address.userInfo().isEmpty() ||
      !path.startsWith(QLatin1String("/ready/")) || path.contains(QLatin1String("/../")) ||
      path.endsWith(QLatin1String("/.."))) {
    return std::nullopt;
  }
  return address;
}

StickerBody::StickerBody(ProviderContainer* container, ChatMessage item, QWidget* parent)
    : QWidget(parent), container_(container), item_(std::move(item)) {
  setObjectName(QString::fromStdString("media-sticker-" + item_.key));
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(media::kSticker, media::kSticker);
  still_ =
      new Still(std::nullopt, Still::contain, t(locale(), "media.sticker"), std::nullopt, this);
  // Once is enough, as the sticker's size is fixed and no resize follows.
  still_->setGeometry(rect());
  const MessageDto& m = item_.message;
  if (m.ready && container_ != nullptr) {
    // When the address is refused the still is left without a source and no request is set up.
    if (std::optional<QUrl> address =
            readyAddress(container_->read(appConfigProvider).api, m.ready->url)) {
      still_->setSource(StillSource::network(container_->read(plainPicturesProvider), *address));
    }
  }
}

QSize StickerBody::sizeHint() const {
  return {media::kSticker, media::kSticker};
}

void StickerBody::setAddress(const std::optional<MediaAddress>& address) {
  const MessageDto& m = item_.message;
  // A ready sticker had its source set in the constructor, and an address must not replace it.
  if (m.ready || !m.media) return;
  std::optional<std::string> url;
  // The thumbnail goes first, then the full address. If neither exists the item's own file is
  // used; if that is missing too, the source set earlier stays, unlike in PictureBody, which
  // clears it.
  if (address) url = address->thumbUrl ? address->thumbUrl : address->url;
  if (auto image = mediaImage(fetchOf(container_), m.media->id, url)) {
    still_->setSource(StillSource::of(*image));
  } else if (!url && item_.file) {
    still_->setSource(StillSource::file(*item_.file));
  }
}

// Everything is filled in here once and has no later update of its own. The labels are made
// without a parent and become children of the box through the layout at the end.
FileBox::FileBox(ProviderContainer* container, ChatMessage item, std::shared_ptr<ChatLive> live,
                 QWidget* parent)
    : QWidget(parent), name_(new QLabel), size_(new QLabel) {
  setObjectName(QString::fromStdString("media-file-" + item.key));
  setAttribute(Qt::WA_TranslucentBackground);
  const MessageDto& m = item.message;
  const QLocale l = locale();
  auto* tile = new FileTile(new UploadRing(container, item, std::move(live), media::kRingInFile));

  QString name;
  // An empty name is treated like a missing one, so the row always has a line to show: the label
  // for the message's kind.
  if (m.media && m.media->name && !m.media->name->empty()) {
    name = QString::fromStdString(*m.media->name);
  } else {
    name = t(l, mediaLabelKey(m.kind.value));
  }
  name_->setObjectName(QStringLiteral("file-name"));
  QFont font = this->font();
  font.setPixelSize(media::kFileNameSize);
  font.setWeight(QFont::DemiBold);
  name_->setFont(font);
  name_->setWordWrap(true);
  name_->setText(isolatedFileName(name));
  // Left to guess, a label may take a name with tags in it for rich text; as plain text the name
  // shows as it is written.
  name_->setTextFormat(Qt::PlainText);
  const Qt::LayoutDirection ui = l.textDirection();
  // The direction comes from the bare name, because the isolate around the shown text hides its
  // letters from the label's own choice. A name that gives no direction follows the interface.
  name_->setLayoutDirection(textDir(name).value_or(ui));
  name_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);

  size_->setObjectName(QStringLiteral("file-size"));
  font.setPixelSize(media::kFileSizeSize);
  font.setWeight(QFont::Normal);
  size_->setFont(font);
  // A message without media counts as size 0.
  size_->setText(sizeLabel(m.media ? m.media->size : 0, langOf(this)));
  size_->setLayoutDirection(ui);
  size_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  fadeText(size_, media::kFileSizeOpacity);

  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(1);
  column->addWidget(name_);
  column->addWidget(size_);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(media::kFileGap);
  row->addWidget(tile, 0, Qt::AlignVCenter);
  // The column alone stretches, so the tile keeps its size and a long name wraps in the width that
  // remains.
  row->addLayout(column, 1);
}

QSize FileBox::sizeHint() const {
  const QSize natural = QWidget::sizeHint();
  // A natural width of 150 becomes 192, while 240 stays; the height is not touched.
  return {std::max(natural.width(), media::kFileMinWidth), natural.height()};
}

}  // namespace mirelvoss

#include "moc_media_parts.cpp"
