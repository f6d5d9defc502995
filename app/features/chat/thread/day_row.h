#pragma once
// The row before the first message of each local day: the day's label ("Today", "Yesterday"
// or the date) centred in a fully rounded pill in the surface's line colour.

#include <QWidget>

namespace mirelvoss {

class DayRow : public QWidget {
  Q_OBJECT

 public:
  explicit DayRow(QString label, QWidget* parent = nullptr);

  const QString& label() const { return label_; }
  void setLabel(const QString& label);

  // Every day row is this high, whatever its label; context gives the font.
  static int rowHeight(const QWidget* context);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int) const override { return rowHeight(this); }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
};

}  // namespace mirelvoss
