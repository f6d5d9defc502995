#pragma once
// SecretViewer: one view-once or timed photo or video from the other person, over the whole
// window, while screen capture is blocked, for a limited time, then forgotten. It takes the
// screen guard before it asks the service to open the item and shows nothing the guard does
// not cover; when the viewing ends it sends "media.close", takes the picture or video off the
// screen before it gives the guard back, and overwrites the fetched photo bytes with zeros.
// One viewer per chat and message: a second tap is ignored until the first has let go of
// everything.
//
// Times are kept on a steady clock (viewingClockProvider), so setting the wall clock back
// cannot stretch a viewing; the wall clock is read only against the service's "until".
// Decoded pixels and the network's own buffers are beyond the reach of the zeroing.
//
//   SecretViewer::open(this, container, chatId, item.key);   // when secretOpens(item)

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/core/media/secret_opener.h"
#include "app/core/media/video_player.h"
#include "app/core/media/video_sources.h"
#include "app/gen/protocol.h"
#include "base/clock.h"
#include "base/provider.h"
#include "base/shared_future.h"
#include "base/subscription.h"

class QLabel;
class QToolButton;
class QPushButton;
class QVBoxLayout;

namespace mirelvoss {

class MediaFetch;
class ProviderContainer;
class ScreenGuard;
class ViewerStage;
class VideoSurface;

// Milliseconds on a clock that only moves forward; its origin means nothing.
using SteadyMs = std::function<std::int64_t()>;
// The viewers' steady clock; tests put their own here.
extern const Provider<SteadyMs> viewingClockProvider;

class SecretViewer : public QWidget {
  Q_OBJECT

 public:
  // A view-once item is shown for at most this long.
  static constexpr std::int64_t kOnceLimitMs = 1'797'000;
  // A timed video may outlast its seconds by this much, counted from the service's answer.
  static constexpr std::int64_t kStartGraceMs = 3'000;
  static constexpr std::int64_t kTickMs = 200;
  // The guard is given back this long after the frame that no longer shows the content.
  static constexpr std::int64_t kReleaseAfterMs = 150;

  // Pushes a viewer unless one for the message is still busy; completes once it has gone
  // (at once when ignored).
  static SharedFuture<void> open(QWidget* context, ProviderContainer& container, QString chatId,
                                 std::string key);
  // Whether the chat's message has a viewer that has not let go yet.
  static bool busy(const QString& chatId, const std::string& key);

  SecretViewer(ProviderContainer& container, QString chatId, std::string key,
               QWidget* parent = nullptr);
  ~SecretViewer() override;

  // Ends the viewing (once).
  void end();

  bool ended() const;
  bool shownContent() const { return !image_.isNull() || player_ != nullptr; }
  std::optional<int> secondsLeft() const { return secondsLeft_; }
  const QByteArray& fetchedBytes() const { return bytes_; }
  VideoPlayer* player() const { return player_.get(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct Shared;

  void start();
  void endSafely();
  static QCoro::Task<void> protectAndOpen(QPointer<SecretViewer> self, std::shared_ptr<Shared> s);
  void opened(OpenedSecret answer);
  void startClock();
  void tick();
  QCoro::Task<void> loadPhoto();
  QCoro::Task<void> loadVideo();
  void playbackFailed(const std::optional<VideoError>& error, bool afterInit);
  void letGo(bool withGuard);
  static QCoro::Task<void> letGoLater(std::shared_ptr<Shared> s, ScreenGuard* guard,
                                      std::shared_ptr<VideoPlayer> player,
                                      std::shared_ptr<VideoSources> sources,
                                      std::optional<VideoSource> source, Clock* clock);
  static void free(const std::shared_ptr<Shared>& s);
  void refresh();
  void zeroBytes();

  ProviderContainer& container_;
  QString chatId_;
  std::string key_;
  std::shared_ptr<Shared> s_;
  std::optional<SecretDto> secret_;
  bool wasOpened_ = false;
  std::shared_ptr<MediaFetch> fetch_;
  std::shared_ptr<VideoSources> sources_;
  VideoPlayers players_;
  Clock* clock_ = nullptr;
  SteadyMs steady_;
  std::optional<OpenedSecret> opened_;
  std::int64_t openedAt_ = 0;
  std::optional<std::int64_t> deadline_;
  std::optional<int> secondsLeft_;
  TimerHandle ticker_;
  bool closeSent_ = false;
  bool keepOpen_ = false;
  double pull_ = 0;
  QByteArray bytes_;
  QImage image_;
  std::shared_ptr<VideoPlayer> player_;
  std::optional<VideoSource> source_;
  bool playerReady_ = false;
  bool muted_ = false;
  bool endRan_ = false;
  QString mode_;
  std::vector<Subscription> watches_;
  Subscription playerWatch_;

  QLabel* title_;
  QWidget* area_;
  QVBoxLayout* areaLayout_;
  QWidget* content_ = nullptr;
  VideoSurface* surface_ = nullptr;
  QWidget* controls_;
  QToolButton* play_;
  QToolButton* mute_;
  QPushButton* replay_;
  QLabel* seconds_;
  QLabel* note_;
  QLabel* warning_;
};

}  // namespace mirelvoss
