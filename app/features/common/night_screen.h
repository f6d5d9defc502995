#pragma once
// The dark full-page layout of the screens before and around sign-in: the night theme of the
// default appearance, the children in a centred column at most 440 wide in a scrolling area
// with 24 pixels of padding, a transparent top bar with a back button when onBack is given,
// and a footer below the scrolling area that toasts float above.

#include <functional>

#include <QList>
#include <QWidget>

class QVBoxLayout;

namespace mirelvoss {

class NightScreen : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxWidth = 440;

  NightScreen(const QList<QWidget*>& children, std::function<void()> onBack = {},
              QWidget* footer = nullptr, QWidget* parent = nullptr);

  // The column the children are in, for screens that change what they show.
  QVBoxLayout* column() const { return column_; }

 private:
  QVBoxLayout* column_;
};

}  // namespace mirelvoss
