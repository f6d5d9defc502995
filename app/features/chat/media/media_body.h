#pragma once
// What stands inside a bubble whose message carries media (drawsMedia): a sticker, a GIF, a
// photo or video picture, a file row, or a short italic line when the media is gone; and the
// note under it that tells of a failed or queued upload. Every element that shows the
// message's media sits in a WatchedMedia, so its addresses stay fresh while it is on screen.
// Taps are the bubble's: it asks mediaTakesTap and calls the chat page's open-media action.
//
//   MediaBodyInput in{.container = c, .item = item, .live = live, .motion = true, .mine = mine};
//   flow.addPiece(new MediaBody(in), /*fill=*/true);
//   flow.addPiece(new MediaNote(in));

#include <memory>
#include <optional>

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include "app/core/media/media_addresses.h"
#include "app/core/sync/sync.h"
#include "base/provider.h"
#include "base/subscription.h"

namespace mirelvoss {

class ChatLive;
class WatchedMedia;

struct MediaBodyInput {
  ProviderContainer* container = nullptr;  // none: nothing is fetched or watched
  ChatMessage item;
  std::shared_ptr<ChatLive> live;
  bool motion = true;
  bool mine = false;
  QString name;  // the other person as the chat shows them
};

class MediaBody : public QWidget {
  Q_OBJECT

 public:
  explicit MediaBody(MediaBodyInput in, QWidget* parent = nullptr);
  ~MediaBody() override;

  // The element shown: a LoopingGif, PictureBody, StickerBody, FileBox or GoneLine.
  QWidget* content() const { return content_; }
  // The frame that keeps the addresses fresh, when there is one.
  WatchedMedia* watched() const { return watched_; }

  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void show(QWidget* content);
  void watch(std::function<void(QWidget* host, const std::optional<MediaAddress>&)> build);

  MediaBodyInput in_;
  QWidget* content_ = nullptr;
  WatchedMedia* watched_ = nullptr;
};

// The line under a media: "media.uploadFailed" in the accent when the upload failed (or the
// service failed the media and it cannot be saved), "media.uploadQueued" while the service's
// limit holds the upload back, else nothing (and no height).
class MediaNote : public QLabel {
  Q_OBJECT

 public:
  explicit MediaNote(MediaBodyInput in, QWidget* parent = nullptr);
  ~MediaNote() override;

 private:
  void refresh(const std::optional<MediaAddress>& address);

  MediaBodyInput in_;
  std::optional<UploadView> upload_;
  std::optional<MediaAddress> address_;
  Subscription uploadWatch_;
  WatchedMedia* watched_ = nullptr;
};

}  // namespace mirelvoss
