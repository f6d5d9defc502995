#pragma once
// The ring over an outgoing file while it uploads: its progress as an arc, tinted in the
// accent while the upload is stalled (paused, held back by the service's limit, or the
// connection is down once it had started), and a close glyph; a tap asks, in the danger style,
// whether to cancel, and then takes the message back (a pending one is withdrawn, a stored
// one deleted for both). It shows only while the upload is waiting, starting, uploading or
// paused; without a store (signed out) it shows nothing.
//
//   frame->addLayer(new UploadRing(container, item, context.live, media::kRingInPicture));

#include <memory>
#include <optional>

#include <QAbstractButton>
#include <QColor>

#include "app/core/sync/sync.h"
#include "base/provider.h"
#include "base/subscription.h"

namespace mirelvoss {

class ChatLive;
class MessagesRepo;

// Waiting, starting, uploading or paused.
bool uploadActive(const std::optional<UploadView>& view);
// Paused, held back by the limit, or offline in any state but waiting.
bool uploadStalled(const UploadView& view, bool offline);
// The progress in whole percent, halves away from zero, and "%": "38%" for 0.375.
QString uploadPercent(double progress);

class UploadRing : public QAbstractButton {
  Q_OBJECT

 public:
  // container may be null (no store: no ring).
  UploadRing(ProviderContainer* container, ChatMessage item, std::shared_ptr<ChatLive> live,
             int side, QWidget* parent = nullptr);
  ~UploadRing() override;

  const std::optional<UploadView>& view() const { return view_; }
  // Shows this view as the store's, with the connection up or down: for the screens gallery,
  // which has no uploads to follow.
  void preview(const UploadView& view, bool offline);
  bool stalled() const;
  QColor tint() const;

  QSize sizeHint() const override { return {side_, side_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void take(const std::optional<UploadView>& view);
  void refresh();
  QCoro::Task<void> stop();

  std::shared_ptr<MessagesRepo> repo_;
  ChatMessage item_;
  std::shared_ptr<ChatLive> live_;
  int side_;
  std::optional<UploadView> view_;
  std::optional<bool> offline_;  // a preview's connection
  Subscription uploadWatch_;
  Subscription liveWatch_;
};

}  // namespace mirelvoss
