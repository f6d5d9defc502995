/*
 * Draws what is about to be sent: a picture, possibly animated, a file's name under an icon, or a
 * video that plays on a tap. The video starts from a probe's still frame and length, and its
 * player is created on the first tap, in a coroutine that may outlive the widget. Once opened, the
 * player reports its state to refresh, which derives the child widgets' places, texts and
 * visibility from the current members, and its frames replace the still. A failed opening or a
 * probe without width and length shows a note instead of the play button.
 */
#include "app/features/compose/send_preview.h"

#include <cmath>

#include <QMovie>
#include <QPainter>
#include <QTextDocument>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/media/video_player.h"
#include "app/core/theme/theme_scope.h"
#include "app/features/chat/bubble/bubble_glyphs.h"
#include "app/features/chat/format/format.h"
#include "app/features/common/ui.h"
#include "base/async.h"
#include "base/provider_scope.h"

namespace mirelvoss {
namespace {

constexpr int kFileIcon = 64;
constexpr int kFileNameLines = 3;
constexpr int kFileNameWidth = 320;
constexpr int kPlayDisc = 64;
constexpr int kLengthMargin = 8;
constexpr double kDefaultRatio = 1.7777777777777777;

// The tap area over the whole video box: a round play button in the middle while the video
// does not play, nothing while it plays.
class SendPlayButton : public QAbstractButton {
 public:
  explicit SendPlayButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName("send-play");
    setCursor(Qt::PointingHandCursor);
  }
  void setPlaying(bool playing) {
    playing_ = playing;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // While the video plays the button is invisible but still takes clicks, which is how a tap on
    // the video pauses it.
    if (playing_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = QRectF(rect()).center();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 140));
    p.drawEllipse(c, kPlayDisc / 2.0, kPlayDisc / 2.0);
    // The corners' x values of -8, 15 and -8 average about -0.3, so the triangle looks centred
    // although it reaches further to the right.
    p.setBrush(Qt::white);
    // The triangle points right in both directions, as players do.
    p.drawPolygon(QPolygonF({c + QPointF(-8, -13), c + QPointF(15, 0), c + QPointF(-8, 13)}));
  }

 private:
  bool playing_ = false;
};

class SendFileGlyph : public QWidget {
 public:
  SendFileGlyph() {
    setObjectName("send-file-icon");
    setFixedSize(kFileIcon, kFileIcon);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintGlyph(p, QRectF(rect()), BubbleGlyph::document, lookOf(this).colours().ink);
  }
};

QString elidedLines(const QString& text, const QFontMetrics& metrics, int width, int lines) {
  // Whole words where they fit; the last line cut with an ellipsis.
  QString rest = text;
  QStringList out;
  // Fills all lines but the last, each with the longest prefix that fits, cut after its last
  // space. With room for 10 equal characters and 3 lines, "holiday plans final.pdf" fits "holiday
  // pl" and gives "holiday", then "plans fina" gives "plans", and "final.pdf" is left for the last
  // line. A rest that fits whole leaves the loop early.
  while (!rest.isEmpty() && int(out.size()) < lines - 1) {
    int fit = 0;
    for (int i = 1; i <= rest.size(); ++i) {
      if (metrics.horizontalAdvance(rest.left(i)) > width) break;
      fit = i;
    }
    if (fit >= rest.size()) break;
    // Takes at least one character, or a width narrower than the first one would produce empty
    // lines.
    fit = std::max(fit, 1);
    const int space = rest.left(fit).lastIndexOf(u' ');
    // A space at index 0 is no place to cut, as the line would be blank.
    const int cut = space > 0 ? space + 1 : fit;
    out << rest.left(cut).trimmed();
    rest = rest.mid(cut);
  }
  if (!rest.isEmpty()) out << metrics.elidedText(rest, Qt::ElideRight, width);
  return out.join(u'\n');
}

}  // namespace

// ---- picture ----

PicturePreview::PicturePreview(QImage picture, const QString& label, QWidget* parent)
    : QWidget(parent), picture_(std::move(picture)) {
  setObjectName("send-picture");
  setAccessibleName(label);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void PicturePreview::animate(const QString& path) {
  auto* movie = new QMovie(path, QByteArray(), this);
  // QMovie gives a frame count of 0 when the format cannot tell, so just a certain single frame
  // stays a still. Without a still there is no size to scale the frames to.
  if (!movie->isValid() || movie->frameCount() == 1 || picture_.isNull()) {
    delete movie;
    return;
  }
  // The still was decoded to fit the preview's bounds; the frames keep to the same size.
  movie->setScaledSize(picture_.size());
  connect(movie, &QMovie::frameChanged, this, [this, movie] {
    const QImage frame = movie->currentImage();
    if (frame.isNull()) return;
    picture_ = frame;
    update();
  });
  movie->start();
}

void PicturePreview::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const double dpr = devicePixelRatioF();
  // Image pixels become logical ones: 1600 by 1200 at a device ratio of 2 is 800 by 600. In a
  // widget of 400 by 400 that shrinks to 400 by 300, drawn 50 from the top; a picture that fits is
  // not enlarged.
  QSizeF size = QSizeF(picture_.size()) / dpr;
  if (size.width() > width() || size.height() > height()) {
    size = size.scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
  }
  const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
  p.drawImage(target, picture_);
}

// ---- file ----

FilePreview::FilePreview(const QString& name, QWidget* parent) : QWidget(parent) {
  setObjectName("send-file");
  auto* column = new QVBoxLayout(this);
  column->setSpacing(12);
  column->addStretch(1);
  auto* icon = new SendFileGlyph;
  column->addWidget(icon, 0, Qt::AlignHCenter);
  name_ = new QLabel;
  name_->setObjectName("send-file-name");
  name_->setTextFormat(Qt::PlainText);
  name_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  // The style comes before the text, because the line breaks are measured with the label's own
  // font.
  textStyle(name_, &SurfaceColours::ink, 16);
  name_->setText(elidedLines(name, name_->fontMetrics(), kFileNameWidth, kFileNameLines));
  // A tool tip reads markup too.
  name_->setToolTip(Qt::convertFromPlainText(name));
  column->addWidget(name_, 0, Qt::AlignHCenter);
  column->addStretch(1);
}

// ---- video ----

VideoPreview::VideoPreview(QString path, QWidget* parent)
    : QWidget(parent), path_(std::move(path)) {
  setObjectName("send-video");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  play_ = new SendPlayButton(this);
  connect(play_, &QAbstractButton::clicked, this, [this] { togglePlay(); });
  note_ = new QLabel(this);
  note_->setObjectName("send-unplayable");
  note_->setAlignment(Qt::AlignCenter);
  note_->setWordWrap(true);
  note_->setStyleSheet("color: white; background: transparent;");
  note_->hide();
  length_ = new QLabel(this);
  length_->setObjectName("send-length");
  length_->setStyleSheet(
      "color: white; background: rgba(0, 0, 0, 130); border-radius: 8px; padding: 2px 6px;");
  length_->hide();
  refresh();
}

VideoPreview::~VideoPreview() = default;

void VideoPreview::setProbe(const Probe& probe) {
  probe_ = probe;
  still_ = probe.frame ? QImage::fromData(*probe.frame) : QImage();
  // With neither a width nor a length from the probe, the video counts as unplayable before a
  // player is tried.
  if (!probe.width && !probe.durationMs) setUnplayable();
  refresh();
}

bool VideoPreview::playing() const {
  return player_ && player_->value().playing;
}

// The opened player's size goes before the probe's. A height of 0 is passed over in both, as it
// would be divided by.
double VideoPreview::ratio() const {
  if (player_ && player_->value().size.isValid() && player_->value().size.height() > 0) {
    const QSize s = player_->value().size;
    return double(s.width()) / s.height();
  }
  if (probe_ && probe_->width && probe_->height && *probe_->height > 0) {
    return double(*probe_->width) / double(*probe_->height);
  }
  return kDefaultRatio;
}

QRect VideoPreview::box() const {
  // The largest box of the video's ratio, centred: with the default ratio, a widget of 400 by 400
  // gives 400 by 225, 87.5 from the top before rounding.
  const QSizeF fitted = QSizeF(ratio() * 1000, 1000).scaled(QSizeF(size()), Qt::KeepAspectRatio);
  return QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted)
      .toRect();
}

void VideoPreview::togglePlay() {
  if (player_) {
    if (player_->value().playing) {
      player_->pause();
    } else {
      player_->play();
    }
    return;
  }
  // starting_ keeps a second tap during the opening from creating a second player.
  if (starting_ || unplayable_) return;
  detached(start(this), [](const QString& message) {
    appLog(logarea::kMedia, QStringLiteral("send preview: ") + message);
  });
}

// Works through a QPointer, as the widget can be deleted while the player opens; self has to be
// tested after the await before it is used.
QCoro::Task<void> VideoPreview::start(QPointer<VideoPreview> self) {
  ProviderContainer* container = ProviderScope::of(self);
  if (!container) co_return;
  self->starting_ = true;
  VideoPlayers players = container->read(videoPlayersProvider);
  std::unique_ptr<VideoPlayer> player = players(self->path_, std::nullopt, std::nullopt);
  player->setVolume(1);
  bool failed = false;
  try {
    QCoro::Task<void> opening = player->initialize();
    co_await initializeVideo(std::move(opening));
  } catch (...) {
    failed = true;
  }
  // Gone meanwhile: the player goes with this frame.
  if (!self) co_return;
  self->starting_ = false;
  if (failed) {
    player.reset();
    self->setUnplayable();
    self->refresh();
    co_return;
  }
  // The player is kept only after it has opened, so a set player_ tells togglePlay that it can
  // play or pause at once.
  self->player_ = std::move(player);
  VideoPlayer* kept = self->player_.get();
  self->playerWatch_ = kept->listen([self](const VideoValue&) {
    if (self) self->refresh();
  });
  self->frames_ =
      Subscription::connect(kept, &VideoPlayer::frames, self, [self](const QImage& frame) {
        if (!self) return;
        self->frame_ = frame;
        self->update();
      });
  // Playing begins after both listeners are in place, so they catch the first state change and the
  // first frame.
  kept->play();
  self->refresh();
}

void VideoPreview::setUnplayable() {
  unplayable_ = true;
  refresh();
}

void VideoPreview::refresh() {
  const QLocale here = locale();
  const QRect b = box();
  play_->setGeometry(b);
  play_->setVisible(!unplayable_);
  // The cast relies on the constructor, which makes play_ a SendPlayButton.
  static_cast<SendPlayButton*>(play_)->setPlaying(playing());
  play_->setAccessibleName(t(here, playing() ? "send.pause" : "send.play"));
  note_->setText(t(here, "send.previewUnplayable"));
  note_->setGeometry(b.adjusted(16, 16, -16, -16));
  note_->setVisible(unplayable_);
  if (probe_ && probe_->durationMs) {
    length_->setText(durationLabel(*probe_->durationMs));
    // Sized before it is placed, since the position depends on its width. QRect's right is the
    // last pixel inside: for a box from 0 to 399 and a label 40 wide, x = 399 - 8 - 40 + 1 = 352,
    // which leaves 8 pixels free at the edge.
    length_->adjustSize();
    // The end corner: the right one in a left-to-right layout.
    const int x = layoutDirection() == Qt::RightToLeft
                      ? b.left() + kLengthMargin
                      : b.right() - kLengthMargin - length_->width() + 1;
    length_->move(x, b.bottom() - kLengthMargin - length_->height() + 1);
    length_->show();
    length_->raise();
  } else {
    length_->hide();
  }
  update();
}

void VideoPreview::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRect b = box();
  // The still stays up until the player delivers its first frame, so starting does not flash an
  // empty box.
  const QImage& shown = player_ && !frame_.isNull() ? frame_ : still_;
  if (shown.isNull()) {
    p.fillRect(b, lookOf(this).colours().panel);
  } else {
    p.drawImage(QRectF(b), shown);
  }
}

void VideoPreview::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  refresh();
}

void VideoPreview::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The texts follow the locale, and the length label changes corners with the direction.
  if (event->type() == QEvent::LocaleChange || event->type() == QEvent::LayoutDirectionChange) {
    refresh();
  }
}

}  // namespace mirelvoss

#include "moc_send_preview.cpp"
