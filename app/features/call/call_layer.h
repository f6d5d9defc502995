#pragma once
// Around every screen of the signed-in application (inside the legal notices): follows the
// current call and turns its changes into what shows outside the call page. In this order on
// every new call view: the ring-back while an outgoing call rings at the other side, a note
// as a toast once per note, a microphone dialog once per dialog, a toast with how a minimized
// call ended, and the call page opened whenever a call is not idle, not minimized and no call
// page exists or is being opened. While a call is minimized the call bar stands above the
// screens.
//
//   layout->addWidget(new LegalNoticeHost(new CallLayer(new InFront(navigator))));
//
// It starts once it is shown in a window that has a service container.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/core/call/call_store.h"
#include "app/core/call/call_tone.h"
#include "base/provider.h"
#include "base/subscription.h"

class QVBoxLayout;

namespace mirelvoss {

class CallBar;

// How long a translation note stays: 60 ms per UTF-16 unit, from 5 s to 7 s.
std::int64_t readingTime(const QString& text);

class CallLayer : public QWidget {
  Q_OBJECT

 public:
  explicit CallLayer(QWidget* child, QWidget* parent = nullptr);
  ~CallLayer() override;

  // The bar while a call is minimized, else null.
  CallBar* bar() const { return bar_; }
  // Whether the ring-back is on.
  bool ringingBack() const { return ringBack_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void start(ProviderContainer& container);
  void follow(const std::optional<CallView>& previous, const CallView& next);
  void setRingBack(bool on);
  void showNote(const CallNote& note);
  void showDialog(CallDialog dialog);
  void showEnded(const CallView& view);
  void openPage();
  void placeBar(const CallView& view);
  std::shared_ptr<CallStore> store() const;

  QWidget* child_;
  QVBoxLayout* layout_;
  CallBar* bar_ = nullptr;
  ProviderContainer* container_ = nullptr;
  std::vector<Subscription> subscriptions_;
  bool ringBack_ = false;
  std::shared_ptr<CallTone> ringTone_;
};

}  // namespace mirelvoss
