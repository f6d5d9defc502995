#pragma once
// The message menu: the quick reactions and the entries that apply to one message
// (menu_entries.h), as a bottom sheet or, for a right click, as a card at the pointer. The
// menu performs nothing itself: it answers with the user's choice, and openMessageMenu hands
// that choice to the chat page's callbacks.
//
//   MenuActions actions;
//   actions.react = [this](const ChatMessage& m, const QString& emoji) { react(m, emoji); };
//   actions.copy = [this](const ChatMessage& m) { copyBody(m); };
//   openMessageMenu(this, event->globalPosition().toPoint(), input, actions);
//
//   std::optional<MenuResult> result = co_await showMessageMenu(this, std::nullopt, input);

#include <functional>
#include <optional>

#include <QLocale>
#include <QPoint>
#include <QSize>
#include <QWidget>

#include "app/features/chat/menu/menu_entries.h"
#include "app/features/common/bottom_sheet.h"
#include "base/shared_future.h"

class QAbstractButton;
class QVBoxLayout;

namespace mirelvoss {

// What the chat page does with a choice; an empty callback does nothing.
struct MenuActions {
  std::function<void(const ChatMessage&, const QString& emoji)> react;
  std::function<void(const ChatMessage&)> reply;
  std::function<void(const ChatMessage&)> edit;
  std::function<void(const ChatMessage&)> copy;
  std::function<void(const ChatMessage&)> toggleOriginal;
  std::function<void(const ChatMessage&)> showSent;
  std::function<void(const ChatMessage&)> unclear;
  std::function<void(const ChatMessage&)> save;
  std::function<void(const ChatMessage&, VoiceSource)> play;
  std::function<void(const ChatMessage&)> report;
  std::function<void(const ChatMessage&, bool both)> remove;
};

// Calls the callback the result names: the reaction when there is one, else the action's.
void carryOut(const std::optional<MenuResult>& result, const ChatMessage& message,
              const MenuActions& actions);

// The menu's column. Choosing a reaction or an entry calls onChosen once; Delete rebuilds the
// column in place with the two delete choices and chooses nothing.
class MessageMenu : public QWidget {
  Q_OBJECT

 public:
  MessageMenu(MenuInput input, const QLocale& locale, std::function<void(MenuResult)> onChosen,
              QWidget* parent = nullptr);

  bool deleteChoices() const { return deleteChoices_; }
  const MenuChoices& choices() const { return choices_; }
  // The reaction buttons ("menu-react-<i>") and the entry rows (MenuEntry::name), in order.
  QList<QAbstractButton*> reactionButtons() const;
  QList<QAbstractButton*> entryRows() const;

 private:
  void build();
  void choose(MenuResult result);

  MenuInput input_;
  QLocale locale_;
  std::function<void(MenuResult)> onChosen_;
  QVBoxLayout* column_;
  MenuChoices choices_;
  bool deleteChoices_ = false;
  bool chosen_ = false;
};

// The card form: kCardWidth wide at the pointer, kept inside the area.
class MenuCard : public ModalLayer {
  Q_OBJECT

 public:
  static constexpr int kCardWidth = 280;
  static constexpr int kRadius = 14;
  static constexpr int kMargin = 8;
  static constexpr int kRoomBelow = 360;

  // at: a global position.
  MenuCard(QWidget* context, QPoint at, QWidget* content);

  QWidget* content() const { return content_; }

 protected:
  void placePanel() override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QPoint at_;  // in the layer's coordinates
  QWidget* content_;
};

// The card's top-left corner for a pointer at `at` (both in the area's coordinates): x within
// 8 .. max(W - 288, 8), y within 8 .. max(H - 360, 8).
QPoint menuCardOrigin(QPoint at, QSize area);

// Shows the menu over the context's area: a bottom sheet without `at`, the card at `at` (a
// global position) with it. Completes with the choice, or none when it was dismissed.
SharedFuture<std::optional<MenuResult>> showMessageMenu(QWidget* context, std::optional<QPoint> at,
                                                        MenuInput input);

// showMessageMenu, then carryOut while the context still exists.
void openMessageMenu(QWidget* context, std::optional<QPoint> at, MenuInput input,
                     MenuActions actions);

}  // namespace mirelvoss
