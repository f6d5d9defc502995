#pragma once
// The window's own title bar: the host window has no frame, so the application draws a 32-pixel
// bar above everything with the product's name and the three caption buttons. The bar takes its
// colours from the screen drawn beneath its start corner, and reports the exact rectangles of
// its buttons (and whether it is dark) to the host, which decides what drags, minimises,
// maximises or closes and tells back hover, press, activation and maximisation.

#include <array>
#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include "app/core/theme/look.h"
#include "app/core/theme/session_look.h"
#include "app/platform/app_platform.h"
#include "base/provider.h"
#include "base/subscription.h"

class QLabel;

namespace mirelvoss {

class TitleBar;

// The host window's frame, or null where there is none (then there is no title bar).
extern const Provider<WindowFrame*> windowFrameProvider;

// The bar above the application's content. The content sees the area under the bar as its
// whole window.
class WindowChrome : public QWidget {
  Q_OBJECT

 public:
  WindowChrome(QWidget* child, WindowFrame* frame, QWidget* parent = nullptr);

  TitleBar* titleBar() const { return bar_; }
  QWidget* screens() const { return screens_; }
  // The surface of the screen under the bar's start corner (1 pixel in from the top start
  // corner of the screens area); none while the area has no size or without a bar.
  std::optional<Surface> under() const;

 private:
  TitleBar* bar_ = nullptr;
  QWidget* screens_ = nullptr;
};

class TitleBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 32;
  static constexpr int kButtonWidth = 46;

  TitleBar(WindowFrame& frame, std::function<std::optional<Surface>()> under,
           QWidget* parent = nullptr);
  ~TitleBar() override;

  // Looks at the surface under the bar; rebuilds when it changed. Runs after every frame.
  void follow();
  // The surface the bar is drawn on and whether the window counts as active.
  Surface surface() const { return colours_.surface; }
  const Look& look() const { return colours_; }
  const std::optional<TitleBarLayout>& lastLayout() const { return sent_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  class Button;

  void rebuild();
  void restyle();
  void scheduleReport();
  void report();
  void watchWindow();

  WindowFrame& frame_;
  std::function<std::optional<Surface>()> under_;
  std::optional<Surface> followed_;
  std::optional<Appearance> appearance_;
  Look colours_;
  WindowFrameState state_;
  std::optional<TitleBarLayout> sent_;
  QWidget* nameRow_;
  QWidget* mark_;
  QLabel* name_;
  std::array<Button*, 3> buttons_{};
  Subscription stateWatch_;
  Subscription sessionWatch_;
  Subscription platformWatch_;
  QPointer<QWidget> window_;
  bool reportQueued_ = false;
  bool followQueued_ = false;
};

}  // namespace mirelvoss
