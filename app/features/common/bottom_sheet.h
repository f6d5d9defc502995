#pragma once
// Modal layers over the pages: the bottom sheet, and the base of popups placed elsewhere (the
// message menu's card). A layer covers the area the pages are shown in (the toast host's, so
// that toasts float above it; the window where there is no toast host), dims it with a
// barrier and holds one panel. A click on the barrier or Escape dismisses it; it closes once,
// completes closed() and deletes itself afterwards, giving the focus back to where it was.
//
//   BottomSheet* sheet = BottomSheet::open(this, content);   // content scrolls when too high
//   co_await sheet->closed();
//   ModalLayer::of(content)->dismiss();                      // from inside

#include <QPointer>
#include <QString>
#include <QWidget>

#include "base/shared_future.h"

class QScrollArea;

namespace mirelvoss {

class ModalLayer : public QWidget {
  Q_OBJECT

 public:
  ~ModalLayer() override;

  // The area layers opened from the widget cover: its toast host, else its window.
  static QWidget* areaFor(const QWidget* context);
  // The nearest layer holding the widget, or null.
  static ModalLayer* of(const QWidget* inside);

  // Completes when the layer closes, whichever way.
  SharedFuture<void> closed() const { return closed_; }
  bool isClosing() const { return closing_; }
  // Closes the layer; later calls do nothing.
  void dismiss();
  // While false, a tap on the barrier, Escape and the drag handle leave the layer open (a form
  // that is sending); dismiss() from code still closes it.
  void setDismissible(bool dismissible) { dismissible_ = dismissible; }
  bool dismissible() const { return dismissible_; }
  QWidget* panel() const { return panel_; }

 protected:
  // barrierLabel: what screen readers call the barrier ("common.close", looked up).
  ModalLayer(QWidget* context, const QString& barrierLabel);

  // Takes the panel and shows the layer over its area, toasts kept above.
  void present(QWidget* panel);
  // Puts the panel in its place within the layer's rect.
  virtual void placePanel() = 0;
  // Called when something inside asks for a new layout (a content that grew).
  void schedulePlacement();

  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Completer<void> done_;
  SharedFuture<void> closed_;
  QPointer<QWidget> focusBefore_;
  QWidget* panel_ = nullptr;
  bool closing_ = false;
  bool dismissible_ = true;
  bool placementScheduled_ = false;
};

// The modal bottom sheet: a panel at the bottom centre of the area (at most kMaxWidth wide)
// with rounded top corners and a drag handle, as high as its content needs and at most the
// area's height (the content scrolls beyond), marked as a toast clearance.
class BottomSheet : public ModalLayer {
  Q_OBJECT

 public:
  static constexpr int kMaxWidth = 640;
  static constexpr int kRadius = 28;
  static constexpr int kHandleArea = 36;

  // Opens a sheet holding the content (it takes it) over the area of the context, at most
  // maxWidth wide.
  static BottomSheet* open(QWidget* context, QWidget* content, int maxWidth = kMaxWidth);

  QWidget* content() const { return content_; }

 protected:
  void placePanel() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  BottomSheet(QWidget* context, QWidget* content, int maxWidth);

  QWidget* content_;
  QScrollArea* scroll_;
  int maxWidth_;
};

}  // namespace mirelvoss
