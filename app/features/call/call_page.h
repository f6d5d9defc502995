#pragma once
// The page at "/call": a plain night page for now; the call screens fill it.

#include <optional>

#include <QString>
#include <QWidget>

namespace mirelvoss {

class CallPage : public QWidget {
  Q_OBJECT

 public:
  // callId: the call to show, none when the page was opened without one; lockScreen: shown over
  // the phone's lock screen.
  CallPage(std::optional<QString> callId, bool lockScreen, QWidget* parent = nullptr);

  const std::optional<QString>& callId() const { return callId_; }
  bool lockScreen() const { return lockScreen_; }

 private:
  std::optional<QString> callId_;
  bool lockScreen_;
};

}  // namespace mirelvoss
