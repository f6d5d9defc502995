/*
 * Plays a GIF's video in a loop over its poster while it can be seen and holds one of the shared
 * play places. Changes of scrolling, geometry, visibility, window or app state all end in
 * reconsider, which starts or stops the player; those that affect position go through
 * scheduleCheck and check first. start opens the player asynchronously and stores it in opened_,
 * stop empties opened_ and gives the place back, and build brings the layers in line with it.
 * recordFailure limits how often failing videos are tried.
 */
#include "app/features/chat/media/looping_gif.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include "app/core/log/log.h"
#include "app/core/media/media_addresses.h"
#include "app/features/chat/media/blur.h"
#include "app/features/chat/media/gif_slots.h"
#include "app/features/chat/media/media_frame.h"
#include "app/features/chat/media/media_metrics.h"
#include "app/features/common/in_view.h"
#include "base/async.h"

namespace mirelvoss {

// The video's frames, scaled to cover the frame, centred and clipped to its corners.
class LoopingGif::Surface : public QWidget {
 public:
  explicit Surface(QWidget* parent = nullptr) : QWidget(parent) {
    setObjectName(QStringLiteral("gif-video"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

  // Drops the last frame along with the old subscription, so the poster below shows until the new
  // player delivers a frame.
  void follow(VideoPlayer* player) {
    frames_.cancel();
    image_ = {};
    if (player == nullptr) {
      QWidget::update();
      return;
    }
    frames_ =
        Subscription::connect(player, &VideoPlayer::frames, this, [this](const QImage& frame) {
          image_ = frame;
          QWidget::update();
        });
  }
  bool showing() const { return !image_.isNull(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (image_.isNull()) return;
    QPainter painter(this);
    // A size that is not positive counts as 1.
    const QSize video(std::max(1, image_.width()), std::max(1, image_.height()));
    const double dpr = devicePixelRatioF();
    const QSize pixels(std::max(1, int(std::lround(width() * dpr))),
                       std::max(1, int(std::lround(height() * dpr))));
    // A 400 x 200 video in a box of 100 x 100 pixels is scaled to 200 x 100, and the copy below
    // cuts out the middle from x = 50.
    const QSize covering = video.scaled(pixels, Qt::KeepAspectRatioByExpanding);
    QImage shown = image_.scaled(covering, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .copy(QRect(QPoint((covering.width() - pixels.width()) / 2,
                                          (covering.height() - pixels.height()) / 2),
                                   pixels));
    shown.setDevicePixelRatio(dpr);
    fillRounded(painter, QRectF(rect()), media::kFrameRadius, shown);
  }

 private:
  QImage image_;
  Subscription frames_;
};

LoopingGif::LoopingGif(ProviderContainer* container, LoopingGifSpec spec, QWidget* parent)
    : QWidget(parent),
      container_(container),
      spec_(std::move(spec)),
      id_(GifSlots::instance().enrol()) {
  setObjectName(QString::fromStdString("gif-" + spec_.key));
  setAttribute(Qt::WA_TranslucentBackground);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // Registered now, so freed places are offered in the order GIFs came on screen.
  freedWatch_ = Subscription::connect(&GifSlots::instance(), &GifSlots::freed, this,
                                      [this] { reconsider(); });
  if (container_ != nullptr) {
    inViewProviderWatch_ = container_->listen(
        appInViewProvider, [this](const std::shared_ptr<AppInView>& v) { followInView(v); });
    // The listener brings later values; the present one is read here.
    followInView(container_->read(appInViewProvider));
  }
  InFront::follow(this, [this](bool inFront) {
    if (inFront_ == inFront) return;
    inFront_ = inFront;
    reconsider();
  });
  // Has to run in the constructor: heightForWidth, sizeHint and resizeEvent use frame_ without a
  // null test.
  build();
  scheduleCheck();
}

LoopingGif::~LoopingGif() {
  // The watches go before stop, because stop gives the place back and so raises freed. With
  // freedWatch_ still connected, this GIF would reconsider and could take the place again while
  // being destroyed.
  freedWatch_.cancel();
  scrollWatch_.cancel();
  inViewWatch_.cancel();
  inViewProviderWatch_.cancel();
  stop();
}

void LoopingGif::followInView(const std::shared_ptr<AppInView>& inView) {
  inViewWatch_.cancel();
  // Without an AppInView the app counts as in view.
  appInView_ = !inView || inView->value();
  if (inView) {
    inViewWatch_ = inView->listen([this](bool now) {
      appInView_ = now;
      reconsider();
    });
  }
  reconsider();
}

void LoopingGif::setSpec(LoopingGifSpec spec) {
  QWidget* oldTrailing = spec_.trailing;
  spec_ = std::move(spec);
  // The widget disposes of trailing: a replaced one is deleted on a later turn, one passed in
  // again is kept.
  if (oldTrailing != nullptr && oldTrailing != spec_.trailing) oldTrailing->deleteLater();
  build();
  scheduleCheck();
}

void LoopingGif::build() {
  const bool playerShown = opened_.player != nullptr;
  if (frame_ == nullptr || frame_->ratio() != spec_.ratio) {
    delete frame_;
    frame_ = new MediaFrame(spec_.ratio, this);
    frame_->setGeometry(rect());
    frame_->show();
    // The layers went with the old frame. Cleared pointers make the branch below create new ones.
    poster_ = nullptr;
    surface_ = nullptr;
  }
  const QString label = spec_.title.value_or(spec_.label);
  if (poster_ == nullptr) {
    // Without a poster the still shows its placeholder alone.
    poster_ = new Still(spec_.poster, Still::cover, label, spec_.blurhash);
    // The poster lies under the video surface, which paints nothing until it has a frame.
    frame_->addLayer(poster_);
    surface_ = new Surface;
    frame_->addLayer(surface_);
    frame_->addLayer(new MediaTag(spec_.label, MediaTag::top));
  } else {
    poster_->setAccessibleName(label);
    poster_->setSource(spec_.poster);
  }
  if (spec_.trailing != nullptr && spec_.trailing->parent() != frame_) {
    frame_->addLayer(spec_.trailing);
  }
  if (spec_.trailing != nullptr) spec_.trailing->raise();
  // A player that is not yet initialized is not followed, which clears the surface and leaves the
  // poster in view.
  surface_->follow(playerShown && opened_.player->value().initialized ? opened_.player.get()
                                                                      : nullptr);
}

int LoopingGif::heightForWidth(int width) const {
  return frame_->heightForWidth(width);
}

QSize LoopingGif::sizeHint() const {
  return frame_->sizeHint();
}

void LoopingGif::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  frame_->setGeometry(rect());
  scheduleCheck();
}

void LoopingGif::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  scheduleCheck();
}

bool LoopingGif::event(QEvent* event) {
  switch (event->type()) {
    // Each of these can change whether the GIF is seen or which scroll area surrounds it.
    case QEvent::ParentChange:
    case QEvent::Show:
    case QEvent::Hide:
      scheduleCheck();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

void LoopingGif::scheduleCheck() {
  if (checkScheduled_) return;
  checkScheduled_ = true;
  // After the next layout pass; requests until then are merged into it.
  QTimer::singleShot(0, this, [this] {
    // Cleared first, so that a request made during check schedules another one.
    checkScheduled_ = false;
    check();
  });
}

void LoopingGif::followScroll() {
  QAbstractScrollArea* scroller = nullptr;
  // The nearest scroll area is looked up at each check, as the widget may have been given another
  // parent since.
  for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
      scroller = area;
      break;
    }
  }
  if (scroller == scroller_) return;
  scroller_ = scroller;
  scrollWatch_.cancel();
  if (scroller == nullptr) return;
  auto* vertical = scroller->verticalScrollBar();
  auto* horizontal = scroller->horizontalScrollBar();
  Subscription v =
      Subscription::connect(vertical, &QScrollBar::valueChanged, this, [this] { scheduleCheck(); });
  Subscription h = Subscription::connect(horizontal, &QScrollBar::valueChanged, this,
                                         [this] { scheduleCheck(); });
  // Puts both scroll bars behind one Subscription, so that a single cancel ends the two.
  scrollWatch_ = Subscription([v = std::make_shared<Subscription>(std::move(v)),
                               h = std::make_shared<Subscription>(std::move(h))] {
    v->cancel();
    h->cancel();
  });
}

void LoopingGif::check() {
  followScroll();
  bool visible = false;
  if (isVisible() && !size().isEmpty()) {
    QWidget* viewport = scroller_ ? scroller_->viewport() : nullptr;
    if (viewport == nullptr || viewport->size().isEmpty()) {
      // With no scroll area, or one whose viewport has no size yet, being shown is enough.
      visible = true;
    } else {
      // In viewport coordinates: a GIF 200 high at y = -180 still shows 20 rows and counts as
      // visible, at y = -200 it shows none.
      const QRect mine(mapTo(viewport, QPoint(0, 0)), size());
      const QRect shown = mine.intersected(viewport->rect());
      // Touching edges do not count.
      visible = shown.width() > 0 && shown.height() > 0;
    }
  }
  visible_ = visible;
  reconsider();
}

bool LoopingGif::wantsToPlay() const {
  // The address that failed last is not tried again. Another one brought by setSpec is, unless
  // gaveUp_ is set.
  return spec_.motion && visible_ && inFront_ && appInView_ && spec_.video && spec_.open &&
         !gaveUp_ && spec_.video != lastFailed_;
}

void LoopingGif::reconsider() {
  if (wantsToPlay()) {
    // take comes last in the condition, so a place is taken only when start follows. While
    // starting_ is set the place is already held, and start itself decides whether to return it.
    if (opened_.player == nullptr && !starting_ && GifSlots::instance().take(id_)) {
      detached(start(), [](const QString& m) { appLog(logarea::kMedia, m); });
    }
  } else if (opened_.player != nullptr) {
    stop();
    build();
  }
}

// Drops the player before its source is released, so the source is not withdrawn from a player
// still held here. The resets make a second call do nothing. For a GIPHY GIF only the player is
// there to drop.
void LoopingGif::let(GifOpened& opened) {
  try {
    opened.player.reset();
  } catch (...) {
    // Nothing to do about a player that fails to go away.
  }
  if (opened.sources && opened.source) opened.sources->release(*opened.source);
  opened.sources.reset();
  opened.source.reset();
}

// Listeners are detached before the player goes. opened_ is emptied before give, because give
// raises freed at once and this GIF's own reconsider then runs in the middle of stop and must find
// no player.
void LoopingGif::stop() {
  playerWatch_.cancel();
  if (surface_ != nullptr) surface_->follow(nullptr);
  GifOpened opened = std::move(opened_);
  opened_ = {};
  GifSlots::instance().give(id_);
  let(opened);
}

void LoopingGif::playerFailed(const VideoPlayer* failed) {
  // The report arrives a turn late, so the player may have been stopped or replaced meanwhile. The
  // pointer is only compared, not followed.
  if (failed == nullptr || opened_.player.get() != failed) return;
  const std::optional<QString> now = spec_.video;
  stop();
  const bool report = now && recordFailure(*now);
  build();
  if (report && spec_.failed) spec_.failed();
}

// Returns true when the failure should be reported through spec_.failed. If address A fails, it is
// reported, and a different address B from setSpec may be tried. If B fails as well, gaveUp_ ends
// all further tries; if B plays, start sets failures_ back to 0 and a later failure is reported
// again.
bool LoopingGif::recordFailure(const QString& video) {
  lastFailed_ = video;
  if (failures_ == 0) {
    failures_ = 1;
    return true;
  }
  gaveUp_ = true;
  return false;
}

QCoro::Task<void> LoopingGif::start() {
  // The widget can be destroyed during each co_await. Afterwards it is reached through self alone,
  // and its place through the copied id.
  QPointer<LoopingGif> self(this);
  const std::uint64_t id = id_;
  starting_ = true;
  const std::optional<QString> video = spec_.video;
  GifOpened opened;
  try {
    // This copy keeps the lambda and its captures alive while its coroutine is suspended, even if
    // setSpec replaces spec_.open meanwhile.
    std::function<QCoro::Task<GifOpened>()> open = spec_.open;
    opened = co_await open();
    Clock& clock = SystemClock::instance();
    // The player has no audio output: the GIF is silent whatever its sound.
    opened.player->setLooping(true);
    QCoro::Task<void> initializing =
        initializeVideo(opened.player->initialize(), clock, kStartLimitMs);
    co_await std::move(initializing);
    // Conditions are tested again after the wait: the GIF may be gone, out of view or set to
    // another video, and then the new player is dropped unused.
    if (self && self->wantsToPlay() && self->spec_.video == video) {
      opened.player->play();
      self->failures_ = 0;
      self->opened_ = std::move(opened);
      // raw stays valid inside the listener, because stop cancels this subscription and the
      // destructor calls stop.
      self->playerWatch_ = self->opened_.player->listen([raw = self.data()](const VideoValue& v) {
        if (v.error) {
          // On a later turn: the player is still reporting.
          QTimer::singleShot(
              0, raw, [raw, failed = raw->opened_.player.get()] { raw->playerFailed(failed); });
          return;
        }
        if (v.initialized) raw->surface_->follow(raw->opened_.player.get());
      });
      self->build();
    } else {
      let(opened);
      // Does nothing if the widget was destroyed meanwhile, as its stop has already given the
      // place back.
      GifSlots::instance().give(id);
    }
  } catch (...) {
    // Logs the type of the error alone, without its message or the video's address.
    appLog(logarea::kMedia, QStringLiteral("gif: did not play (") +
                                QString::fromStdString(errorTypeName(std::current_exception())) +
                                u')');
    let(opened);
    GifSlots::instance().give(id);
    // The failure of a video that setSpec has since replaced is not counted against the new one.
    if (self && self->spec_.video == video && video) {
      const bool report = self->recordFailure(*video);
      self->build();
      if (report && self->spec_.failed) self->spec_.failed();
    }
  }
  // Cleared last: give above raises freed, which reaches this GIF's own reconsider, and starting_
  // keeps that from starting again inside this call.
  if (self) self->starting_ = false;
}

}  // namespace mirelvoss

#include "moc_looping_gif.cpp"
