/*
 * Builds the bubble of a voice message and keeps it in step with the player. refresh() is the
 * centre: from the message, the registry's addresses and the player's state it derives the source,
 * duration and position, and writes them into the child widgets. Clicks, drags, keys and
 * accessibility actions go to the player, whose change signal leads back to refresh(). The input
 * handlers rely on the values the last refresh stored, so a new handler should ask the player
 * rather than alter those values.
 */
#include "app/features/chat/voice/voice_bubble.h"

#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/features/chat/format/format.h"
#include "app/features/chat/media/upload_ring.h"
#include "app/features/chat/media/watched_media.h"
#include "app/features/chat/voice/ai_voice_explainer.h"
#include "app/features/chat/voice/voice_providers.h"
#include "app/features/chat/voice/voice_rules.h"
#include "base/async.h"

namespace mirelvoss {

namespace {

constexpr int kPlaySide = 40;
constexpr int kPlayIcon = 22;
constexpr int kGap = 8;
constexpr int kBarsMinWidth = 142;
constexpr int kBarsHeight = 28;
constexpr double kBarInset = 0.75;
constexpr double kUnplayedOpacity = 0.35;
constexpr double kDisabledOpacity = 0.45;
constexpr int kTimeMinWidth = 36;
constexpr int kSmallText = 12;
constexpr double kTimeOpacity = 0.70;
constexpr double kSourceOpacity = 0.75;
constexpr int kChipGap = 5;
constexpr int kChipSpacing = 10;
constexpr int kSpinnerStepMs = 50;

// Scales the alpha the colour already has: 0.8 at an opacity of 0.35 becomes 0.28.
QColor faded(QColor colour, double opacity) {
  colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
  return colour;
}

}  // namespace

// The round button: a disc in the text colour, the icon in the bubble's colour; a spinner while
// the voice loads.
class VoicePlayButton : public QAbstractButton {
 public:
  VoicePlayButton(QColor ink, QColor fill, QWidget* parent)
      : QAbstractButton(parent), ink_(ink), fill_(fill) {
    setFixedSize(kPlaySide, kPlaySide);
    setCursor(Qt::PointingHandCursor);
    spin_.setInterval(kSpinnerStepMs);
    connect(&spin_, &QTimer::timeout, this, [this] {
      // Twelve steps of 30 degrees at 50 ms each make a full turn in 600 ms.
      angle_ = (angle_ + 30) % 360;
      update();
    });
  }

  void set(bool playing, bool loading) {
    playing_ = playing;
    loading_ = loading;
    // set() runs at every refresh, and starting an active timer again would put off its next tick,
    // so frequent refreshes could hold the spinner still.
    if (loading && !spin_.isActive()) spin_.start();
    if (!loading) spin_.stop();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(kDisabledOpacity);
    p.setPen(Qt::NoPen);
    p.setBrush(ink_);
    p.drawEllipse(rect());
    // The 22 pixel icon sits 9 pixels in from each side of the 40 pixel disc.
    const QRectF icon = QRectF(0, 0, kPlayIcon, kPlayIcon)
                            .translated((width() - kPlayIcon) / 2.0, (height() - kPlayIcon) / 2.0);
    if (loading_) {
      p.setPen(QPen(fill_, 2, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      // Qt counts arcs in sixteenths of a degree, anticlockwise. The minus sign makes the spinner
      // turn clockwise, and 270 degrees leave a quarter open.
      p.drawArc(icon.adjusted(3, 3, -3, -3), -angle_ * 16, 270 * 16);
      return;
    }
    p.setBrush(fill_);
    if (playing_) {
      // With a 22 pixel icon each pause bar is 4.84 wide and 16 high, set 4.4 in from its side.
      const double bar = icon.width() * 0.22;
      p.drawRoundedRect(
          QRectF(icon.left() + icon.width() * 0.2, icon.top() + 3, bar, icon.height() - 6), 1.5,
          1.5);
      p.drawRoundedRect(
          QRectF(icon.right() - icon.width() * 0.2 - bar, icon.top() + 3, bar, icon.height() - 6),
          1.5, 1.5);
    } else {
      QPainterPath triangle;
      // The base stands 6.6 in from the left and the tip 2 from the right. This puts the
      // triangle's centre of mass at about 11 of 22, so it looks centred in the disc.
      triangle.moveTo(icon.left() + icon.width() * 0.3, icon.top() + 3);
      triangle.lineTo(icon.right() - 2, icon.center().y());
      triangle.lineTo(icon.left() + icon.width() * 0.3, icon.bottom() - 3);
      triangle.closeSubpath();
      p.drawPath(triangle);
    }
  }

 private:
  QColor ink_;
  QColor fill_;
  bool playing_ = false;
  bool loading_ = false;
  int angle_ = 0;
  QTimer spin_;
};

// The 48 bars: one focusable slider that seeks on a click, a drag or a key.
class VoiceBars : public QWidget {
 public:
  VoiceBars(QColor ink, QWidget* parent) : QWidget(parent), ink_(ink) {
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(kBarsMinWidth, kBarsHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
  }

  // Receives a fraction already clamped to 0 to 1.
  std::function<void(double fraction)> onSeek;
  // Returns true when the key was used; other keys get the widget's default handling.
  std::function<bool(int key)> onKey;
  // Seeks by that many milliseconds; false when it cannot (no player or no duration).
  std::function<bool(std::int64_t ms, bool dryRun)> onStep;

  // Heights are percentages of the widget's height, and played counts the bars drawn at full
  // strength from the left.
  void set(std::vector<int> heights, int played) {
    heights_ = std::move(heights);
    played_ = played;
    update();
  }
  const std::vector<int>& heights() const { return heights_; }
  int played() const { return played_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // At the least width of 142 a bar's share is about 2.96, which leaves about 1.46 for the bar
    // after the insets.
    const double share = width() / 48.0;
    for (std::size_t i = 0; i < heights_.size(); ++i) {
      // A height of 25 gives 7 of 28 pixels. The least of 2 keeps a silent stretch visible.
      const double h = std::max(2.0, height() * heights_[i] / 100.0);
      const QRectF bar(i * share + kBarInset, (height() - h) / 2.0,
                       std::max(1.0, share - 2 * kBarInset), h);
      p.setBrush(static_cast<int>(i) < played_ ? ink_ : faded(ink_, kUnplayedOpacity));
      p.drawRoundedRect(bar, bar.width() / 2, bar.width() / 2);
    }
    if (hasFocus()) {
      p.setPen(QPen(faded(ink_, 0.5), 1, Qt::DotLine));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
  }
  void mousePressEvent(QMouseEvent* event) override {
    setFocus(Qt::MouseFocusReason);
    // An accepted press makes the later moves and the release come here. The press itself does not
    // seek, so a plain click seeks once, on release.
    event->accept();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (event->buttons() & Qt::LeftButton) seekTo(event->position().x());
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) seekTo(event->position().x());
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (onKey && onKey(event->key())) {
      event->accept();
      return;
    }
    QWidget::keyPressEvent(event);
  }

 private:
  void seekTo(double x) {
    if (width() <= 0 || !onSeek) return;
    // A drag can run past either edge while the button is held, so the fraction is clamped; x = 71
    // of 142 gives 0.5.
    onSeek(std::clamp(x / width(), 0.0, 1.0));
  }

  QColor ink_;
  // Stands in until the first set(): 48 even bars, none played.
  std::vector<int> heights_ = std::vector<int>(48, 25);
  int played_ = 0;
};

namespace {

// The bars for assistive technology: a slider whose value is the position over the duration,
// and whose increase and decrease actions move it by a second.
class VoiceBarsAccessible : public QAccessibleWidget {
 public:
  static constexpr std::int64_t kStepMs = 1000;

  explicit VoiceBarsAccessible(VoiceBars* bars) : QAccessibleWidget(bars, QAccessible::Slider) {}

  QString text(QAccessible::Text t) const override {
    // refresh() writes the position and the duration into the description, which serves here as
    // the slider's value.
    if (t == QAccessible::Value) return widget()->accessibleDescription();
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    // The dry run asks whether a step is possible without moving, so the actions are offered only
    // when they can work.
    if (step(0, true)) names << increaseAction() << decreaseAction();
    return names;
  }
  void doAction(const QString& name) override {
    if (name == increaseAction()) {
      step(kStepMs, false);
    } else if (name == decreaseAction()) {
      step(-kStepMs, false);
    } else {
      QAccessibleWidget::doAction(name);
    }
  }

 private:
  bool step(std::int64_t ms, bool dryRun) const {
    // The cast holds because the factory below makes this interface for VoiceBars only.
    auto* bars = static_cast<VoiceBars*>(widget());
    return bars->onStep && bars->onStep(ms, dryRun);
  }
};

QAccessibleInterface* voiceBarsAccessible(const QString&, QObject* object) {
  // VoiceBars has no Q_OBJECT, so the class name Qt passes does not tell it apart and the object's
  // real type is tested. Null lets Qt go on to other factories.
  if (auto* bars = dynamic_cast<VoiceBars*>(object)) return new VoiceBarsAccessible(bars);
  return nullptr;
}

}  // namespace

VoiceBubble::VoiceBubble(VoiceBubbleInput in, QWidget* parent)
    : QWidget(parent), in_(std::move(in)) {
  // Refers to the stored input, since the parameter has been moved from by now.
  const std::string& key = in_.item.key;
  const auto named = [&key](const char* prefix) { return QString::fromStdString(prefix + key); };
  setAttribute(Qt::WA_TranslucentBackground);
  setObjectName(named("voice-"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kChipGap);

  auto* row = new QWidget(this);
  row->setObjectName(named("voice-row-"));
  row->setLayoutDirection(Qt::LeftToRight);  // a timeline runs left to right in every language
  row->setMinimumWidth(in_.leastWidth);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(kGap);
  play_ = new VoicePlayButton(in_.ink, in_.fill, row);
  play_->setObjectName(named("voice-play-"));
  connect(play_, &QAbstractButton::clicked, this, [this] { press(); });
  // The ring is a child of the button and has its size, so it lies exactly over the disc.
  ring_ = new UploadRing(in_.container, in_.item, in_.live, kPlaySide, play_);
  ring_->move(0, 0);
  bars_ = new VoiceBars(in_.ink, row);
  bars_->setObjectName(named("voice-bars-"));
  bars_->onSeek = [this](double fraction) { seekFraction(fraction); };
  bars_->onKey = [this](int k) { return seekKey(k); };
  bars_->onStep = [this](std::int64_t ms, bool dryRun) { return seekBy(ms, dryRun); };
  // The initialiser of a static runs once, so the factory is installed once for the process
  // however many bubbles are made.
  static const bool accessible = [] {
    QAccessible::installFactory(voiceBarsAccessible);
    return true;
  }();
  (void)accessible;
  time_ = new QLabel(row);
  time_->setObjectName(named("voice-time-"));
  // A least width with right alignment keeps the bars from changing width as short times change.
  time_->setMinimumWidth(kTimeMinWidth);
  time_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QFont small = font();
  small.setPixelSize(kSmallText);
  time_->setFont(small);
  QPalette timeInk = time_->palette();
  timeInk.setColor(QPalette::WindowText, faded(in_.ink, kTimeOpacity));
  time_->setPalette(timeInk);
  line->addWidget(play_, 0, Qt::AlignVCenter);
  line->addWidget(bars_, 1, Qt::AlignVCenter);
  line->addWidget(time_, 0, Qt::AlignVCenter);
  column->addWidget(row);

  chip_ = new QWidget(this);
  chip_->setObjectName(named("voice-chip-"));
  auto* chipRow = new QHBoxLayout(chip_);
  chipRow->setContentsMargins(0, 0, 0, 0);
  chipRow->setSpacing(kChipSpacing);
  source_ = new QLabel(chip_);
  source_->setObjectName(named("voice-source-"));
  source_->setTextFormat(Qt::PlainText);
  source_->setFont(small);
  QPalette sourceInk = source_->palette();
  sourceInk.setColor(QPalette::WindowText, faded(in_.ink, kSourceOpacity));
  source_->setPalette(sourceInk);
  switch_ = new QLabel(chip_);
  switch_->setObjectName(named("voice-switch-"));
  switch_->setTextFormat(Qt::PlainText);
  switch_->setCursor(Qt::PointingHandCursor);
  switch_->setFocusPolicy(Qt::StrongFocus);
  QFont link = small;
  link.setUnderline(true);
  link.setWeight(QFont::DemiBold);
  switch_->setFont(link);
  // A QLabel has no click signal, so eventFilter() turns its mouse and key events into a switch.
  switch_->installEventFilter(this);
  chipRow->addWidget(source_);
  chipRow->addWidget(switch_);
  chipRow->addStretch(1);
  column->addWidget(chip_);
  chip_->hide();

  if (in_.container != nullptr) {
    // Set up after the child widgets, because its callback runs refresh(), which writes into all
    // of them.
    watched_ = new WatchedMedia(
        *in_.container, in_.item.message,
        [this](QWidget*, const std::optional<MediaAddress>& address,
               const std::shared_ptr<MediaAddresses>& registry) {
          media_ = address;
          registry_ = registry;
          refresh();
        },
        this);
    watched_->hide();
    // The listener covers a player that is replaced later; the read below fetches the present one.
    playerProvider_ = in_.container->listen(
        voicePlayerProvider, [this](const std::shared_ptr<VoicePlayer>& next) { follow(next); });
    follow(in_.container->read(voicePlayerProvider));
  }
  // Also fills in a bubble without a container, which has no callback to do it.
  refresh();
}

VoiceBubble::~VoiceBubble() = default;

void VoiceBubble::follow(std::shared_ptr<VoicePlayer> player) {
  if (player == player_) return;
  // Ends the old player's subscription first, so its changes no longer refresh this bubble.
  playerWatch_ = {};
  player_ = std::move(player);
  if (player_) {
    playerWatch_ =
        Subscription::connect(player_.get(), &NotifierBase::changed, this, [this] { refresh(); });
  }
  refresh();
}

void VoiceBubble::refresh() {
  const MessageDto& m = in_.item.message;
  const std::string& key = in_.item.key;
  const QLocale l = locale();
  const std::optional<SpeechAddress> speech =
      registry_ ? registry_->speechOf(m.id) : std::optional<SpeechAddress>();
  const std::optional<Playback> playback = player_ ? player_->playbackOf(key) : std::nullopt;
  const std::optional<VoiceSource> chosen = player_ ? player_->chosenOf(key) : std::nullopt;
  shown_ = shownSource(m, chosen, in_.mine, playback, speech);
  const std::optional<VoiceRef> voice = voiceRef(in_.item, shown_, speech, media_);
  // The same message may be playing in another voice. That playback must not show as the state of
  // the voice on display.
  const bool counts = playback && playback->source == shown_;
  playing_ = counts && playback->playing;
  loading_ = counts && playback->loading;
  switch (shown_) {
    case VoiceSource::theirs:
      duration_ = speechDurationOf(m.speechForThem);
      break;
    case VoiceSource::translated:
      duration_ = speechDurationOf(m.speech);
      break;
    case VoiceSource::original:
      duration_ = m.media ? m.media->durationMs : std::nullopt;
      break;
  }
  // The message's own duration comes first. The player's is taken only when it plays the shown
  // source, as the voices can differ in length.
  if (!duration_ && counts) duration_ = playback->durationMs;
  position_ = player_ ? player_->positionOf(key, shown_) : 0;
  // A position past the end, such as 5200 of 5000 ms, becomes 5000, so the remaining time cannot
  // go below zero.
  if (duration_) position_ = std::clamp<std::int64_t>(position_, 0, *duration_);
  hasVoice_ = voice.has_value();

  play_->set(playing_, loading_);
  // Stays enabled during playback or loading even when no voice can be resolved, so that it can
  // still be paused.
  play_->setEnabled(hasVoice_ || playing_ || loading_);
  play_->setAccessibleName(t(l, playing_ ? "voice.pause" : "voice.play"));
  play_->setToolTip(play_->accessibleName());
  // The waveform belongs to the message's media and is drawn for whichever source is shown.
  std::optional<std::vector<std::int64_t>> waveform;
  if (m.media && m.media->waveform && m.media->waveform->value) {
    waveform = *m.media->waveform->value;
  }
  bars_->set(barHeights(waveform), playedBars(position_, duration_));
  bars_->setAccessibleName(t(l, "voice.position"));
  if (duration_) {
    bars_->setAccessibleDescription(durationLabel(position_) + QStringLiteral(" / ") +
                                    durationLabel(*duration_));
    // Shows the full length at the start and the time left after that: for 65000 ms, a position of
    // 5000 shows 60000.
    time_->setText(durationLabel(position_ > 0 ? *duration_ - position_ : *duration_));
  }
  time_->setVisible(duration_.has_value());

  // The chip shows for the other person's voice of a message, and for a received message whose
  // speech status is known and not "none".
  const std::optional<std::string> speechStatus = speechStatusOf(m.speech);
  const bool chip =
      shown_ == VoiceSource::theirs || (!in_.mine && speechStatus && *speechStatus != "none");
  // Cleared first, so eventFilter() does nothing unless this refresh offers a switch.
  other_ = std::nullopt;
  if (chip) {
    source_->setText(sourceLabel(l, shown_));
    const bool link = speechReady(m, in_.mine, speech) && shown_ != VoiceSource::theirs;
    if (link) {
      other_ = shown_ == VoiceSource::translated ? VoiceSource::original : VoiceSource::translated;
      switch_->setText(t(l, shown_ == VoiceSource::translated ? "voice.listenOriginal"
                                                              : "voice.listenTranslated"));
      QPalette linkInk = switch_->palette();
      linkInk.setColor(QPalette::WindowText, in_.ink);
      switch_->setPalette(linkInk);
    }
    switch_->setVisible(link);
  }
  // isVisibleTo() gives the chip's own state even while the bubble is hidden, when isVisible()
  // would be false.
  if (chip != chip_->isVisibleTo(this)) chip_->setVisible(chip);

  const bool synthesised = shown_ == VoiceSource::translated || shown_ == VoiceSource::theirs;
  // Passing no source when nothing synthesised plays resets the memory, so the next playback asks
  // again.
  askExplainer(playing_ && synthesised ? std::optional(shown_) : std::nullopt);
  updateGeometry();
}

void VoiceBubble::press() {
  if (!player_) return;
  // A press while the voice loads counts as a pause too, not as a second request to play.
  if (playing_ || loading_) {
    player_->pause();
    return;
  }
  const MessageDto& m = in_.item.message;
  const std::optional<SpeechAddress> speech =
      registry_ ? registry_->speechOf(m.id) : std::optional<SpeechAddress>();
  const std::optional<VoiceRef> voice = voiceRef(in_.item, shown_, speech, media_);
  if (!voice) return;
  // The failure callback may run after the bubble has gone, so it captures copies instead of this.
  // The weak pointer keeps it from holding the registry alive.
  std::weak_ptr<MediaAddresses> registry = registry_;
  player_->play(in_.item.key, shown_, *voice, [registry, item = in_.item, source = shown_] {
    voiceFailed(registry.lock(), item, source);
  });
}

void VoiceBubble::switchTo(VoiceSource source) {
  if (!player_) return;
  // Read before choose(), because a change signal from the player would run refresh() and rewrite
  // both flags.
  const bool wasPlaying = playing_ || loading_;
  player_->choose(in_.item.key, source);
  // When idle, only the choice is stored and the next press plays the new source.
  if (!wasPlaying) return;
  const MessageDto& m = in_.item.message;
  const std::optional<SpeechAddress> speech =
      registry_ ? registry_->speechOf(m.id) : std::optional<SpeechAddress>();
  const std::optional<VoiceRef> voice = voiceRef(in_.item, source, speech, media_);
  if (!voice) return;
  std::weak_ptr<MediaAddresses> registry = registry_;
  player_->play(in_.item.key, source, *voice, [registry, item = in_.item, source] {
    voiceFailed(registry.lock(), item, source);
  });
}

void VoiceBubble::seekFraction(double fraction) {
  if (!player_ || !duration_) return;
  // Rounds to the nearest millisecond: 0.5 of 4001 gives 2001.
  const auto to = static_cast<std::int64_t>(
      std::llround(std::clamp(fraction, 0.0, 1.0) * static_cast<double>(*duration_)));
  player_->seek(in_.item.key, shown_, to);
}

bool VoiceBubble::seekBy(std::int64_t ms, bool dryRun) {
  if (!player_ || !duration_) return false;
  if (!dryRun) {
    // Counts from the position of the last refresh and stops at both ends, so a step of -1000 at
    // 400 ms goes to 0.
    player_->seek(in_.item.key, shown_, std::clamp<std::int64_t>(position_ + ms, 0, *duration_));
  }
  return true;
}

bool VoiceBubble::seekKey(int key) {
  if (!player_ || !duration_) return false;
  const std::optional<std::int64_t> to = keySeek(key, position_, *duration_);
  // A key without a seek meaning returns false and goes on to the default key handling.
  if (!to) return false;
  player_->seek(in_.item.key, shown_, *to);
  return true;
}

void VoiceBubble::askExplainer(std::optional<VoiceSource> source) {
  // refresh() runs at every change of the player, so an unchanged source is skipped and a stretch
  // of playback asks once.
  if (explained_ && *explained_ == source) return;
  explained_ = source;
  if (!source || in_.container == nullptr) return;
  const bool own = *source == VoiceSource::theirs;
  QPointer<VoiceBubble> self(this);
  // Waits for the event loop, so the dialog does not open in the middle of refresh() or of the
  // constructor. By then the bubble may be hidden, so its visibility is tested at that point.
  QTimer::singleShot(0, this, [self, own] {
    if (!self || !self->isVisible()) return;
    ProviderContainer* c = self->in_.container;
    std::shared_ptr<AiVoiceExplanations> explainer = c->read(aiVoiceExplainerProvider);
    detached(explainer->explain(self.data(), c, own, self->in_.name),
             [](const QString& m) { appLog(logarea::kVoice, m); });
  });
}

bool VoiceBubble::eventFilter(QObject* watched, QEvent* event) {
  if (watched == switch_ && other_) {
    const bool click = event->type() == QEvent::MouseButtonRelease;
    const bool key = event->type() == QEvent::KeyPress &&
                     (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Return ||
                      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space);
    if (click || key) {
      // Passes the source by value, since the refresh this sets off resets other_.
      switchTo(*other_);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace mirelvoss

#include "moc_voice_bubble.cpp"
