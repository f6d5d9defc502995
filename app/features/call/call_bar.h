#pragma once
// The green strip above the application while a call is minimized: a call icon, what the call
// is doing ("Incoming call", "Ongoing call", or the running time once answered) and "Return".
// One click anywhere brings the call back; the call layer then opens the call page again.
//
//   auto* bar = new CallBar(store, clock, /*topInset=*/0);
//   bar->setView(store->value());   // on every new view while minimized

#include <memory>

#include <QAbstractButton>

#include "app/core/call/call_store.h"
#include "base/clock.h"

namespace mirelvoss {

class CallBar : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kPadding = 10;
  static constexpr int kSide = 16;

  // topInset: the height under the window's top edge that the strip also covers.
  CallBar(std::shared_ptr<CallStore> store, Clock& clock, int topInset = 0,
          QWidget* parent = nullptr);

  void setView(const CallView& view);
  // The label as shown now.
  QString label() const;
  // Whether the one-second ticker runs.
  bool ticking() const { return ticker_.isActive(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void tick();
  QFont labelFont() const;

  std::shared_ptr<CallStore> store_;
  Clock& clock_;
  int topInset_;
  CallView view_;
  TimerHandle ticker_;
};

}  // namespace mirelvoss
