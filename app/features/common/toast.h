#pragma once
// The one toast line near the bottom of the window: a centred pill in the app accent colour
// showing one text at a time. A new text replaces the shown one at once and gets the full
// time; the pill floats 24 pixels above the bottom, and 12 above any ToastClearance that is
// on screen (a composer, a form's footer). It cannot be clicked and never blocks what lies
// under it.
//
// Toasts sits once in the root around everything the router shows; screens call
// toast(this, text) with a text they have looked up.

#include <cstdint>
#include <optional>

#include <QList>
#include <QPointer>
#include <QWidget>

#include "base/clock.h"

namespace mirelvoss {

class ToastClearance;

inline constexpr std::int64_t kToastDurationMs = 1800;
inline constexpr double kToastMargin = 24;
inline constexpr double kToastClearanceGap = 12;
inline constexpr double kToastMaxWidth = 0.88;

// The bottom offset of the toast line: the bottom inset (a keyboard or safe area) plus 24,
// or 12 above the highest clearance top (in host coordinates), whichever is higher.
double toastBottomOffset(double bottomInset, double hostHeight, const QList<double>& clearanceTops);

class Toasts : public QWidget {
  Q_OBJECT

 public:
  explicit Toasts(QWidget* child, QWidget* parent = nullptr,
                  Clock& clock = SystemClock::instance());
  ~Toasts() override;

  // The nearest host above the widget, or null.
  static Toasts* maybeOf(const QWidget* widget);

  // Shows the text (replacing any shown one) for durationMs; key names the pill; wrap lets
  // the text take as many lines as it needs instead of two.
  void showToast(const QString& text, std::int64_t durationMs = kToastDurationMs,
                 const QString& key = {}, bool wrap = false);
  void hideToast();

  // What is shown: the pill, or null.
  QWidget* pill() const;
  // The shown text as the pill draws it, line by line.
  QStringList pillLines() const;
  double bottomOffset() const { return bottomOffset_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class ToastClearance;
  void addClearance(ToastClearance* clearance);
  void removeClearance(ToastClearance* clearance);
  void schedulePlacement();
  double placement() const;
  void place();

  Clock& clock_;
  TimerHandle hideTimer_;
  class Pill* pill_ = nullptr;
  double bottomOffset_ = kToastMargin;
  bool placementScheduled_ = false;
  QList<QPointer<ToastClearance>> clearances_;
  QPointer<QWidget> watchedWindow_;
};

// Marks its child as a bottom element that toasts float above, while it is on screen.
class ToastClearance : public QWidget {
  Q_OBJECT

 public:
  explicit ToastClearance(QWidget* child, QWidget* parent = nullptr);
  ~ToastClearance() override;

 protected:
  bool event(QEvent* event) override;

 private:
  friend class Toasts;
  void registerWithHost();
  QPointer<Toasts> host_;
};

// Shows the text on the nearest toast host; does nothing without one.
void toast(const QWidget* context, const QString& text, std::int64_t durationMs = kToastDurationMs,
           bool wrap = false);
// Hides the nearest host's toast, if any.
void hideToast(const QWidget* context);

}  // namespace mirelvoss
