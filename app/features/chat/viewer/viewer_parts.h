#pragma once
// Small pieces both viewers draw with: the video's picture fitted at its own ratio, a busy
// spinner, the players' control glyphs, and the viewers' fixed colours (they do not follow the
// theme).

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include "base/subscription.h"

class QToolButton;

namespace mirelvoss {

class VideoPlayer;

namespace viewer {
inline const QColor kBackdrop(0x0B, 0x0A, 0x12);
inline const QColor kInk(0xF3, 0xEF, 0xE7);
inline constexpr double kBackdropOpacity = 0.96;
inline constexpr int kSpinner = 32;
// The backdrop's opacity for a pull: 0.96 times 1 - pull/400, kept within 0.2 and 1.
double backdropOpacity(double pull);
// A flat icon button in the viewers' ink with a tooltip.
QToolButton* iconButton(const QString& name, const QString& glyph, const QString& tooltip);
// The players' controls, drawn in the viewers' ink so they need no icon theme nor emoji font.
enum class Glyph { play, pause, sound, muted };
QIcon glyphIcon(Glyph glyph);
}  // namespace viewer

// The player's frames, centred at the video's own ratio (16:9 while its height is unknown).
class VideoSurface : public QWidget {
 public:
  explicit VideoSurface(QWidget* parent = nullptr);
  void follow(VideoPlayer* player);
  // Width over height of what is shown.
  double ratio() const;
  bool showing() const { return !frame_.isNull(); }
  // Drops the last picture (nothing of it stays in this widget).
  void clear();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  VideoPlayer* player_ = nullptr;
  QImage frame_;
  Subscription frames_;
};

class Spinner : public QWidget {
 public:
  explicit Spinner(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer turn_;
  int angle_ = 0;
};

}  // namespace mirelvoss
