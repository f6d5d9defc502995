#pragma once
// The elements a media body is made of: a photo or video picture in its frame, a sticker, a
// file row, and the short line of media that is gone. Each is built once and then given each
// new address of its media, so what is on screen stays while a renewed address loads.

#include <memory>
#include <optional>
#include <string>

#include <QLabel>
#include <QWidget>

#include "app/core/media/media_addresses.h"
#include "app/core/sync/sync_reads.h"
#include "base/provider.h"

namespace mirelvoss {

class ChatLive;
class MediaFrame;
class Still;
class UploadRing;

// Draws the widget's text at a share of its colour's opacity.
void fadeText(QWidget* text, double opacity);

// The name of a file from the other person, safe to draw: its explicit direction controls
// left out and the rest inside a first-strong isolate, so neither it nor its surroundings can
// be turned around to disguise its extension.
QString isolatedFileName(const QString& name);

// Italic, in the interface's direction.
class GoneLine : public QLabel {
  Q_OBJECT

 public:
  explicit GoneLine(const QString& text, QWidget* parent = nullptr);
};

// A photo or video: its picture (thumbnail first) over its BlurHash, a play badge once a video
// can be played, its length, and the upload ring.
class PictureBody : public QWidget {
  Q_OBJECT

 public:
  PictureBody(ProviderContainer* container, ChatMessage item, std::shared_ptr<ChatLive> live,
              QWidget* parent = nullptr);
  void setAddress(const std::optional<MediaAddress>& address);

  MediaFrame* frame() const { return frame_; }
  Still* still() const { return still_; }
  bool playBadge() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  ProviderContainer* container_;
  ChatMessage item_;
  MediaFrame* frame_;
  Still* still_;
  QWidget* badge_;
};

// A sticker of 104 by 104: the service's ready sticker, or the message's media.
class StickerBody : public QWidget {
  Q_OBJECT

 public:
  StickerBody(ProviderContainer* container, ChatMessage item, QWidget* parent = nullptr);
  void setAddress(const std::optional<MediaAddress>& address);
  Still* still() const { return still_; }
  QSize sizeHint() const override;

  // The address of a ready sticker when it is on the service's own "/ready/" path.
  static std::optional<QUrl> readyAddress(const QUrl& base, const std::string& url);

 private:
  ProviderContainer* container_;
  ChatMessage item_;
  Still* still_;
};

// A file: a tile with a file glyph and the upload ring, its name and its size.
class FileBox : public QWidget {
  Q_OBJECT

 public:
  FileBox(ProviderContainer* container, ChatMessage item, std::shared_ptr<ChatLive> live,
          QWidget* parent = nullptr);
  QLabel* name() const { return name_; }
  QLabel* size() const { return size_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 private:
  QLabel* name_;
  QLabel* size_;
};

}  // namespace mirelvoss
