/*
 * Plays one video from a url or a file and moves to another source when the spec changes or the
 * current one fails, going on from the same place. consider() decides whether a source may be
 * opened and take() opens it; opening_ lets one run at a time, and take() calls consider() when it
 * is done to catch what changed meanwhile. Errors meet in fail(), which either leaves room for
 * another source or ends in stop(), after which none is opened. refresh() redraws the controls
 * from the player and these flags.
 */
#include "app/features/chat/viewer/kept_video.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/media/media_addresses.h"
#include "app/features/chat/format/format.h"
#include "app/features/chat/viewer/viewer_parts.h"
#include "app/features/chat/viewer/viewer_stage.h"
#include "base/async.h"
#include "base/provider.h"

namespace mirelvoss {
namespace {

// The bar counts thousandths of the duration: in a video of 90000 ms one step is 90 ms, and an
// arrow key, 50 steps, moves 4500 ms.
constexpr int kSeekSteps = 1000;
// An arrow key moves the bar by a twentieth, Page Up and Page Down by a tenth.
constexpr int kSeekKeyStep = kSeekSteps / 20;
constexpr int kSeekPageStep = kSeekSteps / 10;

// A click sets the bar where it lands, as a drag does.
class SeekStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    if (hint == SH_Slider_AbsoluteSetButtons) return Qt::LeftButton;
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
};

// The seek bar: a click, a drag and the keys all choose a place, which `chosen` is told of
// once: a click or a drag when the button is let go, a key (or the wheel) at once.
class SeekBar : public QSlider {
 public:
  explicit SeekBar(std::function<void(int)> chosen)
      : QSlider(Qt::Horizontal), chosen_(std::move(chosen)) {
    auto* style = new SeekStyle;
    // setStyle() does not take ownership; as a child, the style goes with the bar.
    style->setParent(this);
    setStyle(style);
    setRange(0, kSeekSteps);
    setSingleStep(kSeekKeyStep);
    setPageStep(kSeekPageStep);
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
      // The bar follows the pointer while a button is down; the place counts when it is let go.
      if (action == SliderMove && (pressing_ || isSliderDown())) return;
      // Reads sliderPosition() because value() is not yet updated when actionTriggered is sent.
      chosen_(sliderPosition());
    });
    connect(this, &QAbstractSlider::sliderReleased, this, [this] { chosen_(value()); });
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    // Covers a move the base class triggers while it handles the press, when isSliderDown() may
    // not be true yet; without it a click could be told twice.
    pressing_ = true;
    QSlider::mousePressEvent(event);
    pressing_ = false;
  }

 private:
  std::function<void(int)> chosen_;
  bool pressing_ = false;
};

bool endedAt(const VideoValue& v) {
  return v.durationMs > 0 && v.positionMs >= v.durationMs;
}

}  // namespace

KeptVideo::KeptVideo(ProviderContainer& container, KeptVideoSpec spec, QWidget* parent)
    : QWidget(parent), container_(container), spec_(std::move(spec)) {
  setObjectName(QStringLiteral("viewer-kept-video"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto* area = new QWidget;
  auto* areaLayout = new QVBoxLayout(area);
  areaLayout->setContentsMargins(0, 0, 0, 0);
  surface_ = new VideoSurface;
  stage_ = new ViewerStage(false, surface_);
  connect(stage_, &ViewerStage::pullChanged, this, &KeptVideo::pullChanged);
  connect(stage_, &ViewerStage::closeRequested, this, &KeptVideo::closeRequested);
  areaLayout->addWidget(stage_, 1);
  spinner_ = new Spinner;
  areaLayout->addWidget(spinner_, 0, Qt::AlignCenter);
  note_ = new QLabel;
  note_->setObjectName(QStringLiteral("viewer-video-note"));
  note_->setAlignment(Qt::AlignCenter);
  note_->setWordWrap(true);
  areaLayout->addWidget(note_, 1);
  column->addWidget(area, 1);

  controls_ = new QWidget;
  auto* row = new QHBoxLayout(controls_);
  row->setContentsMargins(12, 0, 12, 8);
  const QLocale here = locale();
  play_ = viewer::iconButton(QStringLiteral("viewer-play"), QString(), QString());
  connect(play_, &QToolButton::clicked, this, &KeptVideo::toggle);
  position_ = new QLabel;
  position_->setObjectName(QStringLiteral("viewer-position"));
  seek_ = new SeekBar([this](int chosen) {
    if (!player_ || !ready()) return;
    const VideoValue& v = player_->value();
    // Multiplied before dividing, since chosen / kSeekSteps alone is 0 short of the end: 250 in
    // 90000 ms gives 22500.
    player_->seekTo(v.durationMs * chosen / kSeekSteps);
    refresh();
  });
  seek_->setObjectName(QStringLiteral("viewer-seek"));
  duration_ = new QLabel;
  duration_->setObjectName(QStringLiteral("viewer-duration"));
  mute_ = viewer::iconButton(QStringLiteral("viewer-mute"), QString(), QString());
  connect(mute_, &QToolButton::clicked, this, &KeptVideo::toggleMute);
  row->addWidget(play_);
  row->addWidget(position_);
  row->addWidget(seek_, 1);
  row->addWidget(duration_);
  row->addWidget(mute_);
  column->addWidget(controls_);
  for (QLabel* label : {note_, position_, duration_}) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, viewer::kInk);
    label->setPalette(palette);
  }
  (void)here;

  sources_ = container_.read(videoSourcesProvider);
  if (spec_.unplayable) {
    stopped_ = Stopped::unplayable;
  } else {
    QPointer<KeptVideo> self(this);
    // Runs from the event loop once the constructor is done, so this first opening cannot call the
    // spec's callbacks from inside it.
    QMetaObject::invokeMethod(
        this,
        [self] {
          if (self) self->consider();
        },
        Qt::QueuedConnection);
  }
  refresh();
}

KeptVideo::~KeptVideo() {
  letGo();
}

void KeptVideo::setSpec(KeptVideoSpec spec) {
  spec_ = std::move(spec);
  consider();
  refresh();
}

std::optional<QString> KeptVideo::source() const {
  if (spec_.url) return QString::fromStdString(*spec_.url);
  if (spec_.file) return QStringLiteral("file:") + *spec_.file;
  return std::nullopt;
}

bool KeptVideo::ready() const {
  return player_ && player_->value().initialized && !failed_;
}

void KeptVideo::consider() {
  const std::optional<QString> next = source();
  // A source equal to current_ is not opened again, even after it failed: another try needs a
  // different url or file.
  if (stopped_ || !next || next == current_ || opening_) return;
  if (player_ && !failed_) {
    const VideoValue& v = player_->value();
    // A playing video is left alone; onValue() calls back here when it stops playing.
    if (v.playing && !endedAt(v)) return;
  }
  detached(take(*next), [](const QString&) {});
}

// Takes its own copy of source, as it runs on after consider() has returned. After each wait it
// checks that the widget still lives and that its take or player is still the current one.
QCoro::Task<void> KeptVideo::take(QString source) {
  QPointer<KeptVideo> self(this);
  opening_ = true;
  const int take = ++takes_;
  // A place already set comes from a failure and is kept. Otherwise the running player's place is
  // read before letGo() destroys it, or lastSeen_ serves; with none of these the video plays from
  // the start.
  if (!resume_) {
    if (player_ && player_->value().initialized && !player_->value().error) {
      const VideoValue& v = player_->value();
      resume_ = Point{v.positionMs, v.playing && !endedAt(v)};
    } else {
      resume_ = lastSeen_;
    }
  }
  lastSeen_.reset();
  letGo();
  current_ = source;
  failed_ = false;
  initialised_ = false;
  progressed_ = false;
  startMs_ = resume_ ? resume_->positionMs : 0;
  fromFile_ = !spec_.url || source != QString::fromStdString(*spec_.url);
  VideoPlayer* made = nullptr;
  try {
    VideoPlayers players = container_.read(videoPlayersProvider);
    if (!fromFile_) {
      // Held here so that the source can be given back after the wait even if the widget is gone.
      std::shared_ptr<VideoSources> sources = sources_;
      if (!sources) throw MediaUnavailable(0);
      QCoro::Task<VideoSource> asking = sources->of(source, spec_.until);
      VideoSource got = co_await std::move(asking);
      if (!self || take != takes_) {
        sources->release(got);
        if (self) {
          opening_ = false;
          consider();
        }
        co_return;
      }
      // Stored before the player is made, so a later letGo() releases it even if that throws.
      videoSource_ = got;
      player_ = players(std::nullopt, std::nullopt, got);
    } else {
      player_ = players(*spec_.file, std::nullopt, std::nullopt);
    }
    made = player_.get();
    made->setVolume(muted_ ? 0 : 1);
    QCoro::Task<void> starting = initializeVideo(made->initialize());
    co_await std::move(starting);
    if (!self || player_.get() != made) {
      if (self) {
        opening_ = false;
        consider();
      }
      co_return;
    }
    initialised_ = true;
    if (resume_) {
      const Point at = *resume_;
      resume_.reset();
      if (at.positionMs > 0) made->seekTo(at.positionMs);
      if (at.playing) made->play();
    } else {
      made->play();
    }
    values_ = made->listen([this](const VideoValue& v) { onValue(v); });
    surface_->follow(made);
    wasPlaying_ = made->value().playing;
    refresh();
  } catch (...) {
    const std::string type = errorTypeName(std::current_exception());
    appLog(logarea::kMedia,
           QStringLiteral("viewer: the video did not open (") + QString::fromStdString(type) + ')');
    // With a player made, fail() gets the error that was thrown or, failing that, the player's
    // own. Without one, as when no source could be had, it gets none.
    if (self && made && player_.get() == made) {
      std::optional<VideoError> error = made->value().error;
      try {
        std::rethrow_exception(std::current_exception());
      } catch (const VideoFailed& failed) {
        error = failed.error();
      } catch (...) {
      }
      fail(source, error);
    } else if (self && !made && take == takes_) {
      fail(source, std::nullopt);
    }
  }
  // fail() ran while opening_ was set, so its consider() did nothing; this one, with the flag
  // cleared, can open a source that came in meanwhile.
  if (self) {
    opening_ = false;
    consider();
  }
}

void KeptVideo::onValue(const VideoValue& v) {
  if (!v.error) {
    if (v.initialized) {
      lastSeen_ = Point{v.positionMs, v.playing && !endedAt(v)};
      // Counted from where this source began, so resuming far into the video is not taken for
      // progress.
      if (v.positionMs >= startMs_ + kProgressMs) progressed_ = true;
    }
    const bool stoppedPlaying = wasPlaying_ && !v.playing;
    wasPlaying_ = v.playing;
    if (stoppedPlaying) consider();
    refresh();
    return;
  }
  if (failed_ || !current_) return;
  resume_ = lastSeen_.value_or(Point{0, true});
  fail(*current_, v.error);
}

void KeptVideo::fail(const QString& source, const std::optional<VideoError>& error) {
  failed_ = true;
  bool servedAndIdle = fromFile_;
  // Asked before stop(), which gives the source back through letGo().
  if (!fromFile_ && sources_ && videoSource_)
    servedAndIdle = sources_->servedAndIdle(*videoSource_);
  if (cannotPlay(error, initialised_, servedAndIdle)) {
    appLog(logarea::kMedia, QStringLiteral("viewer: this device cannot play the video"));
    if (!fromFile_ && spec_.unplayableFound) spec_.unplayableFound();
    stop(Stopped::unplayable);
    return;
  }
  // A count of 2 ends it. A failure with no progress since its source was opened adds one; a
  // failure after progress sets the count to 1, so the video gets another chance.
  failures_ = progressed_ ? 1 : failures_ + 1;
  if (failures_ >= 2) {
    stop(Stopped::failed);
    return;
  }
  if (spec_.url && source == QString::fromStdString(*spec_.url) && spec_.failed) {
    spec_.failed(*spec_.url);
  }
  refresh();
  // The spec may name another source by now; if not, the spinner stays until setSpec() brings one.
  if (source != this->source()) consider();
}

void KeptVideo::stop(Stopped reason) {
  stopped_ = reason;
  resume_.reset();
  letGo();
  refresh();
}

void KeptVideo::letGo() {
  // The order matters: the listener goes first, so that no value arrives from a player being
  // destroyed, then the surface lets go of it, then the player goes, and last the source it reads
  // from.
  values_.cancel();
  if (surface_) surface_->clear();
  player_.reset();
  if (videoSource_ && sources_) sources_->release(*videoSource_);
  videoSource_.reset();
}

void KeptVideo::toggle() {
  if (!player_ || !player_->value().initialized) return;
  if (player_->value().playing) {
    player_->pause();
  } else {
    player_->play();
  }
  refresh();
}

void KeptVideo::toggleMute() {
  muted_ = !muted_;
  if (player_) player_->setVolume(muted_ ? 0 : 1);
  refresh();
}

void KeptVideo::refresh() {
  const QLocale here = locale();
  const bool isReady = ready();
  const VideoValue v = player_ ? player_->value() : VideoValue{};
  const std::int64_t duration = isReady ? v.durationMs : 0;
  const std::int64_t position = isReady ? std::min(v.positionMs, duration) : 0;
  // One of the three shows: the picture when ready, the note when stopped, and otherwise the
  // spinner, also between a failure and the next source.
  stage_->setVisible(isReady);
  spinner_->setVisible(!isReady && !stopped_);
  note_->setVisible(!isReady && stopped_.has_value());
  if (stopped_) {
    note_->setText(
        t(here, *stopped_ == Stopped::failed ? "viewer.failed" : "native.media.unplayable"));
  }
  const bool playing = isReady && v.playing;
  play_->setEnabled(isReady);
  play_->setIcon(viewer::glyphIcon(playing ? viewer::Glyph::pause : viewer::Glyph::play));
  play_->setToolTip(t(here, playing ? "send.pause" : "send.play"));
  play_->setAccessibleName(play_->toolTip());
  position_->setText(durationLabel(position));
  duration_->setText(durationLabel(duration));
  seek_->setEnabled(isReady && duration > 0);
  // A bar being dragged is left to the pointer. setValue() triggers no action, so the bar does not
  // take this update for a choice and seek again.
  if (!seek_->isSliderDown()) {
    seek_->setValue(duration > 0 ? int(position * kSeekSteps / duration) : 0);
  }
  mute_->setIcon(viewer::glyphIcon(muted_ ? viewer::Glyph::muted : viewer::Glyph::sound));
  mute_->setToolTip(t(here, muted_ ? "native.media.unmute" : "native.media.mute"));
  mute_->setAccessibleName(mute_->toolTip());
}

}  // namespace mirelvoss

#include "moc_kept_video.cpp"
