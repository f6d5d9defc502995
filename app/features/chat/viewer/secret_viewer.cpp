/*
 * Runs one viewing of a secret photo or video, from taking the screen guard to giving it back.
 * start() checks that the item may open, protectAndOpen() takes the guard and then asks for the
 * content, opened() starts the clock and the loading, and end() is the way out of a started
 * viewing. Work that outlasts the widget, such as the release in letGoLater(), runs on a
 * reference-counted Shared, and a process-wide table keeps the item busy until that work is done.
 * Coroutines that wait must check afterwards whether the widget still exists and has not ended.
 */
#include "app/features/chat/viewer/secret_viewer.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include <QBuffer>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/i18n/t.h"
#include "app/core/log/log.h"
#include "app/core/media/media_fetch.h"
#include "app/core/sync/messages_repo.h"
#include "app/core/sync/sync.h"
#include "app/features/chat/format/text_rules.h"
#include "app/features/chat/media/secret_box.h"
#include "app/features/chat/viewer/viewer_page.h"
#include "app/features/chat/viewer/viewer_parts.h"
#include "app/features/chat/viewer/viewer_stage.h"
#include "app/features/chats/chats_state.h"
#include "app/features/common/in_view.h"
#include "app/features/common/toast.h"
#include "app/platform/platform_providers.h"
#include "app/platform/screen_guard.h"
#include "base/async.h"
#include "base/weak_guard.h"

namespace mirelvoss {

// A steady clock does not jump when the system time is changed. Its zero point is arbitrary, so
// only the difference between two readings means anything.
const Provider<SteadyMs> viewingClockProvider("viewingClock", [](Ref) -> SteadyMs {
  return [] {
    return std::int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
  };
});

namespace {

// Holds while the container that gave a viewer its clock and screen guard is there. The release
// step outlasts its viewer, and may outlast the container when the program is torn down: it
// touches what the container gave only while a watch of this holds.
const Provider<std::shared_ptr<WeakGuard>> givenLifeProvider("secretViewerGiven", [](Ref ref) {
  auto life = std::make_shared<WeakGuard>();
  // After the revoke the watch in Shared::given tests false, and letGoLater() then leaves both the
  // clock and the guard alone.
  ref.onDispose([life] { life->revoke(); });
  return life;
});

// Busy keys: false while a page is pushed but its viewer has not started, true until freed.
std::map<std::string, bool>& busyTable() {
  // One table for the whole process, without a lock, so it must be used from one thread.
  static std::map<std::string, bool> table;
  return table;
}

std::string busyKeyOf(const QString& chatId, const std::string& key) {
  // Chat "c1" and key "m5" give "c1 m5"; the chat is part of it so that equal keys in two chats do
  // not block each other.
  return chatId.toStdString() + ' ' + key;
}

// "opened" counts as open as well as "sealed": a viewer that started from a sealed item must not
// close itself when the thread reports the item as opened.
bool stillOpen(const MessageDto& m) {
  if (!m.secret || m.held || (m.ageHeld && m.ageHeld->value == "theirs")) return false;
  return m.secret->state.value == "sealed" || m.secret->state.value == "opened";
}

const ChatMessage* itemByKey(const ChatMessages& items, const std::string& key) {
  for (const ChatMessage& item : items) {
    if (item.key == key) return &item;
  }
  return nullptr;
}

QString typeOf(const std::exception_ptr& error) {
  return QString::fromStdString(errorTypeName(error));
}

// The decoded photo, fitted inside, centred.
class SecretPicture : public QWidget {
 public:
  explicit SecretPicture(QImage image) : image_(std::move(image)) {
    setObjectName(QStringLiteral("secret-photo"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // An image of 400 by 300 in a widget of 800 by 800 is scaled to 800 by 600 and drawn from y =
    // (800 - 600) / 2 = 100, leaving equal bands above and below.
    const QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    painter.drawImage(
        QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted),
        image_);
  }

 private:
  QImage image_;
};

QLabel* inkText(const char* name, int pixelSize, bool bold) {
  auto* label = new QLabel;
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);  // the note holds the sender's caption
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, viewer::kInk);
  label->setPalette(palette);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  if (bold) font.setWeight(QFont::ExtraBold);
  label->setFont(font);
  return label;
}

}  // namespace

// What must survive the widget. The viewer and its coroutines hold it by shared pointer, so a step
// that finishes after the widget's destruction can still give back the guard and free the busy
// key.
struct SecretViewer::Shared {
  std::string busyKey;
  std::string messageId;
  // No new content may be taken once this is set; it never goes back to false.
  bool ended = false;
  bool freed = false;
  // Keeps the page from being popped twice, by a failed start and by end().
  bool popped = false;
  bool disposed = false;
  // True from the moment the guard is granted until its release is handed to letGoLater(), so that
  // one grant leads to one release.
  bool guardHeld = false;
  // Waits and release steps still running; free() keeps the key busy while this is above zero.
  int pending = 0;
  ScreenGuard* guard = nullptr;
  std::shared_ptr<SecretOpener> opener;
  Clock* clock = &SystemClock::instance();
  WeakGuard::Watch given;  // the clock and the guard are still there
};

bool SecretViewer::busy(const QString& chatId, const std::string& key) {
  return busyTable().contains(busyKeyOf(chatId, key));
}

SharedFuture<void> SecretViewer::open(QWidget* context, ProviderContainer& container,
                                      QString chatId, std::string key) {
  const std::string busyKey = busyKeyOf(chatId, key);
  // A second open of a busy item shows nothing and returns a future that is already complete, so a
  // caller waiting on it goes on at once.
  if (busyTable().contains(busyKey)) {
    Completer<void> ignored;
    ignored.complete();
    return ignored.future();
  }
  // Entered before the viewer is constructed; start(), called from the constructor, turns it to
  // true.
  busyTable()[busyKey] = false;
  SharedFuture<void> gone;
  try {
    gone = pushViewerPage(context, new SecretViewer(container, chatId, key));
  } catch (...) {
    // Without this, a constructor or push that threw would leave the item busy for good.
    busyTable().erase(busyKey);
    throw;
  }
  gone.onFinished([busyKey] {
    auto found = busyTable().find(busyKey);
    // Removes only an entry that is still false. A true one belongs to a viewer whose release may
    // still be running, and free() takes it out.
    if (found != busyTable().end() && !found->second) busyTable().erase(found);
  });
  return gone;
}

SecretViewer::SecretViewer(ProviderContainer& container, QString chatId, std::string key,
                           QWidget* parent)
    : QWidget(parent),
      container_(container),
      chatId_(std::move(chatId)),
      key_(std::move(key)),
      s_(std::make_shared<Shared>()) {
  setObjectName(QStringLiteral("secret-viewer"));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_TranslucentBackground);
  const QLocale here = locale();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* top = new QHBoxLayout;
  top->setContentsMargins(16, 8, 8, 8);
  title_ = inkText("secret-title", 16, false);
  title_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  top->addWidget(title_, 1);
  QToolButton* close = viewer::iconButton(QStringLiteral("secret-close"), QStringLiteral("\u2715"),
                                          t(here, "common.close"));
  connect(close, &QToolButton::clicked, this, &SecretViewer::end);
  top->addWidget(close);
  column->addLayout(top);

  area_ = new QWidget;
  areaLayout_ = new QVBoxLayout(area_);
  areaLayout_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(area_, 1);

  controls_ = new QWidget;
  auto* row = new QHBoxLayout(controls_);
  row->setContentsMargins(12, 4, 12, 4);
  row->addStretch(1);
  play_ = viewer::iconButton(QStringLiteral("secret-play"), QString(), QString());
  connect(play_, &QToolButton::clicked, this, [this] {
    if (!player_ || !player_->value().initialized) return;
    if (player_->value().playing) {
      player_->pause();
    } else {
      player_->play();
    }
    refresh();
  });
  mute_ = viewer::iconButton(QStringLiteral("secret-mute"), QString(), QString());
  connect(mute_, &QToolButton::clicked, this, [this] {
    muted_ = !muted_;
    // Before there is a player only muted_ changes; loadVideo() applies it to the player it makes.
    if (player_) player_->setVolume(muted_ ? 0 : 1);
    refresh();
  });
  replay_ = new QPushButton(t(here, "viewer.replay"));
  replay_->setObjectName(QStringLiteral("secret-replay"));
  connect(replay_, &QPushButton::clicked, this, [this] {
    if (!player_) return;
    player_->seekTo(0);
    player_->play();
  });
  row->addWidget(play_);
  row->addWidget(mute_);
  row->addWidget(replay_);
  row->addStretch(1);
  column->addWidget(controls_);

  auto* bottom = new QVBoxLayout;
  bottom->setContentsMargins(16, 8, 16, 16);
  seconds_ = inkText("secret-seconds", 22, true);
  note_ = inkText("secret-note", 14, false);
  warning_ = inkText("secret-warning", 12, false);
  QPalette faint = warning_->palette();
  QColor ink = viewer::kInk;
  ink.setAlphaF(0.72f);
  faint.setColor(QPalette::WindowText, ink);
  warning_->setPalette(faint);
  bottom->addWidget(seconds_);
  bottom->addWidget(note_);
  bottom->addWidget(warning_);
  column->addLayout(bottom);

  // Last in the constructor, because start() calls refresh(), which touches the labels, buttons
  // and layouts made above.
  start();
}

SecretViewer::~SecretViewer() {
  // Set before end(), which then neither redraws nor pops a widget that is being destroyed, but
  // still reports the close and hands over the guard.
  s_->disposed = true;
  watches_.clear();
  end();
}

bool SecretViewer::ended() const {
  return s_->ended;
}

void SecretViewer::start() {
  s_->busyKey = busyKeyOf(chatId_, key_);
  busyTable()[s_->busyKey] = true;
  s_->given = container_.read(givenLifeProvider)->watch();
  s_->clock = container_.read(storeClockProvider);
  clock_ = s_->clock;
  steady_ = container_.read(viewingClockProvider);

  const AsyncValue<ChatMessages> thread = container_.read(threadProvider(chatId_));
  const ChatMessage* item = thread.value() ? itemByKey(*thread.value(), key_) : nullptr;
  std::shared_ptr<MessagesRepo> repo = container_.read(messagesRepoProvider);
  const std::string accountId = repo ? repo->sync()->accountId() : std::string();
  // Nothing was taken yet, so the key is freed at once without going through end(). The pop is
  // queued because this runs in the constructor, before open() has pushed the page.
  if (!item || accountId.empty() || !secretOpens(item->message, accountId)) {
    s_->ended = true;
    free(s_);
    QPointer<SecretViewer> self(this);
    QTimer::singleShot(0, this, [self] {
      if (!self || self->s_->popped) return;
      self->s_->popped = true;
      popViewerPage(self);
    });
    refresh();
    return;
  }
  s_->messageId = item->message.id;
  secret_ = *item->message.secret;
  // Remembered from before this viewing; startClock() then also holds the deadline to the end
  // given in the answer.
  wasOpened_ = secret_->state.value == "opened";
  secondsLeft_ = secretSeconds(*secret_);
  s_->guard = container_.read(screenGuardProvider);
  s_->opener = container_.read(secretOpenerProvider);
  fetch_ = container_.read(mediaFetchProvider);
  sources_ = container_.read(videoSourcesProvider);
  players_ = container_.read(videoPlayersProvider);

  // The viewing belongs to the opener it started with; if the provider later gives another one,
  // the viewer ends.
  std::shared_ptr<SecretOpener> opener = s_->opener;
  watches_.push_back(container_.listen(secretOpenerProvider,
                                       [this, opener](const std::shared_ptr<SecretOpener>& now) {
                                         if (now != opener) endSafely();
                                       }));
  watches_.push_back(container_.listen(threadProvider(chatId_),
                                       [this](const AsyncValue<ChatMessages>& value) {
                                         // A thread without a value says nothing about the item,
                                         // so it does not end the viewing; a loaded one that lacks
                                         // the item does.
                                         if (!value.value()) return;
                                         const ChatMessage* now = itemByKey(*value.value(), key_);
                                         if (!now || !stillOpen(now->message)) endSafely();
                                       }));
  auto hiddenOrPaused = [this](const std::optional<AppLifecycle>& state) {
    if (state == AppLifecycle::hidden || state == AppLifecycle::paused) endSafely();
  };
  if (std::shared_ptr<LifecycleNotifier> lifecycle = container_.read(appLifecycleProvider)) {
    watches_.push_back(lifecycle->listen(hiddenOrPaused));
  }
  if (Notifier<bool>* visible = container_.read(windowVisibilityProvider)) {
    watches_.push_back(visible->listen([this](bool shown) {
      if (!shown) endSafely();
    }));
  }
  refresh();
  // The shared state is passed beside the weak pointer, so the coroutine can finish its
  // bookkeeping after the widget is gone.
  detached(protectAndOpen(this, s_), [](const QString&) {});
}

// For callers inside a notification: end() pops the page, so it waits for the next turn of the
// event loop, when the notification has returned.
void SecretViewer::endSafely() {
  QPointer<SecretViewer> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->end();
  });
}

// The guard comes first and the request second, so the content is not even asked for unless the
// screen is protected. A missing guard, a refusal and an exception all leave granted false and end
// the viewing.
QCoro::Task<void> SecretViewer::protectAndOpen(QPointer<SecretViewer> self,
                                               std::shared_ptr<Shared> s) {
  bool granted = false;
  ++s->pending;
  try {
    if (s->guard) granted = co_await s->guard->protect();
  } catch (...) {
    appLog(logarea::kScreen,
           QStringLiteral("secret: the guard failed (") + typeOf(std::current_exception()) + ')');
  }
  --s->pending;
  if (!granted) {
    if (self && !s->ended) toast(self, t(self->locale(), "native.secret.cantProtect"));
    if (self) self->end();
    // Needed when the viewer ended during the wait: end() could not free the key while pending was
    // above zero, and a destroyed widget cannot try again.
    free(s);
    co_return;
  }
  s->guardHeld = true;
  if (s->ended || !self) {
    // Closed while the guard was being taken: give it back, after a frame as always.
    s->guardHeld = false;
    // Counted here and taken off at the end of letGoLater(). The earlier end() ran with guardHeld
    // false and so released no guard; that release falls to this call, and the player and source
    // are already dealt with.
    ++s->pending;
    detached(letGoLater(s, s->guard, nullptr, nullptr, std::nullopt, s->clock),
             [](const QString&) {});
    co_return;
  }
  if (!s->opener) {
    self->end();
    co_return;
  }
  std::shared_ptr<SecretOpener> opener = s->opener;
  ++s->pending;
  SharedFuture<SecretOpenResult> answering = opener->open(s->messageId);
  const SecretOpenResult answer = co_await answering;
  --s->pending;
  if (s->ended || !self) {
    // Opened for nobody: the service hears at once that the viewing is over.
    if (std::holds_alternative<OpenedSecret>(answer)) opener->close(s->messageId);
    free(s);
    co_return;
  }
  // opened_ is still empty on a refusal, so end() sends no close for an item that was never
  // opened.
  if (const auto* refused = std::get_if<SecretRefused>(&answer)) {
    toast(self, t(self->locale(), refusalKey(refused->refusal)));
    self->end();
    co_return;
  }
  self->opened(std::get<OpenedSecret>(answer));
}

void SecretViewer::opened(OpenedSecret answer) {
  opened_ = std::move(answer);
  // Read before startClock(), which measures the grace for a slow start from here.
  openedAt_ = steady_();
  ticker_ = clock_->periodic(kTickMs, [this] { tick(); });
  const bool video = secret_->media.value == "video";
  // A photo, or an item shown once, starts its clock with the answer. A timed video waits until it
  // plays, so loading does not use up its seconds; loadVideo() starts the clock then.
  if (!video || secretOnce(*secret_)) startClock();
  // startClock() ticks at once and may already have ended the viewing, which empties opened_; the
  // loaders below read it.
  if (s_->ended) return;
  refresh();
  if (video) {
    detached(loadVideo(), [](const QString&) {});
  } else {
    detached(loadPhoto(), [](const QString&) {});
  }
}

// Sets the deadline once; later calls return. With 10 seconds, an answer at 50000 and playback
// from 53000, the deadline is 63000, unless the cap of 60000 plus kStartGraceMs comes earlier.
// Without seconds, kOnceLimitMs is the limit.
void SecretViewer::startClock() {
  if (!opened_ || deadline_) return;
  const std::int64_t now = steady_();
  const std::optional<int> seconds = secretSeconds(*secret_);
  std::int64_t deadline = now + (seconds ? std::int64_t(*seconds) * 1000 : kOnceLimitMs);
  if (seconds)
    deadline = std::min(deadline, openedAt_ + std::int64_t(*seconds) * 1000 + kStartGraceMs);
  if (wasOpened_) {
    // The one reading of the wall clock: against the service's own end.
    const std::int64_t untilLeft = opened_->until.toMSecsSinceEpoch() - clock_->nowMs();
    deadline = std::min(deadline, now + untilLeft);
  }
  deadline_ = deadline;
  tick();
}

void SecretViewer::tick() {
  if (!deadline_ || s_->ended) return;
  const std::int64_t remaining = *deadline_ - steady_();
  const bool timed = !secretOnce(*secret_);
  if (remaining > 0) {
    if (!timed) return;
    // Rounded up: 9001 ms left shows 10, 9000 shows 9, and 1 ms still shows 1, so 0 appears only
    // when the time is over. The test below limits redraws to a change of the number.
    const int seconds = int((remaining + 999) / 1000);
    if (secondsLeft_ != seconds) {
      secondsLeft_ = seconds;
      refresh();
    }
    return;
  }
  if (timed) {
    secondsLeft_ = 0;
    refresh();
  }
  end();
}

void SecretViewer::zeroBytes() {
  // constData() with the cast writes into the shared buffer itself. data() would first make a
  // private copy while another QByteArray shares it, and only that copy would be cleared.
  if (!bytes_.isEmpty()) std::memset(const_cast<char*>(bytes_.constData()), 0, bytes_.size());
}

QCoro::Task<void> SecretViewer::loadPhoto() {
  QPointer<SecretViewer> self(this);
  // Copied before the wait, since end() empties opened_ and may run meanwhile.
  const std::string url = opened_->url;
  std::shared_ptr<MediaFetch> fetch = fetch_;
  QByteArray bytes;
  try {
    if (!fetch) throw MediaUnavailable(0);
    QCoro::Task<QByteArray> fetching = fetch->secretBytes(QString::fromStdString(url));
    bytes = co_await std::move(fetching);
    if (self) bytes_ = bytes;  // the same buffer: zeroed below, for both
    if (self && !s_->ended) {
      QImage decoded;
      {
        // The inner block ends the reader and the buffer before the bytes they read from are
        // cleared.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        decoded = reader.read();
      }
      if (decoded.isNull()) throw std::runtime_error("not a picture");
      if (self && !s_->ended && !s_->disposed) {
        image_ = std::move(decoded);
        refresh();
      }
    }
  } catch (...) {
    const QString type = typeOf(std::current_exception());
    appLog(logarea::kMedia, QStringLiteral("secret: the picture did not open (") + type + ')');
    if (self && !s_->ended) {
      // Not seen, so not used up: like a video that failed, the item stays as it was.
      keepOpen_ = true;
      toast(self, t(self->locale(), "native.secret.failed"));
      end();
    }
  }
  // Reached after success, failure and an early end alike. When the viewer was gone before the
  // bytes arrived, bytes_ never got them and this is the only clearing.
  if (!bytes.isEmpty()) std::memset(const_cast<char*>(bytes.constData()), 0, bytes.size());
}

QCoro::Task<void> SecretViewer::loadVideo() {
  QPointer<SecretViewer> self(this);
  std::shared_ptr<VideoSources> sources = sources_;
  VideoPlayers players = players_;
  const OpenedSecret answer = *opened_;
  VideoPlayer* made = nullptr;
  bool initialised = false;
  try {
    if (!sources || !players) throw MediaUnavailable(0);
    QCoro::Task<VideoSource> asking = sources->of(QString::fromStdString(answer.url), answer.until);
    const VideoSource source = co_await std::move(asking);
    // The source is not in source_ yet, so letGo() would not find it; it has to be released here.
    if (!self || s_->ended) {
      sources->release(source);
      co_return;
    }
    source_ = source;
    player_ = std::shared_ptr<VideoPlayer>(players(std::nullopt, std::nullopt, source));
    // Kept as an identity to compare with player_ after the wait. end() moves the player out, so
    // made must not be used unless player_ still holds it.
    made = player_.get();
    made->setVolume(muted_ ? 0 : 1);
    // An item shown once loops until the viewer is closed; a timed one follows the answer.
    made->setLooping(secretOnce(*secret_) ? true : answer.loop);
    QCoro::Task<void> starting = initializeVideo(made->initialize());
    co_await std::move(starting);
    if (!self || s_->ended || player_.get() != made) co_return;
    // Tells the handler below, through playbackFailed(), whether the player broke before or after
    // it became ready.
    initialised = true;
    playerReady_ = true;
    made->play();
    playerWatch_ = made->listen([this](const VideoValue& v) {
      if (s_->ended) return;
      if (v.error) {
        playbackFailed(v.error, true);
        return;
      }
      refresh();
    });
    if (!secretOnce(*secret_)) startClock();
    refresh();
  } catch (...) {
    std::optional<VideoError> error;
    // Rethrown to get at the VideoError, if the exception carries one; for other types error stays
    // empty.
    try {
      throw;
    } catch (const VideoFailed& failed) {
      error = failed.error();
    } catch (...) {
    }
    appLog(logarea::kMedia, QStringLiteral("secret: the video did not open (") +
                                typeOf(std::current_exception()) + ')');
    if (self && !s_->ended && player_.get() == made) playbackFailed(error, initialised);
  }
}

void SecretViewer::playbackFailed(const std::optional<VideoError>& error, bool afterInit) {
  if (s_->ended) return;
  // Makes end() skip the close report, so a video that could not be played is not reported as
  // viewed.
  keepOpen_ = true;
  // Asked before end(), because letGo() empties source_.
  const bool servedAndIdle = sources_ && source_ && sources_->servedAndIdle(*source_);
  toast(this, t(locale(), cannotPlay(error, afterInit, servedAndIdle) ? "native.media.unplayable"
                                                                      : "native.secret.failed"));
  end();
}

// The order matters: ended is set first so that callbacks stop, refresh() then takes the content
// off the screen, the close is reported while opened_ still tells that there was an opening, and
// only then does letGo() empty everything. A repeated call just tries to free the key.
void SecretViewer::end() {
  if (endRan_) {
    free(s_);
    return;
  }
  endRan_ = true;
  s_->ended = true;
  ticker_.cancel();
  playerWatch_.cancel();
  if (player_) player_->pause();
  if (!s_->disposed) refresh();
  if (opened_ && !closeSent_ && !keepOpen_ && s_->opener) {
    closeSent_ = true;
    s_->opener->close(s_->messageId);
  }
  letGo(s_->guardHeld);
  if (!s_->popped && !s_->disposed) {
    s_->popped = true;
    popViewerPage(this);
  }
}

void SecretViewer::letGo(bool withGuard) {
  // Moved out of the members, so that the player outlives the surface that showed it and is
  // destroyed in letGoLater(), even if the widget goes first.
  std::shared_ptr<VideoPlayer> player = std::move(player_);
  player_.reset();
  std::optional<VideoSource> source = std::exchange(source_, std::nullopt);
  image_ = QImage();
  opened_.reset();
  playerReady_ = false;
  if (surface_) surface_->clear();
  zeroBytes();
  if (withGuard) s_->guardHeld = false;
  ++s_->pending;
  detached(letGoLater(s_, withGuard ? s_->guard : nullptr, std::move(player), sources_,
                      std::move(source), clock_),
           [](const QString&) {});
}

QCoro::Task<void> SecretViewer::letGoLater(std::shared_ptr<Shared> s, ScreenGuard* guard,
                                           std::shared_ptr<VideoPlayer> player,
                                           std::shared_ptr<VideoSources> sources,
                                           std::optional<VideoSource> source, Clock* clock) {
  try {
    // After the frame that no longer shows the content. The clock and the guard are touched
    // only while the container that gave them is there: a program torn down meanwhile has no
    // window left to guard.
    if (s->given) co_await clock->delay(0);
    // The player goes before its source is released, since it may still be reading from it.
    player.reset();
    if (sources && source) sources->release(*source);
    // Two waits, a turn of zero and then kReleaseAfterMs, keep the guard on past the last frame.
    // The watch is tested again before each use, as the container can go during a wait.
    for (const std::int64_t ms : {std::int64_t(0), kReleaseAfterMs}) {
      if (guard && s->given) co_await clock->delay(ms);
    }
    if (guard && s->given) co_await guard->release();
  } catch (...) {
  }
  // Outside the try block, so a failed release still lowers the count and the key does not stay
  // busy.
  --s->pending;
  free(s);
}

// Frees the key once, when the viewing has ended and no step is pending. The freed flag matters
// after that: the same item may have a new viewer, and a late call from the old one must not erase
// its entry.
void SecretViewer::free(const std::shared_ptr<Shared>& s) {
  if (s->freed || !s->ended || s->pending > 0) return;
  s->freed = true;
  busyTable().erase(s->busyKey);
}

void SecretViewer::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  setFocus();
}

void SecretViewer::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    end();
    return;
  }
  QWidget::keyPressEvent(event);
}

void SecretViewer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor colour = viewer::kBackdrop;
  colour.setAlphaF(float(viewer::backdropOpacity(pull_)));
  painter.fillRect(rect(), colour);
}

// Derives the whole display from the current state, so it can be called after any change. The
// content widget is replaced only when the mode changes; a new second or a pause updates just the
// controls and texts.
void SecretViewer::refresh() {
  const QLocale here = locale();
  title_->setText(secret_ ? secretTitle(here, *secret_) : QString());
  const bool video = secret_ && secret_->media.value == "video";
  QString mode;
  if (s_->ended || !secret_) {
    mode = QStringLiteral("empty");
  } else if (!opened_) {
    mode = QStringLiteral("opening");
  } else if (video) {
    mode = player_ && playerReady_ ? QStringLiteral("video") : QStringLiteral("busy");
  } else {
    mode = image_.isNull() ? QStringLiteral("busy") : QStringLiteral("photo");
  }
  if (mode != mode_) {
    mode_ = mode;
    // Hidden now, so that nothing of the content stays on screen past this point, and deleted
    // after this turn: the content may be what asked for the change (its stage's pull that
    // closes the viewer, from inside its own event).
    if (QWidget* old = std::exchange(content_, nullptr)) {
      if (surface_) surface_->clear();
      areaLayout_->removeWidget(old);
      old->hide();
      old->deleteLater();
    }
    // The surface belonged to the old content, which is about to be deleted, so the pointer must
    // not outlast it.
    surface_ = nullptr;
    if (mode == QLatin1String("opening")) {
      auto* label = inkText("secret-opening", 14, false);
      label->setText(t(here, "viewer.opening"));
      content_ = label;
    } else if (mode == QLatin1String("busy")) {
      auto* holder = new QWidget;
      auto* layout = new QVBoxLayout(holder);
      layout->addWidget(new Spinner, 0, Qt::AlignCenter);
      content_ = holder;
    } else if (mode == QLatin1String("video") || mode == QLatin1String("photo")) {
      QWidget* shown = nullptr;
      if (mode == QLatin1String("video")) {
        surface_ = new VideoSurface;
        surface_->follow(player_.get());
        shown = surface_;
      } else {
        shown = new SecretPicture(image_);
      }
      auto* stage = new ViewerStage(mode == QLatin1String("photo"), shown);
      connect(stage, &ViewerStage::pullChanged, this, [this](double pull) {
        pull_ = pull;
        update();
      });
      connect(stage, &ViewerStage::closeRequested, this, &SecretViewer::end);
      content_ = stage;
    }
    if (content_) areaLayout_->addWidget(content_);
  }

  // The same conditions as for the "video" mode, so player_ can be read below without another
  // test.
  const bool controls = video && player_ && playerReady_ && !s_->ended;
  controls_->setVisible(controls);
  if (controls) {
    const bool playing = player_->value().playing;
    play_->setIcon(viewer::glyphIcon(playing ? viewer::Glyph::pause : viewer::Glyph::play));
    play_->setToolTip(t(here, playing ? "send.pause" : "send.play"));
    mute_->setIcon(viewer::glyphIcon(muted_ ? viewer::Glyph::muted : viewer::Glyph::sound));
    mute_->setToolTip(t(here, muted_ ? "native.media.unmute" : "native.media.mute"));
    replay_->setVisible(secretOnce(*secret_));
  }

  const bool timed = secret_ && !secretOnce(*secret_);
  seconds_->setVisible(timed);
  seconds_->setText(timed && secondsLeft_ ? QString::number(*secondsLeft_) : QString());
  QString note =
      secret_ ? t(here, timed ? "secret.timeDeletes" : "secret.closeDeletes") : QString();
  const QString caption = opened_ ? QString::fromStdString(opened_->caption) : QString();
  if (!caption.isEmpty()) {
    note = caption + QStringLiteral(" \u00B7 ") + note;
    if (auto dir = textDir(caption)) note_->setLayoutDirection(*dir);
  } else {
    note_->setLayoutDirection(here.textDirection());
  }
  note_->setText(note);
  warning_->setText(t(here, "legal.secret.copyWarning"));
}

}  // namespace mirelvoss

#include "moc_secret_viewer.cpp"
