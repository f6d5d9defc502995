#pragma once
// The bar above the thread while a search is open: a magnifier, the field, the counter, older
// and newer, and close. It shows its ChatSearch and hands it what the user types; Enter goes
// to the next older hit, Shift+Enter to the next newer one.
//
//   auto* bar = new ChatSearchBar(search, [this] { closeSearch(); });

#include <functional>

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace mirelvoss {

class ChatSearch;

class ChatSearchBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 52;

  ChatSearchBar(ChatSearch* search, std::function<void()> onClose, QWidget* parent = nullptr);

  QLineEdit* field() const { return field_; }
  QLabel* counter() const { return counter_; }
  QAbstractButton* older() const { return older_; }
  QAbstractButton* newer() const { return newer_; }
  QAbstractButton* closeButton() const { return close_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();

  QPointer<ChatSearch> search_;
  std::function<void()> onClose_;
  QLineEdit* field_;
  QLabel* counter_;
  QAbstractButton* older_;
  QAbstractButton* newer_;
  QAbstractButton* close_;
};

}  // namespace mirelvoss
