#pragma once
// The tray on this desktop: a status icon with the program's mark, the drawn unread dot,
// and the open / quit menu.

#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

#include "host/common/tray.h"

namespace mirelvoss::host {

// The program's mark at the given size, and the same with the unread dot drawn on it.
QImage programIconImage(int size);
QImage badgedIconImage(const QImage& base);

// The watcher of status notifier items: the notification area of today's desktops.
inline constexpr char kStatusNotifierWatcher[] = "org.kde.StatusNotifierWatcher";

// Whether the desktop has a notification area now. Qt decides once per process, at the first
// icon it is asked about, whether icons go to the status notifier watcher; asked before the
// watcher is there, it would never use it. So Qt is asked only once the watcher is on the
// session bus, or on X11, whose own tray Qt can use without one.
bool notificationAreaAvailable();

class QtTray : public QObject, public TrayPort {
  Q_OBJECT

 public:
  // `available` tells whether the desktop has a notification area; by default
  // `notificationAreaAvailable`.
  explicit QtTray(std::function<bool()> available = nullptr, QObject* parent = nullptr);
  ~QtTray() override;

  // What a click or the menu asks for.
  void setCommandHandler(std::function<void(TrayCommand)> handler) {
    handler_ = std::move(handler);
  }

  bool add(const TrayLook& look) override;
  bool modify(const TrayLook& look) override;
  void remove() override;
  void balloon(const std::u16string& title, const std::u16string& text) override;

  QMenu* menu() const { return menu_.get(); }
  QAction* openAction() const { return open_; }
  QAction* quitAction() const { return quit_; }
  // Null until the icon was first added.
  QSystemTrayIcon* icon() { return icon_.get(); }

 private:
  void apply(const TrayLook& look);
  void command(TrayCommand command) {
    if (handler_) handler_(command);
  }

  std::function<bool()> available_;
  std::function<void(TrayCommand)> handler_;
  std::unique_ptr<QMenu> menu_;
  QAction* open_ = nullptr;
  QAction* quit_ = nullptr;
  std::unique_ptr<QSystemTrayIcon> icon_;
  QIcon base_;   // drawn once, when the icon is first shown: a desktop without a tray never needs it
  QIcon badge_;  // drawn once, on the first dot
};

}  // namespace mirelvoss::host
