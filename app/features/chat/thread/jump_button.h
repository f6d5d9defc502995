#pragma once
// The small round button with a down arrow that brings the thread back to its newest end,
// with a badge in the accent colours counting the new messages (none at 0).

#include <QAbstractButton>

namespace mirelvoss {

class JumpButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kSize = 40;

  explicit JumpButton(QWidget* parent = nullptr);

  int count() const { return count_; }
  void setCount(int count);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void describe();
  QRectF badgeRect() const;

  int count_ = 0;
};

}  // namespace mirelvoss
