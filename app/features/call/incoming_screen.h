#pragma once
// What the call page shows while a call rings here: the caller's face and name, what kind of
// call it is, and decline and accept. Accepting needs the call's id.
//
//   auto* screen = new IncomingScreen(store, page);
//   screen->setInputs(store->value(), name, /*subtitle=*/std::nullopt, /*lockScreen=*/false);

#include <memory>
#include <optional>

#include <QWidget>

#include "app/core/call/call_store.h"

class QLabel;

namespace mirelvoss {

class CallControl;
class CallFace;

class IncomingScreen : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kFace = 120;
  static constexpr int kControl = 68;

  explicit IncomingScreen(std::shared_ptr<CallStore> store, QWidget* parent = nullptr);

  void setInputs(const CallView& view, const QString& name, std::optional<QString> subtitle,
                 bool lockScreen);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<CallStore> store_;
  CallFace* face_ = nullptr;
  QWidget* faceBox_;
  QLabel* name_;
  QLabel* subtitle_;
  CallControl* decline_;
  CallControl* accept_;
  bool lockScreen_ = false;
};

}  // namespace mirelvoss
