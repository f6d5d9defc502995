#pragma once
// The two elements the call screen and the incoming call screen share: CallControl, a round
// button with its label under it, and CallFace, the other person's round face.
//
//   auto* mic = new CallControl(CallIcon::mic, label, [store] { store->setMic(false); },
//                               fill, Qt::white, 56, /*toggled=*/true);
//   mic->setAction({});   // disabled: drawn at 45 % opacity

#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>

#include "app/features/common/call_icons.h"

namespace mirelvoss {

class CallControl : public QAbstractButton {
  Q_OBJECT

 public:
  // No action: disabled. toggled is given only for the microphone and the camera.
  CallControl(CallIcon icon, const QString& label, std::function<void()> action, QColor fill,
              QColor iconColour, int diameter, std::optional<bool> toggled = std::nullopt,
              QWidget* parent = nullptr);

  void set(CallIcon icon, const QString& label, std::function<void()> action, QColor fill,
           QColor iconColour, std::optional<bool> toggled = std::nullopt);
  CallIcon icon() const { return icon_; }
  QString label() const { return label_; }
  QColor fill() const { return fill_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  QRectF disc() const;

  CallIcon icon_;
  QString label_;
  std::function<void()> action_;
  QColor fill_;
  QColor iconColour_;
  int diameter_;
};

class CallFace : public QWidget {
  Q_OBJECT

 public:
  CallFace(const QString& name, int diameter, bool anonymous, QWidget* parent = nullptr);

  void setName(const QString& name);
  // The first user-perceived character, upper-cased; empty when anonymous or unnamed.
  QString letter() const;
  QSize sizeHint() const override { return {diameter_, diameter_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
  int diameter_;
  bool anonymous_;
};

}  // namespace mirelvoss
