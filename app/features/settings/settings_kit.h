#pragma once
// The kit the settings pages and the profiles are built from: a page with a back button and a
// scrolling column of groups, a group card with an optional header and note, a row, a switch
// row, and the waiting line. Colours come from the Look of the page (the rest surface).
//
//   auto* page = new GroupedPage(t(locale, "me.title"), {new Waiting}, "me");
//   page->setChildren({new Group({new GroupRow({.title = name, .chevron = true,
//                                               .onTap = [] { ... }})},
//                                t(locale, "settings.account"))});

#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QLabel>
#include <QList>
#include <QWidget>

class QVBoxLayout;

namespace mirelvoss {

// Back where the page came from, or to "/home" when nothing is under it.
void leavePage(QWidget* context);

class GroupedPage : public QWidget {
  Q_OBJECT

 public:
  // key names the page (its objectName); the back button is "page-back".
  GroupedPage(const QString& title, const QList<QWidget*>& children, const QString& key = {},
              QWidget* parent = nullptr);

  // Replaces the column's children (the old ones are deleted unless given again).
  void setChildren(const QList<QWidget*>& children);
  void setTitle(const QString& title);
  QString title() const;

 private:
  QLabel* title_;
  QVBoxLayout* column_;
};

// A card of rows one under another with a thin divider ("group-divider") between neighbours,
// the header above it and the note under it.
class Group : public QWidget {
  Q_OBJECT

 public:
  Group(const QList<QWidget*>& children, const QString& header = {}, const QString& note = {},
        QWidget* parent = nullptr);
};

struct GroupRowOptions {
  QString title{};
  std::optional<QString> value{};
  // Given as left to right for an "@" handle, which must read so in every language.
  std::optional<Qt::LayoutDirection> valueDirection{};
  QWidget* leading = nullptr;  // the row takes it
  std::function<void()> onTap{};
  bool chevron = false;
  bool danger = false;       // the account-leaving rows
  bool dangerAlert = false;  // the block and report rows
  QString key{};
};

// One line at least 48 high: the leading element, the title (half the width when there is a
// value), the value at the end of the line, the chevron. Only a row with a tap action reacts.
class GroupRow : public QAbstractButton {
  Q_OBJECT

 public:
  explicit GroupRow(GroupRowOptions options, QWidget* parent = nullptr);

  QLabel* valueLabel() const { return value_; }
  // Whether the chevron is drawn pointing right (it points to the end of the line).
  bool chevronPointsRight() const { return layoutDirection() == Qt::LeftToRight; }
  bool hasChevron() const { return chevron_ != nullptr; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  void placeValue();

  GroupRowOptions options_;
  QLabel* title_;
  QLabel* value_ = nullptr;
  QWidget* chevron_ = nullptr;
};

// A row with a title and a switch showing the value; turning the switch or tapping the row
// calls onChange with the opposite of the value shown. Disabled without onChange.
class GroupSwitch : public QAbstractButton {
  Q_OBJECT

 public:
  GroupSwitch(const QString& title, bool value, std::function<void(bool)> onChange = {},
              const QString& key = {}, QWidget* parent = nullptr);

  bool value() const { return value_; }
  QAbstractButton* toggle() const { return toggle_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  bool value_;
  std::function<void(bool)> onChange_;
  QAbstractButton* toggle_;
};

// "panel.loading", centred in muted with 24 of margin: in place of a page's groups while the
// account is not known.
class Waiting : public QLabel {
  Q_OBJECT

 public:
  explicit Waiting(QWidget* parent = nullptr);

 protected:
  void changeEvent(QEvent* event) override;
};

}  // namespace mirelvoss
