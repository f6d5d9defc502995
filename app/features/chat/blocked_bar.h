#pragma once
// The bar that stands in for the composer while the other person of the chat is blocked: a
// line saying so and a button that unblocks them at once (no confirmation). While the unblock
// runs the button is disabled; the page drops the bar itself once the profile reads unblocked.
//
//   auto* bar = new BlockedBar(shownName, otherId);
//   bar->setPerson(newName, otherId);   // the page rebuilt with another name

#include <QString>
#include <QWidget>

class QLabel;

namespace mirelvoss {

class PillButton;

class BlockedBar : public QWidget {
  Q_OBJECT

 public:
  BlockedBar(QString name, QString userId, QWidget* parent = nullptr);

  void setPerson(QString name, QString userId);
  bool busy() const { return busy_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void unblock();

  QString name_;
  QString userId_;
  bool busy_ = false;
  QLabel* text_;
  PillButton* button_;
};

}  // namespace mirelvoss
