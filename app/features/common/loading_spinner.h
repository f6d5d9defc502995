#pragma once
// A ring in the accent of the Look where it is placed, turning for as long as it is shown:
// what a page or sheet shows while it loads.
//
//   column->addWidget(new LoadingSpinner(36), 0, Qt::AlignHCenter);

#include <QVariantAnimation>
#include <QWidget>

namespace mirelvoss {

class LoadingSpinner : public QWidget {
  Q_OBJECT

 public:
  // side: the ring's box in logical pixels.
  explicit LoadingSpinner(int side = 36, QWidget* parent = nullptr);

  bool turning() const { return turn_.state() == QAbstractAnimation::Running; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QVariantAnimation turn_;
};

}  // namespace mirelvoss
