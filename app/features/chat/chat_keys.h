#pragma once
// The keys of a chat page, seen for the whole application while the page lives: Ctrl+F opens
// the chat's search when the focus is within the page, or, on the wide layout, anywhere in the
// chats shell beside it (the chat list); Ctrl+V may take files into the chat; Escape closes
// what is open on the page. Only the key-down of a key counts (no repeats, no releases), and
// only the key event of the focused widget; nothing is handled without a focused widget.
// "Within the page" means the page is the focused widget or one of its ancestors.
//
//   keys_ = new ChatKeys(this, {.openSearch = [this] { openSearch(); },
//                               .escape = [this] { return escapeIfOpen(); }});

#include <functional>

#include <QObject>
#include <QPointer>
#include <QWidget>

class QKeyEvent;

namespace mirelvoss {

class ChatKeys : public QObject {
  Q_OBJECT

 public:
  struct Handlers {
    std::function<void()> openSearch;
    // Ctrl+V: true when the page took the clipboard's files; none: left to the field.
    std::function<bool()> paste;
    // Escape: true when it closed something.
    std::function<bool()> escape;
  };

  // Listens to the application's key events for as long as it lives (a child of the page).
  ChatKeys(QWidget* page, Handlers handlers);
  ~ChatKeys() override;

  // Whether the page handles the key event with the given focused widget.
  bool handle(const QKeyEvent& key, QWidget* focus);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool within(const QWidget* focus) const;
  bool fromTheList(const QWidget* focus) const;

  QPointer<QWidget> page_;
  Handlers handlers_;
};

}  // namespace mirelvoss
