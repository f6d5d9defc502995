#pragma once
// One photo or video of a chat over the whole window. It keeps no copy of the message: it
// follows the chat's thread and closes itself once the message is gone or may no longer be
// shown (deleted, held, gated, soft or marked). A photo zooms and pans on its stage, a video
// plays with its controls (KeptVideo); both can be pulled down to close, the backdrop fading
// with the pull; Escape and the close button close. The caption and, where allowed, the save
// button stand at the bottom.
//
//   MediaViewer::open(this, container, chatId, item.key);

#include <optional>
#include <string>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/core/media/media_addresses.h"
#include "app/core/sync/sync_reads.h"
#include "base/shared_future.h"
#include "base/subscription.h"

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace mirelvoss {

class KeptVideo;
class OutlineButton;
class ProviderContainer;
class Still;
class ViewerStage;
class WatchedMedia;

// The message may no longer be shown in the viewer (or there is none).
bool viewerGone(const ChatMessage* item);

class MediaViewer : public QWidget {
  Q_OBJECT

 public:
  // Pushes the viewer over the whole window; completes once it has gone.
  static SharedFuture<void> open(QWidget* context, ProviderContainer& container, QString chatId,
                                 std::string key);

  MediaViewer(ProviderContainer& container, QString chatId, std::string key,
              QWidget* parent = nullptr);
  ~MediaViewer() override;

  // Closes once; later calls do nothing.
  void close();
  bool closing() const { return closing_; }
  double pull() const { return pull_; }
  // What the viewer remembered the message as: "photo" or "video"; empty before it was found.
  const std::string& kind() const { return kind_; }
  ViewerStage* photoStage() const { return photoStage_; }
  KeptVideo* video() const { return video_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void refresh();
  void build(const ChatMessage& item);
  void fill(QWidget* host, const std::optional<MediaAddress>& address);
  void setPull(double pull);

  ProviderContainer& container_;
  QString chatId_;
  std::string key_;
  std::string kind_;
  bool closing_ = false;
  double pull_ = 0;
  std::optional<ChatMessage> item_;
  Subscription threadWatch_;

  QVBoxLayout* column_;
  QLabel* title_;
  QToolButton* closeButton_;
  WatchedMedia* body_ = nullptr;
  ViewerStage* photoStage_ = nullptr;
  Still* thumb_ = nullptr;
  Still* full_ = nullptr;
  KeptVideo* video_ = nullptr;
  QWidget* bottom_;
  QLabel* caption_;
  OutlineButton* save_;
};

}  // namespace mirelvoss
