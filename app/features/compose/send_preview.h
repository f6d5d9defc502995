#pragma once
// What the send screen shows of the file: a picture fitted whole in the middle, a file box
// (a large file icon above the name), or a video box with the video's proportions that plays
// the picked file in place.

#include <memory>
#include <optional>

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include "app/core/media/send/probe.h"
#include "base/subscription.h"

namespace mirelvoss {

class VideoPlayer;

// A picture shown whole and centred in the widget, never enlarged past its pixels.
class PicturePreview : public QWidget {
  Q_OBJECT

 public:
  PicturePreview(QImage picture, const QString& label, QWidget* parent = nullptr);
  const QImage& picture() const { return picture_; }
  // Plays the animation of the file (a GIF) in place of the still, at the still's size.
  void animate(const QString& path);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage picture_;
};

// A 64-pixel file icon above the display name, centred, at most three lines.
class FilePreview : public QWidget {
  Q_OBJECT

 public:
  explicit FilePreview(const QString& name, QWidget* parent = nullptr);
  QLabel* name() const { return name_; }

 private:
  QLabel* name_;
};

// The video box: the playing video once started, else the probe's still, else a plain panel;
// a round play button while it does not play; the length at the bottom end corner; and, once
// the video turned out unplayable, a note in place of the play control for good.
class VideoPreview : public QWidget {
  Q_OBJECT

 public:
  explicit VideoPreview(QString path, QWidget* parent = nullptr);
  ~VideoPreview() override;

  // The probe's measurements once they are there: a probe with neither a width nor a length
  // makes the video unplayable.
  void setProbe(const Probe& probe);
  bool unplayable() const { return unplayable_; }
  bool playing() const;
  VideoPlayer* player() const { return player_.get(); }
  QAbstractButton* playButton() const { return play_; }
  // Width over height: the player's, else the probe's, else 16:9.
  double ratio() const;
  // The box the video takes, centred in the widget.
  QRect box() const;
  // Pauses a playing video, plays a paused one, or starts the player.
  void togglePlay();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  static QCoro::Task<void> start(QPointer<VideoPreview> self);
  void setUnplayable();
  void refresh();

  QString path_;
  std::optional<Probe> probe_;
  QImage still_;
  QImage frame_;
  std::unique_ptr<VideoPlayer> player_;
  bool starting_ = false;
  bool unplayable_ = false;
  QAbstractButton* play_;
  QLabel* note_;
  QLabel* length_;
  Subscription playerWatch_;
  Subscription frames_;
};

}  // namespace mirelvoss
