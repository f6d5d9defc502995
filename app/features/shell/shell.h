#pragma once
// The two-pane shell of every signed-in page under "/home". From 900 logical pixels of width the
// chat list stays on the left (360 wide, then a 1-pixel divider) and the page of the location
// fills the rest, the home page itself being an empty placeholder; narrower, only the page
// shows and the home page is the chat list. In the wide layout pages replace each other at once,
// and the loading page stays over the shell until the list shows its rows (or its empty state):
// the first frame of the shell is never an empty list column.
// The shell also reports a message that the service refused because of a block.

#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "base/provider.h"
#include "base/router/router.h"
#include "base/subscription.h"

namespace mirelvoss {

class ChatSocket;

// What the shell needs of the chat list pane: the chat to show as selected, and whether it
// shows its first list yet.
class ListPane : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;
  virtual void setSelectedChatId(const std::optional<QString>& chatId) = 0;
  // Whether the pane shows what it was made to show; complete() is emitted when it turns so.
  virtual bool isComplete() const { return true; }

 signals:
  void complete();
};

// The pages of the "/home" tree that the screens of other subsystems make; the application's
// route table hands them in, so that those screens may use the shell without a cycle.
struct HomePages {
  std::function<ListPane*(const std::optional<QString>& selectedChatId)> listPane;
  // The page shown before the shell, kept over it until the list pane is complete.
  std::function<QWidget*()> loading;
  Route::Build chat;  // "chat/:id", keyed by the id
  Route::Build person;
  Route::Build find;
  Route::Build settings;
  Route::Build me;
  Route::Build look;
  Route::Build notifications;
  Route::Build languages;
  Route::Build langChoice;
  Route::Build privacy;
  Route::Build blocked;
  Route::Build about;
  // Invalidated after a refusal because of a block: every open chat reads its profile again.
  const FamilyBase* chatProfiles = nullptr;
};

// The chats shell's route: its own navigator with the "/home" tree.
Route chatRoutes(HomePages pages);

// A navigator's host that puts its pages on a page stack, which runs the screen slide (at once
// on wide windows and with motion off).
std::unique_ptr<PageHost> makePageStackHost();

class ChatsShell : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWideFrom = 900;
  static constexpr int kListWidth = 360;

  // child: the shell's navigator (wrapped in InFront by the caller).
  ChatsShell(const HomePages& pages, std::optional<QString> selectedChatId, QWidget* child,
             QWidget* parent = nullptr);

  bool wide() const { return wide_; }
  const std::optional<QString>& selectedChatId() const { return selected_; }
  // A new location: a different chat refreshes the chat list.
  void setSelectedChatId(std::optional<QString> chatId);

  // The flag of the nearest shell above the widget; false outside every shell.
  static bool isWide(const QWidget* widget);
  // Calls fn with isWide(widget) now (once the widget is placed) and whenever it flips.
  static void followWide(QWidget* widget, std::function<void(bool)> fn);

 signals:
  void wideChanged(bool wide);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void layOut();
  // The loading page over the whole shell while the wide layout waits for its list.
  void placeLoading();
  // Listens to the socket's received events, or to nothing without a socket.
  void follow(const std::shared_ptr<ChatSocket>& socket);

  HomePages pages_;
  ProviderContainer* container_ = nullptr;
  Subscription socketWatch_;
  Subscription received_;
  std::optional<QString> selected_;
  QWidget* listColumn_;
  ListPane* list_;
  QWidget* divider_;
  QPointer<QWidget> loading_;
  bool wide_ = false;
};

inline bool isWide(const QWidget* widget) {
  return ChatsShell::isWide(widget);
}

// The page at "/home": the empty pane when the shell is wide, else the chat list.
class HomePage : public QWidget {
  Q_OBJECT

 public:
  explicit HomePage(std::function<ListPane*(const std::optional<QString>&)> listPane,
                    QWidget* parent = nullptr);

 private:
  void place(bool wide);

  std::function<ListPane*(const std::optional<QString>&)> listPane_;
  QPointer<QWidget> content_;
  std::optional<bool> showing_;
};

// "No chat open": the translate glyph, a title and a line, centred.
class EmptyPane : public QWidget {
  Q_OBJECT

 public:
  explicit EmptyPane(QWidget* parent = nullptr);
};

}  // namespace mirelvoss
